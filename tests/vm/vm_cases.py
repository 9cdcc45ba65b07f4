#!/usr/bin/python3
"""The program in a virtual machine against the kernel's own drivers: the FTDI
USB serial adapter (ftdi_sio), the 8250 UART, vesafb at 8, 16 and 24 bits per
pixel and the bochs DRM driver's framebuffer emulation at 32. One boot per
framebuffer; every boot runs the program on tty1 as a console user would.
One more boot has an X server hold the console, where the program started
on tty1 leaves the framebuffer alone and shows its text picture.

    vm_cases.py KERNEL INITRAMFS X_SERVER_INITRAMFS EXPECTED_SCREEN_TOOL WORK_DIRECTORY
"""

import os
import re
import signal
import subprocess
import sys
import time

from vm_rig import Machine, RigError, Screen, wait_until

# name, kernel arguments, bits per pixel, bits per channel the screen keeps,
# and what else this boot covers ("x server": that boot's cases alone, on
# the initramfs with the X server).
BOOTS = [
    ("vesafb 8 bpp", "vga=0x305", 8, (8, 8, 8), {"uart"}),
    ("vesafb 16 bpp", "vga=0x317", 16, (5, 6, 5), {"plug late"}),
    ("vesafb 24 bpp", "vga=0x318", 24, (8, 8, 8), set()),
    ("DRM emulation 32 bpp", "tagomat.drm", 32, (8, 8, 8), set()),
    ("X server on vesafb 16 bpp", "vga=0x317 tagomat.xserver", 16, (5, 6, 5), {"x server"}),
]
REPLUGS = 3
PROGRAM = "/usr/local/bin/tagomat"
REFUSAL = ("tagomat: no display: DISPLAY is not set; WAYLAND_DISPLAY is not set; "
           "'/dev/fb0': the screen shows a graphical session; the identifiers are shown "
           "in this terminal")
# What the guest's stty -a must show for the reader's line: 19200 baud, eight
# data bits, no parity, one stop bit, no flow control, raw.
LINE_SETTINGS = ["cs8", "-parenb", "-cstopb", "-crtscts", "-ixon", "-ixoff", "-icanon",
                 "-isig", "-iexten", "-echo", "-opost", "-icrnl", "-inlcr", "-igncr",
                 "-istrip", "-brkint", "-ignbrk", "-inpck", "-parmrk", "-ixany", "-imaxbel"]
CLOCK_TICKS = 100  # the guest kernel's USER_HZ
IDLE_CPU_LIMIT = 0.2  # of one processor, while the adapter is away
REPLUG_SHOW_LIMIT = 2.0  # seconds from a frame after a replug to the screen


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


