"""The parts of the virtual machine rig: QEMU with its sockets, the guest's
shell on the serial console, QMP and the screen, the USB serial adapter and
the second UART as the host sees them."""

import json
import os
import re
import select
import socket
import subprocess
import time


class RigError(Exception):
    pass


def wait_until(condition, timeout, step=0.1):
    """Polls until condition() gives a true value, which is returned; None
    when the time is up."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(step)


def connect_unix(path, timeout=10.0):
    def attempt():
        if not os.path.exists(path):
            return None
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.connect(path)
        except OSError:
            sock.close()
            return None
        return sock

    sock = wait_until(attempt, timeout, 0.05)
    if sock is None:
        raise RigError(f"cannot connect to {path}")
    return sock


class Screen:
    """One screendump: width, height and 24-bit RGB rows."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    @staticmethod
    def read_ppm(path):
        with open(path, "rb") as f:
            raw = f.read()
        header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", raw)
        if header is None:
            raise RigError(f"{path}: not a binary PPM")
        width, height = int(header.group(1)), int(header.group(2))
        data = raw[header.end():header.end() + width * height * 3]
        return Screen(width, height, data)

    def reduced(self, bits):
        """The picture with each channel cut to its significant bits: the
        device keeps no more of them, however the screen widens them."""
        if bits == (8, 8, 8):
            return self.data
        channels = []
        for index, kept in enumerate(bits):
            mask = (0xFF << (8 - kept)) & 0xFF
            table = bytes(value & mask for value in range(256))
            channels.append(self.data[index::3].translate(table))
        out = bytearray(len(self.data))
        for index, channel in enumerate(channels):
            out[index::3] = channel
        return bytes(out)

    def difference(self, expected, bits=(8, 8, 8)):
        """None when both show the same, else where they first differ."""
        if (self.width, self.height) != (expected.width, expected.height):
            return (f"screen is {self.width} x {self.height}, "
                    f"expected {expected.width} x {expected.height}")
        got, want = self.reduced(bits), expected.reduced(bits)
        if got == want:
            return None
        index = next(i for i in range(len(got)) if got[i] != want[i]) // 3
        x, y = index % self.width, index // self.width
        at = index * 3
        differing = sum(1 for i in range(0, len(got), 3) if got[i:i + 3] != want[i:i + 3])
        return (f"{differing} pixels differ, the first at {x},{y}: want "
                f"{tuple(expected.data[at:at + 3])}, screen shows {tuple(self.data[at:at + 3])}")


