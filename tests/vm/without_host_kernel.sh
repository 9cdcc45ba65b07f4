#!/usr/bin/env bash
# Runs a command where the host's own kernel cannot be seen: in a private
# mount namespace with empty file systems over /boot and the module
# directories, as on a machine that never had a kernel package installed.
# Needs root (or CAP_SYS_ADMIN); the host's mounts stay as they were.
#
#   tests/vm/without_host_kernel.sh COMMAND [ARGUMENT...]
set -euo pipefail
((EUID == 0)) || { echo "${0##*/}: needs root" >&2; exit 1; }
exec unshare --mount --propagation private -- bash -c '
  set -e
  for dir in /boot /lib/modules /usr/lib/modules; do
    # /lib/modules is /usr/lib/modules where /lib is a link; one mount then.
    [[ -d $dir && ! -L $dir ]] || continue
    mountpoint -q "$dir" && [[ -z $(ls -A "$dir") ]] && continue
    mount -t tmpfs -o mode=0755,size=1m tagomat-empty "$dir"
  done
  exec "$@"' bash "$@"
