#!/usr/bin/env bash
# cpack -G DEB makes a package that lintian accepts, with the files, the
# dependencies and the documents a Debian user expects, and whose tagomat runs.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
debs=("$work"/*.deb)
deb=${debs[0]}
[[ -f $deb ]] || { echo "no package made"; cat "$work/cpack.log"; exit 1; }

status=0
fail() { echo "$*"; status=1; }

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/tagomat ./usr/bin/tagsim \
  ./usr/share/man/man1/tagomat.1.gz ./usr/share/man/man1/tagsim.1.gz \
  ./usr/share/bash-completion/completions/tagomat \
  ./usr/share/doc/tagomat/copyright ./usr/share/doc/tagomat/changelog.gz \
  ./usr/share/doc/tagomat/examples/60-tagreader.rules ./usr/lib/systemd/system/tagomat@.service; do
  grep -qxF "$path" <<<"$contents" || fail "not in the package: $path"
done
grep -q '\.1$' <<<"$contents" && fail "uncompressed man page in the package"

depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libc6' <<<"$depends" || fail "Depends lacks libc6: $depends"
[[ $(dpkg-deb -f "$deb" Section) == utils ]] || fail "no section"
[[ $(dpkg-deb -f "$deb" Description | wc -l) -ge 3 ]] || fail "no long description"

# lintian: errors fail the test, warnings are shown.
lintian --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 || true
grep -E '^[EW]:' "$work/lintian.log" || true
grep -q '^E:' "$work/lintian.log" && fail "lintian reports errors"

dpkg-deb -x "$deb" "$work/root"
for binary in "$work"/root/usr/bin/*; do
  file "$binary" | grep -q ', stripped' || fail "not stripped: $binary"
done
grep -qx 'ExecStart=/usr/bin/tagomat .*' "$work/root/usr/lib/systemd/system/tagomat@.service" ||
  fail "the packaged unit does not run /usr/bin/tagomat"
# Every shared library the program is linked with (the X11 and Wayland
# clients, libxkbcommon among them) comes from a package it depends on.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for soname in $(readelf -d "$work/root/usr/bin/tagomat" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  owner=$(dpkg -S "*/$multiarch/$soname" 2>/dev/null | head -1 | cut -d: -f1 || true)
  [[ -n $owner ]] || continue
  grep -qw "$owner" <<<"$depends" || fail "Depends lacks $owner for $soname: $depends"
done
zcat "$work/root/usr/share/doc/tagomat/changelog.gz" | head -1 |
  grep -q "^tagomat ($(dpkg-deb -f "$deb" Version)) " || fail "changelog does not name the version"

# The packaged program runs to its usage text and ends with status 0.
if ! "$work/root/usr/bin/tagomat" </dev/null >"$work/tagomat.out" 2>&1; then
  fail "packaged tagomat failed with status $?"
  cat "$work/tagomat.out"
fi
# An empty echo line, then the usage text.
[[ $(head -c 31 "$work/tagomat.out") == $'\nDevice COM port not specified' ]] ||
  fail "packaged tagomat did not print its usage text"
"$work/root/usr/bin/tagsim" --version >/dev/null || fail "packaged tagsim does not run"
exit $status