class GuestShell:
    """The guest's shell on its serial console. Each command's output ends
    with a marker line carrying its exit status."""

    def __init__(self, sock, transcript):
        self.sock = sock
        self.transcript = transcript
        self.buffer = b""
        self.count = 0

    def _read(self, timeout):
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            return False
        chunk = self.sock.recv(65536)
        if not chunk:
            raise RigError("the guest's console went away")
        self.transcript.write(chunk)
        self.transcript.flush()
        self.buffer += chunk
        return True

    def wait_for_prompt(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.sock.sendall(b"\n")
            end = time.monotonic() + 0.5
            while time.monotonic() < end:
                self._read(0.1)
                if b"# " in self.buffer:
                    self.buffer = b""
                    return True
        return False

    def run(self, command, timeout=30.0):
        """(exit status, output) of one command line."""
        self.count += 1
        marker = f"@@END{self.count} "
        # The quotes keep the marker out of any echo of the command itself.
        line = f"{command}\necho \"@@E\"\"ND{self.count} $?\"\n"
        self.buffer = b""
        self.sock.sendall(line.encode())
        pattern = re.compile(re.escape(marker.encode()) + rb"(\d+)\r?\n")
        deadline = time.monotonic() + timeout
        while True:
            found = pattern.search(self.buffer)
            if found:
                output = self.buffer[:found.start()].decode(errors="replace")
                self.buffer = self.buffer[found.end():]
                return int(found.group(1)), output.replace("\r", "")
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise RigError(f"no answer from the guest to: {command}")
            self._read(remaining)

    def check(self, command, timeout=30.0):
        status, output = self.run(command, timeout)
        if status != 0:
            raise RigError(f"guest command failed ({status}): {command}\n{output}")
        return output


class Qmp:
    def __init__(self, path):
        self.sock = connect_unix(path)
        self.file = self.sock.makefile("rwb")
        self._answer()  # the greeting
        self.execute("qmp_capabilities")

    def _answer(self):
        while True:
            line = self.file.readline()
            if not line:
                raise RigError("QMP connection closed")
            message = json.loads(line)
            if "event" not in message:
                return message

    def execute(self, command, **arguments):
        request = {"execute": command}
        if arguments:
            request["arguments"] = arguments
        self.file.write(json.dumps(request).encode() + b"\n")
        self.file.flush()
        answer = self._answer()
        if "error" in answer:
            raise RigError(f"QMP {command}: {answer['error']}")
        return answer.get("return")

    def screendump(self, path):
        self.execute("screendump", filename=path)
        return Screen.read_ppm(path)

    def keys(self, *names):
        """Presses the keys together, as a chord."""
        self.execute("send-key", keys=[{"type": "qcode", "data": n} for n in names])

    def close(self):
        self.file.close()
        self.sock.close()


class Machine:
    """One boot of QEMU with the guest's console, QMP, the USB serial
    adapter's socket and the second UART's socket in a directory."""

    def __init__(self, kernel, initramfs, directory, append, accelerator):
        self.directory = directory
        self.path = lambda name: os.path.join(directory, name)
        self.log = open(self.path("qemu.log"), "wb")
        self.transcript = open(self.path("console.log"), "ab")
        command = [
            "qemu-system-x86_64", "-accel", accelerator, "-m", "256", "-smp", "1",
            "-nodefaults", "-no-reboot", "-vga", "std", "-display", "none",
            "-kernel", kernel, "-initrd", initramfs,
            "-append", f"console=ttyS0 loglevel=1 {append}",
            "-chardev", f"socket,id=console,path={self.path('console')},server=on,wait=on",
            "-serial", "chardev:console",
            "-chardev", f"socket,id=uart,path={self.path('uart')},server=on,wait=off",
            "-serial", "chardev:uart",
            "-device", "qemu-xhci,id=xhci",
            "-chardev", f"socket,id=adapter,path={self.path('adapter')},server=on,wait=off",
            "-device", "usb-serial,chardev=adapter,bus=xhci.0",
            "-qmp", f"unix:{self.path('qmp')},server=on,wait=off",
        ]
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        self.shell = None
        self.qmp = None
        self.adapter = None
        self.uart = None

    def boot(self, timeout):
        """True once the guest's shell answers."""
        try:
            console = connect_unix(self.path("console"), 10.0)
        except RigError:
            return False
        self.shell = GuestShell(console, self.transcript)
        if not self.shell.wait_for_prompt(timeout):
            return False
        self.shell.check("PS1= PS2=; stty -echo")
        self.qmp = Qmp(self.path("qmp"))
        return True

    def plug(self):
        """Connects the adapter's socket: the guest sees an FTDI adapter."""
        self.adapter = connect_unix(self.path("adapter"))

    def unplug(self):
        self.adapter.close()
        self.adapter = None

    def send(self, data):
        self.adapter.sendall(data)

    def open_uart(self):
        self.uart = connect_unix(self.path("uart"))

    def stop(self):
        for sock in (self.adapter, self.uart):
            if sock is not None:
                sock.close()
        if self.qmp is not None:
            try:
                self.qmp.execute("quit")
            except (RigError, OSError):
                pass
            self.qmp.close()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        if self.shell is not None:
            self.shell.sock.close()
        self.log.close()
        self.transcript.close()
