#!/bin/busybox sh
# The guest's first process: mounts the kernel's file systems, loads the
# drivers the kernel command line asks for and hands the serial console to a
# shell that the host's driver talks to.
/bin/busybox --install -s /bin
export PATH=/usr/local/bin:/usr/bin:/bin TERM=linux HOME=/root
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts
mount -t devpts devpts /dev/pts
dmesg -n 1
chown 1000:1000 /home/reader
chmod 1777 /tmp
# Where Debian's serial programs keep their UUCP locks.
mkdir -p /run/lock
chmod 1777 /run/lock
mkfifo -m 0666 /tmp/fg

load() {
  for module in $(cat "/modules/$1.list"); do
    insmod "/modules/$module.ko"
  done
}
# Device nodes get their owner and mode from mdev.conf, now and as devices
# come and go.
mdev -s
mdev -d
load usb
if grep -q 'tagomat.drm' /proc/cmdline; then
  load drm
  until [ -e /dev/fb0 ]; do sleep 0.1; done
fi
# An X server on tty2, as a display manager starts one at boot for the
# console user, whose terminal tty2 then is.
if grep -q 'tagomat.xserver' /proc/cmdline; then
  chown 1000:5 /dev/tty2
  chmod 0620 /dev/tty2
  setsid /usr/lib/xorg/Xorg :0 vt2 -config /etc/X11/xorg.conf -logfile /tmp/Xorg.log \
    -nolisten tcp -retro </dev/null >/dev/null 2>&1 &
fi

# The first process must never end: the shell runs in a session of its own
# with the serial console as its terminal, and comes back if it ends.
while true; do
  setsid -c sh </dev/ttyS0 >/dev/ttyS0 2>&1
  echo "console shell ended: $?" >/dev/ttyS0
done