class Boot:
    """One boot and the program's run in it."""

    def __init__(self, machine, name, bits, expected_tool, directory):
        self.machine = machine
        self.shell = machine.shell
        self.name = name
        self.bits = bits
        self.expected_tool = expected_tool
        self.directory = directory
        self.tags = []
        self.pid = None
        self.dumps = 0
        self.expected = {}
        self.weave = None  # the X server's picture, in the boot that has one

    def screen(self):
        self.dumps += 1
        path = os.path.join(self.directory, f"screen{self.dumps % 2}.ppm")
        return self.machine.qmp.screendump(path)

    def expected_screen(self, width, height):
        key = (width, height, tuple(self.tags))
        if key not in self.expected:
            path = os.path.join(self.directory, "expected.ppm")
            subprocess.run([self.expected_tool, path, str(width), str(height), *self.tags],
                           check=True)
            self.expected = {key: Screen.read_ppm(path)}
        return self.expected[key]

    def wait_for_picture(self, timeout):
        """None once the screen shows the picture of the tags so far, else
        the last difference."""
        deadline = time.monotonic() + timeout
        while True:
            shown = self.screen()
            difference = shown.difference(self.expected_screen(shown.width, shown.height),
                                          self.bits)
            if difference is None or time.monotonic() >= deadline:
                return difference
            time.sleep(0.05)

    def console_pictures(self):
        """The console's looks over a little more than one blink of its cursor."""
        looks = set()
        for _ in range(6):
            looks.add(self.screen().data)
            time.sleep(0.12)
        return looks

    def show_on_console(self):
        self.shell.check(r"printf '\033[H\033[2Jthe console before and after\n' >/dev/tty1")

    # The program ---------------------------------------------------------

    def start_program(self, redirection=""):
        # As a user on the console starts it: in tty1's session, as that user,
        # from a shell with job control, which records how it ended.
        self.shell.check("rm -f /tmp/status; openvt -c 1 -- su -s /bin/sh reader -c "
                         f"'console-job {PROGRAM} /dev/ttyUSB0{redirection}'")
        pid = wait_until(lambda: self.shell.run("pidof tagomat")[1].strip(), 10)
        expect(pid, "the program did not start")
        self.pid = int(pid.split()[0])

    def running(self):
        return self.shell.run(f"test -d /proc/{self.pid}")[0] == 0

    def cpu_ticks(self):
        fields = self.stat_fields()
        return int(fields[11]) + int(fields[12])  # utime and stime

    def holds(self, device):
        return device in self.shell.run(f"ls -l /proc/{self.pid}/fd")[1]

    def holds_adapter(self):
        return self.holds("/dev/ttyUSB0")

    def uucp_lock(self, device, held=True):
        """The device's UUCP lock holds the program's number, ten digits wide;
        or, with held false, it is gone."""
        path = "/run/lock/LCK.." + device.rsplit("/", 1)[1]

        def as_expected():
            status, text = self.shell.run(f"cat {path} 2>/dev/null")
            return (status == 0 and text == f"{self.pid:10d}\n") == held

        expect(wait_until(as_expected, 5),
               f"{path} does not hold the program's number" if held else f"{path} was left behind")

    def send(self, tag):
        self.machine.send(bytes.fromhex("ffff" + tag))
        self.tags.append(tag)

    def plug_then_start(self, redirection=""):
        self.plug()
        self.start_program(redirection)

    def start_then_plug(self):
        self.start_program()
        time.sleep(2)  # a few of the program's tries to open the absent adapter
        self.plug()

    def plug(self):
        self.machine.plug()
        expect(wait_until(lambda: self.shell.run("test -e /dev/ttyUSB0")[0] == 0, 10),
               "the adapter did not show up as /dev/ttyUSB0")

    # The cases -----------------------------------------------------------

    def line_settings(self, device):
        """The settings once the program has the line open."""
        last = ""

        def missing():
            nonlocal last
            last = self.shell.run(f"stty -a -F {device} 2>/dev/null")[1]
            words = set(re.split(r"[\s;]+", last))
            lacking = [w for w in LINE_SETTINGS if w not in words]
            if "speed 19200 baud" not in last:
                lacking.append("19200 baud")
            if not (re.search(r"\bmin = 1;", last) and re.search(r"\btime = 0;", last)):
                lacking.append("min 1 time 0")
            return lacking

        expect(wait_until(lambda: self.holds(device), 10), f"the program did not open {device}")
        # The settings follow the open at once, but not in the same call.
        if wait_until(lambda: not missing(), 2) is None:
            raise Failure(f"{device} lacks {' '.join(missing())}:\n{last}")
        self.uucp_lock(device)

    def picture(self):
        self.send("0123456789")
        self.send("F00000000F")
        difference = self.wait_for_picture(15)
        expect(difference is None, f"the screen is not the picture: {difference}")
        # Nothing of the console, its blinking cursor included, comes through.
        for _ in range(8):
            time.sleep(0.1)
            difference = self.wait_for_picture(0)
            expect(difference is None, f"the console shows through the picture: {difference}")

    def replug(self):
        for turn in range(1, REPLUGS + 1):
            self.machine.unplug()
            expect(wait_until(lambda: self.shell.run("test -e /dev/ttyUSB0")[0] != 0, 10),
                   "the adapter did not go away")
            start, ticks = time.monotonic(), self.cpu_ticks()
            time.sleep(2)
            used = (self.cpu_ticks() - ticks) / CLOCK_TICKS / (time.monotonic() - start)
            expect(self.running(), f"the program ended when the adapter went ({turn})")
            expect(used < IDLE_CPU_LIMIT,
                   f"the program used {used:.0%} of a processor without its adapter")
            self.plug()
            names = self.shell.check("ls /dev | grep ttyUSB").split()
            expect(names == ["ttyUSB0"], f"the adapter came back as {names}")
            expect(wait_until(self.holds_adapter, REPLUG_SHOW_LIMIT, 0.05),
                   f"the program did not open the adapter again within {REPLUG_SHOW_LIMIT} s")
            self.uucp_lock("/dev/ttyUSB0")
            start = time.monotonic()
            self.send(f"AB{turn:02d}CD{turn:02d}EF")
            difference = self.wait_for_picture(REPLUG_SHOW_LIMIT)
            expect(difference is None,
                   f"a frame after replug {turn} was not shown within {REPLUG_SHOW_LIMIT} s:"
                   f" {difference}")
            print(f"    replug {turn}: frame on the screen after "
                  f"{time.monotonic() - start:.2f} s, {used:.1%} CPU while away", flush=True)

    def stat_fields(self):
        return self.shell.check(f"cat /proc/{self.pid}/stat").rsplit(")", 1)[1].split()

    def ctrl_z(self):
        """CTRL-Z gives the console back; continued, the whole picture returns."""
        self.machine.qmp.keys("ctrl", "z")
        expect(wait_until(lambda: self.stat_fields()[0] == "T", 5),
               "CTRL-Z did not stop the program")
        expect(wait_until(lambda: self.wait_for_picture(0) is not None, 5),
               "the console did not come back while the program was stopped")
        self.shell.check("echo fg >/tmp/fg")
        difference = self.wait_for_picture(5)
        expect(difference is None, f"the picture did not come back whole: {difference}")

    def ctrl_c(self, console_before, modes_before):
        self.machine.qmp.keys("ctrl", "c")
        status = wait_until(lambda: self.shell.run("cat /tmp/status 2>/dev/null")[1].strip(), 10)
        expect(status, "CTRL-C on the console did not end the program")
        # The shell reports an end by a signal as 128 and the signal's number.
        expect(status == str(128 + signal.SIGINT), f"the program ended with status {status}")
        self.uucp_lock("/dev/ttyUSB0", held=False)
        modes = self.shell.check("stty -g </dev/tty1").strip()
        expect(modes == modes_before, f"tty1's modes are {modes}, were {modes_before}")
        self.show_on_console()
        expect(wait_until(lambda: self.screen().data in console_before, 5),
               "the console does not look as it did before the program")

    # A graphical session on the screen -----------------------------------

    def x_weave(self):
        """The screen when it shows the X server's classic root weave, else
        None: black and white pixels only, which neither the console's grey
        text nor the program's green has."""
        data = self.screen().data
        weave = set(data) == {0, 255} and data[0::3] == data[1::3] == data[2::3]
        return data if weave else None

    def active_console(self):
        return self.shell.check("cat /sys/class/tty/tty0/active").strip()

    def x_server(self):
        """The X server the guest's init started has tty2 and the screen."""
        taken = wait_until(lambda: self.active_console() == "tty2", 30)
        self.weave = taken and wait_until(self.x_weave, 30)
        if not self.weave:
            log = self.shell.run("tail -n 15 /tmp/Xorg.log")[1]
            raise Failure(f"the X server did not take the screen:\n{log}")

    def console_text(self, number):
        """What virtual terminal number shows, its rows joined."""
        columns = self.shell.check(f"stty size </dev/tty{number}").split()[1]
        return "".join(self.shell.check(f"fold -w {columns} /dev/vcs{number}").split("\n"))

    def refused_under_x(self):
        """Started on tty1 while tty2 shows the X server: the refusal on
        standard error, the tags on tty1, the X server's picture untouched.
        Standard error goes to a file, as the text picture soon covers what
        the terminal showed before it."""
        self.plug_then_start(" 2>/tmp/errors")
        said = wait_until(lambda: self.shell.run("cat /tmp/errors")[1], 15)
        expect(said and REFUSAL in said.splitlines(), f"no refusal on standard error: {said}")
        self.send("0123456789")
        self.send("F00000000F")
        expect(wait_until(lambda: all(t in self.console_text(1) for t in self.tags), 10),
               f"tty1 does not show the tags:\n{self.console_text(1)}")
        for _ in range(5):
            expect(self.screen().data == self.weave, "the program drew over the X server")
            time.sleep(0.1)
        expect(self.active_console() == "tty2", "the X server lost the console")

    def uart(self):
        self.machine.open_uart()
        self.shell.check(f"FRAMEBUFFER=/nonexistent {PROGRAM} /dev/ttyS1 </dev/null "
                         ">/tmp/uart.log 2>&1 & echo $! >/tmp/uart.pid")
        self.pid = int(self.shell.check("cat /tmp/uart.pid"))
        try:
            self.line_settings("/dev/ttyS1")
            self.machine.uart.sendall(bytes.fromhex("ffff13579bdf02"))
            expect(wait_until(lambda: "13579BDF02" in self.shell.run("cat /tmp/uart.log")[1], 5),
                   "a frame on the UART did not arrive")
        finally:
            self.shell.run("kill $(cat /tmp/uart.pid); wait")
        # Without a terminal, too, SIGTERM takes the lock along.
        self.uucp_lock("/dev/ttyS1", held=False)


