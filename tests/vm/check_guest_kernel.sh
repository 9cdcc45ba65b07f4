#!/usr/bin/env bash
# The guest's kernel on a machine where none is installed: with /boot and the
# module directories empty, guest_kernel.sh gives a kernel image and the
# driver modules in their load order, and writes nothing there. A second run
# has no network at all, and takes everything from the cache unchanged; so
# does a run that finds only an older kernel there.
# Needs root for the private namespaces; skipped (77) otherwise.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if ((EUID != 0)) || ! unshare --mount --net true 2>/dev/null; then
  echo "needs root and private namespaces"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs inside the empty /boot and module directories.
cat >"$work/check" <<'CHECK'
set -euo pipefail
here=$1 work=$2
fail() { echo "$*"; exit 1; }
empty() {
  local dir
  for dir in /boot /lib/modules; do
    [[ -z $(ls -A "$dir" 2>/dev/null) ]] || fail "$1: $dir is not empty"
  done
}
empty "before"

# The first run may download: the cache is the user's own, which the
# virtual machine stage reuses.
entry=$("$here/guest_kernel.sh")
empty "after guest_kernel.sh"
[[ $(od -An -c -j 514 -N 4 "$entry/vmlinuz" | tr -d ' ') == HdrS ]] ||
  fail "$entry/vmlinuz is no bootable kernel image"
for list in usb drm; do
  [[ -s $entry/$list.list ]] || fail "$entry/$list.list is empty"
  while read -r module; do
    [[ $(head -c 4 "$entry/modules/$module.ko" | od -An -c | tr -d ' ') == 177ELF ]] ||
      fail "$list.list names $module, which is no uncompressed module"
  done <"$entry/$list.list"
done
grep -qx ftdi_sio "$entry/usb.list" || fail "usb.list has no ftdi_sio"
grep -qx bochs "$entry/drm.list" || fail "drm.list has no bochs"
# What a module depends on comes before it.
[[ $(grep -nx usbserial "$entry/usb.list" | cut -d: -f1) -lt \
   $(grep -nx ftdi_sio "$entry/usb.list" | cut -d: -f1) ]] ||
  fail "usbserial is not loaded before ftdi_sio"

cache=$(dirname "$entry")
touch "$work/marker"
second=$(unshare --net "$here/guest_kernel.sh" 2>"$work/second.err") || {
  cat "$work/second.err"
  fail "the second run, without network, failed"
}
[[ $second == "$entry" ]] || fail "the second run gave $second, the first $entry"
! grep -q download "$work/second.err" || fail "the second run downloaded: $(cat "$work/second.err")"
changed=$(find "$cache" -newer "$work/marker")
[[ -z $changed ]] || fail "the second run changed the cache: $changed"
empty "after the second run"

# Offline with only an older kernel in the cache, that one does.
# (apt gives up on the first failure instead of retrying.)
mkdir "$work/offline"
cp -a "$entry" "$work/offline/linux-image-0.0.0-older_0"
echo 'Acquire::Retries "0";' >"$work/apt.conf"
older=$(APT_CONFIG=$work/apt.conf TAGOMAT_KERNEL_CACHE=$work/offline \
  unshare --net "$here/guest_kernel.sh" 2>"$work/offline.err") ||
  { cat "$work/offline.err"; fail "offline with an older kernel in the cache, it failed"; }
[[ $older == "$work/offline/linux-image-0.0.0-older_0" ]] || fail "offline, it gave $older"
echo "guest kernel from $entry"
CHECK
"$here/without_host_kernel.sh" bash "$work/check" "$here" "$work"
