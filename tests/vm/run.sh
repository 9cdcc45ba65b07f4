#!/usr/bin/env bash
# Runs the program in a virtual machine against the kernel's own serial and
# framebuffer drivers, with the distribution's kernel, downloaded into a
# cache and never installed (guest_kernel.sh).
#
#   tests/vm/run.sh [BUILD_DIRECTORY]     (default: build)
#
# Needs a built tree (the program and tests/vm's expected-screen tool).
# TAGOMAT_VM_ACCEL=tcg or kvm skips the probe for a working KVM.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
program=$build/tagomat
tool=$build/tests/vm/vm_expected_screen
for file in "$program" "$tool"; do
  [[ -x $file ]] || { echo "$file: not built" >&2; exit 1; }
done

# The distribution's current kernel, not the host's own.
kernel=$("$here/guest_kernel.sh")

work=$(mktemp -d "${TMPDIR:-/tmp}/tagomat-vm.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$here/make_initramfs.sh" "$program" "$kernel" "$work/initramfs.gz" "$work/x-server.gz"
/usr/bin/python3 -B "$here/vm_cases.py" "$kernel/vmlinuz" "$work/initramfs.gz" \
  "$work/x-server.gz" "$tool" "$work"
