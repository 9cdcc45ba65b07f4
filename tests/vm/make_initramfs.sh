#!/usr/bin/env bash
# Builds the virtual machine's initramfs: busybox, the built program with the
# shared libraries it loads, coreutils' stty and the console's terminal
# description from the host's installed packages, and the kernel modules of
# the USB serial adapter and of the DRM framebuffer with their load order,
# from the directory guest_kernel.sh prints. The second output is the same
# with an X server that holds the console: Xorg with its fbdev driver and
# xkbcomp with the keyboard descriptions, in an archive of their own that the
# kernel unpacks over the first.
#
#   tests/vm/make_initramfs.sh PROGRAM KERNEL_DIRECTORY OUTPUT X_SERVER_OUTPUT
set -euo pipefail

program=$1
kernel=$2
output=$3
x_output=$4

root=$(mktemp -d)
x_root=$(mktemp -d)
trap 'rm -rf "$root" "$x_root"' EXIT
chmod 0755 "$root" "$x_root"
mkdir -p "$root"/{bin,sbin,etc,proc,sys,dev,tmp,root,home/reader,modules,usr/bin,usr/local/bin}

# A file and every shared library the dynamic loader would map for it, at
# the same paths as on the host, into a tree (the first archive's by
# default); the second takes only what the first lacks.
copy_with_libraries() {
  local file=$1 target=${2:-$1} tree=${3:-$root} library
  install -D -m 0755 "$file" "$tree$target"
  while read -r library; do
    [[ -e $root$library || -e $tree$library ]] || install -D -m 0755 "$library" "$tree$library"
  done < <(ldd "$file" | grep -oE '/[^ ]+' | sort -u)
}

install -m 0755 /bin/busybox "$root/bin/busybox"
copy_with_libraries "$program" /usr/local/bin/tagomat
copy_with_libraries "$(command -v stty)" /usr/bin/stty

# The terminal description of the Linux console, where ncurses looks first.
terminfo=$(find /lib/terminfo /usr/share/terminfo -name linux -path '*/l/*' 2>/dev/null | head -n 1)
install -D -m 0644 "$terminfo" "$root/usr/share/terminfo/l/linux"

# The guest's init loads each list's modules in their order.
cp "$kernel"/modules/*.ko "$kernel/usb.list" "$kernel/drm.list" "$root/modules/"

cat >"$root/etc/passwd" <<'PASSWD'
root:x:0:0:root:/root:/bin/sh
reader:x:1000:1000:reader:/home/reader:/bin/sh
PASSWD
# A console user reaches the framebuffer and serial adapters through these
# groups, as on a desktop system.
cat >"$root/etc/group" <<'GROUP'
root:x:0:
tty:x:5:
dialout:x:20:reader
video:x:44:reader
reader:x:1000:
GROUP
# The owners and modes mdev gives device nodes (others get root's 0660);
# tty1 belongs to the console user, as after a login there.
cat >"$root/etc/mdev.conf" <<'MDEV'
(null|zero|full|random|urandom) 0:0 666
(tty|ptmx) 0:5 666
fb[0-9]+ 0:44 660
ttyUSB[0-9]+ 0:20 660
tty1 1000:5 620
MDEV
install -m 0755 "$(dirname "$0")/guest_init.sh" "$root/init"
install -m 0755 "$(dirname "$0")/console_job.sh" "$root/usr/local/bin/console-job"

pack() {  # tree
  (cd "$1" && find . -print0 | cpio --null -o -H newc --owner=0:0 --quiet) | gzip -1
}
pack "$root" >"$output"

# The X server: the server itself, the driver and the two modules it loads
# for the framebuffer, and the keyboard's compiler with its descriptions,
# which the server needs for its core keyboard even without a keyboard.
xorg_modules=/usr/lib/xorg/modules
copy_with_libraries /usr/lib/xorg/Xorg "" "$x_root"
for module in drivers/fbdev_drv.so libfbdevhw.so libshadow.so; do
  copy_with_libraries "$xorg_modules/$module" "" "$x_root"
done
copy_with_libraries /usr/bin/xkbcomp "" "$x_root"
mkdir -p "$x_root/usr/share/X11" "$x_root/etc/X11"
cp -R /usr/share/X11/xkb "$x_root/usr/share/X11/"
install -m 0644 "$(dirname "$0")/xorg.conf" "$x_root/etc/X11/xorg.conf"
{ cat "$output"; pack "$x_root"; } >"$x_output"
