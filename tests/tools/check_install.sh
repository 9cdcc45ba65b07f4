#!/usr/bin/env bash
# cmake --install puts the programs, man pages, completion and documents in
# place under a fresh prefix, and the installed programs run.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

status=0
expect() {  # mode path
  local mode
  if ! mode=$(stat -c %A "$prefix/$2" 2>/dev/null); then
    echo "missing: $2"
    status=1
  elif [[ $mode != "$1" ]]; then
    echo "$2 has mode $mode, not $1"
    status=1
  fi
}
expect -rwxr-xr-x bin/tagomat
expect -rwxr-xr-x bin/tagsim
expect -rw-r--r-- share/man/man1/tagomat.1
expect -rw-r--r-- share/man/man1/tagsim.1
expect -rw-r--r-- share/bash-completion/completions/tagomat
expect -rw-r--r-- share/doc/tagomat/copyright
expect -rw-r--r-- share/doc/tagomat/changelog.gz
expect -rw-r--r-- share/doc/tagomat/examples/60-tagreader.rules
expect -rw-r--r-- lib/systemd/system/tagomat@.service
((status == 0)) || exit 1

# The service's unit runs the program installed beside it, and systemd finds
# nothing to object to in it; its sandbox leaves the service little to reach.
unit=$prefix/lib/systemd/system/tagomat@.service
grep -qxF "ExecStart=$prefix/bin/tagomat --no-picture --log \${STATE_DIRECTORY}/presentations.tsv /dev/%I" "$unit" ||
  { echo "the unit does not run $prefix/bin/tagomat:"; grep ExecStart "$unit"; exit 1; }
verified=$(systemd-analyze verify --man=no "$unit" 2>&1) ||
  { echo "systemd-analyze verify fails:"; echo "$verified"; exit 1; }
[[ -z $verified ]] || { echo "systemd-analyze verify warns:"; echo "$verified"; exit 1; }
systemd-analyze security --offline=yes --man=no --threshold=10 --no-pager "$unit" >/dev/null 2>&1 ||
  { systemd-analyze security --offline=yes --man=no --no-pager "$unit" | grep -E '✗|Overall'; exit 1; }

gzip -t "$prefix/share/doc/tagomat/changelog.gz"
"$prefix/bin/tagsim" --version | grep -qx 'tagsim [0-9.]*'
# man finds the installed pages through the prefix.
MANPATH="$prefix/share/man" man -P cat tagsim 2>/dev/null | grep -q 'simulate a contactless tag reader'
"$prefix/bin/tagomat" </dev/null >/dev/null
echo "install tree complete"
