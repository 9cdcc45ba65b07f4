#!/usr/bin/env bash
# Gets the guest's kernel without installing one: downloads the
# distribution's kernel package (and its modules packages where the
# distribution splits them off) with apt-get download, unpacks it with
# dpkg-deb -x and keeps the kernel image and the driver modules the guest
# loads in a cache. Later runs take them from there and download nothing;
# a newer kernel in apt's lists replaces them. Needs no root, and writes
# nothing outside the cache.
#
#   tests/vm/guest_kernel.sh      prints the directory that holds the kernel
#
# The directory holds vmlinuz, the modules (uncompressed) and usb.list and
# drm.list, the order the guest loads them in. TAGOMAT_KERNEL_CACHE names
# the cache (default ${XDG_CACHE_HOME:-~/.cache}/tagomat/kernel);
# TAGOMAT_KERNEL_PACKAGE the kernel package to follow (default whichever of
# linux-image-amd64, Debian's, and linux-image-generic, Ubuntu's, apt knows).
set -euo pipefail

# The drivers each list loads; what they need is read from the modules and
# loaded first. The 8250 UART and vesafb are built into the kernel.
usb_drivers=(xhci-pci ftdi_sio)
drm_drivers=(bochs)

cache=${TAGOMAT_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tagomat/kernel}

fail() {
  echo "guest kernel: $*" >&2
  exit 1
}

# apt's records of the candidate versions of those of the packages it knows;
# one call for several, as each call reads all of apt's lists.
records() {
  apt-cache show --no-all-versions "$@" 2>/dev/null || true
}
# One field of one package's record, empty if there is none.
field() {  # records package field
  awk -v package="$2" -v name="$3: " '
    /^Package: / { this = ($2 == package) }
    this && index($0, name) == 1 { print substr($0, length(name) + 1); exit }' <<<"$1"
}

# The versioned kernel package the distribution's kernel package depends on.
metas=(${TAGOMAT_KERNEL_PACKAGE:-linux-image-amd64 linux-image-generic})
known=$(records "${metas[@]}")
image=
for meta in "${metas[@]}"; do
  image=$(field "$known" "$meta" Depends | grep -oE 'linux-image-[0-9][^ ,|]*' | head -n 1 || true)
  [[ -n $image ]] && break
done
[[ -n $image ]] || fail "apt knows no kernel package ${metas[*]} (run apt-get update as root first)"
version=${image#linux-image-}
known=$(records "$image" "linux-modules-$version" "linux-modules-extra-$version")
entry=$cache/${image}_$(field "$known" "$image" Version)
drivers="usb: ${usb_drivers[*]}; drm: ${drm_drivers[*]}"
if [[ -f $entry/complete && $(cat "$entry/complete") == "$drivers" ]]; then
  echo "$entry"
  exit 0
fi

mkdir -p "$cache"
staging=$(mktemp -d "$cache/.staging.XXXXXX")
trap 'rm -rf "$staging"' EXIT
packages=("$image")
for extra in "linux-modules-$version" "linux-modules-extra-$version"; do
  [[ -n $(field "$known" "$extra" Version) ]] && packages+=("$extra")
done
echo "guest kernel: downloading ${packages[*]} into $cache" >&2
mkdir "$staging/debs" "$staging/tree" "$staging/entry" "$staging/entry/modules"
# As root apt would hand the download to its _apt user, who cannot write
# into a private cache; it is this process's own download either way.
sandbox=()
((EUID == 0)) && sandbox=(-o APT::Sandbox::User=root)
if ! (cd "$staging/debs" && apt-get download -q "${sandbox[@]}" "${packages[@]}") \
  >"$staging/download.log" 2>&1; then
  cat "$staging/download.log" >&2
  # Offline, an older kernel from the cache still does.
  for older in "$cache"/linux-image-*/complete; do
    [[ -f $older && $(cat "$older") == "$drivers" ]] || continue
    echo "guest kernel: apt-get download failed; taking ${older%/complete} from the cache" >&2
    echo "${older%/complete}"
    exit 0
  done
  fail "apt-get download failed"
fi
for deb in "$staging"/debs/*.deb; do
  dpkg-deb -x "$deb" "$staging/tree"
done

tree=$staging/tree
kernel=$tree/boot/vmlinuz-$version
[[ -f $kernel ]] || fail "$image holds no boot/vmlinuz-$version"
modules=
for candidate in "$tree/lib/modules/$version" "$tree/usr/lib/modules/$version"; do
  [[ -d $candidate ]] && modules=$candidate
done
[[ -n $modules ]] || fail "${packages[*]} hold no modules for $version"
mv "$kernel" "$staging/entry/vmlinuz"

# Module file names use - and _ alike; the kernel takes them as one.
declare -A found=()
while IFS= read -r path; do
  name=${path##*/}
  name=${name%%.ko*}
  found[${name//-/_}]=$path
done < <(find "$modules" -name '*.ko' -o -name '*.ko.xz' -o -name '*.ko.zst' -o -name '*.ko.gz')
builtin=" $(sed -E 's|.*/||; s|\.ko$||; s|-|_|g' "$modules/modules.builtin" 2>/dev/null | tr '\n' ' ') "

# Copies one module, uncompressed, after what it depends on, and appends it
# to the list.
declare -A copied=()
add_module() {  # name list
  local name=${1//-/_} list=$2 path target depends dependency
  [[ -n ${copied[$name]:-} ]] && return
  copied[$name]=1
  path=${found[$name]:-}
  if [[ -z $path ]]; then
    [[ $builtin == *" $name "* ]] && return
    fail "no module $1 in ${packages[*]}"
  fi
  target=$staging/entry/modules/$name.ko
  case $path in
    *.xz) xz -dc "$path" >"$target" ;;
    *.zst) zstd -qdc "$path" >"$target" ;;
    *.gz) gzip -dc "$path" >"$target" ;;
    *) cp "$path" "$target" ;;
  esac
  depends=$(tr '\0' '\n' <"$target" | sed -n 's/^depends=//p' | head -n 1)
  for dependency in ${depends//,/ }; do
    add_module "$dependency" "$list"
  done
  echo "$name" >>"$staging/entry/$list"
}
for list in usb drm; do
  : >"$staging/entry/$list.list"
  declare -n wanted=${list}_drivers
  for driver in "${wanted[@]}"; do
    add_module "$driver" "$list.list"
  done
done
echo "$drivers" >"$staging/entry/complete"

# In place at once, unless a run beside this one was quicker; the kernels
# of earlier runs go.
rm -rf "$entry"
mv -T "$staging/entry" "$entry" 2>/dev/null || [[ -f $entry/complete ]] ||
  fail "cannot put the kernel into $entry"
find "$cache" -mindepth 1 -maxdepth 1 -name 'linux-image-*' ! -path "$entry" -exec rm -rf {} +
echo "$entry"