def run_case(results, boot, case, action):
    name = f"{boot.name}: {case}"
    try:
        action()
    except (Failure, RigError) as error:
        results.append((name, str(error)))
        print(f"FAILED {name}\n    {error}", flush=True)
        return False
    print(f"ok     {name}", flush=True)
    return True


def boot_machine(kernel, initramfs, directory, append, accelerator):
    machine = Machine(kernel, initramfs, directory, append, accelerator)
    if machine.boot(10 if accelerator == "kvm" else 60):
        return machine
    machine.process.kill()
    machine.stop()
    return None


def choose_accelerator(kernel, initramfs, directory):
    """KVM when a short boot with it reaches the shell, else emulation."""
    wanted = os.environ.get("TAGOMAT_VM_ACCEL")
    if wanted:
        return wanted
    if not os.access("/dev/kvm", os.R_OK | os.W_OK):
        return "tcg"
    probe = os.path.join(directory, "probe")
    os.mkdir(probe)
    machine = boot_machine(kernel, initramfs, probe, "", "kvm")
    if machine is None:
        return "tcg"
    machine.stop()
    return "kvm"


def run_boot(kernel, initramfs, tool, directory, accelerator, boot_spec, results):
    name, append, depth, bits, extras = boot_spec
    machine = boot_machine(kernel, initramfs, directory, append, accelerator)
    if machine is None:
        results.append((name, "the guest did not boot"))
        print(f"FAILED {name}: the guest did not boot", flush=True)
        return
    boot = Boot(machine, name, bits, tool, directory)
    try:
        shell = boot.shell
        shown = shell.check("cat /sys/class/graphics/fb0/bits_per_pixel").strip()
        if not run_case(results, boot, "framebuffer",
                        lambda: expect(shown == str(depth), f"fb0 has {shown} bits per pixel")):
            return
        if "x server" in extras:
            if run_case(results, boot, "an X server holds the console", boot.x_server):
                run_case(results, boot, "started on tty1: the refusal and the text picture",
                         boot.refused_under_x)
            return
        boot.show_on_console()
        time.sleep(0.3)
        console_before = boot.console_pictures()
        modes_before = shell.check("stty -g </dev/tty1").strip()

        if "plug late" in extras:
            started = run_case(results, boot, "started before the adapter is plugged in",
                               boot.start_then_plug)
        else:
            started = run_case(results, boot, "started on tty1", boot.plug_then_start)
        if not started:
            return
        ok = run_case(results, boot, "line settings on the FTDI adapter",
                      lambda: boot.line_settings("/dev/ttyUSB0"))
        ok = ok and run_case(results, boot, "picture", boot.picture)
        ok = ok and run_case(results, boot, f"unplugged and replugged {REPLUGS} times",
                             boot.replug)
        ok = ok and run_case(results, boot, "CTRL-Z on the console, then continued",
                             boot.ctrl_z)
        run_case(results, boot, "CTRL-C on the console",
                 lambda: boot.ctrl_c(console_before, modes_before))
        if "uart" in extras:
            run_case(results, boot, "line settings on the UART", boot.uart)
    finally:
        machine.stop()


def main():
    kernel, initramfs, x_initramfs, tool, directory = sys.argv[1:6]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    started = time.monotonic()
    accelerator = choose_accelerator(kernel, initramfs, directory)
    print(f"    accelerator: {accelerator}", flush=True)
    results = []
    for index, boot_spec in enumerate(BOOTS):
        boot_directory = os.path.join(directory, f"boot{index}")
        os.mkdir(boot_directory)
        boot_started = time.monotonic()
        try:
            archive = x_initramfs if "x server" in boot_spec[4] else initramfs
            run_boot(kernel, archive, tool, boot_directory, accelerator, boot_spec, results)
        finally:
            print(f"    {boot_spec[0]}: {time.monotonic() - boot_started:.1f} s", flush=True)
            if any(name.startswith(boot_spec[0]) for name, _ in results):
                with open(os.path.join(boot_directory, "console.log"), "rb") as log:
                    tail = log.read()[-3000:].decode(errors="replace")
                print(f"--- the guest's console, last lines ---\n{tail}\n---", flush=True)
    print(f"    {len(BOOTS)} boots in {time.monotonic() - started:.1f} s", flush=True)
    return 1 if results else 0


if __name__ == "__main__":
    sys.exit(main())
