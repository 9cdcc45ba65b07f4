#!/usr/bin/env bash
# scripts/demo without a display: it must stop everything it started and
# leave a picture of the window, the grid's red edges and green cells in it.
set -euo pipefail
source_dir=$1
build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

before=$(pgrep -c -x tagsim || true)
TAGOMAT_BUILD_DIR=$build_dir DISPLAY= "$source_dir/scripts/demo" --no-build --seconds 3 \
  --output "$work/demo.png" >"$work/out"
grep -q "demo.png" "$work/out" || { echo "demo did not say where the picture is"; exit 1; }

read -r width height < <(pngtopnm "$work/demo.png" | head -c 32 | sed -n 2p)
((width >= 900 && height >= 700)) || { echo "picture is ${width}x$height"; exit 1; }
count() { pngtopnm "$work/demo.png" | ppmhist -noheader | awk -v c="$1" '$1" "$2" "$3 == c { print $5 }'; }
red=$(count "255 85 85")
green=$(count "85 255 85")
# Fifteen outlined cells in each of ten columns, one filled green cell each.
((${red:-0} > 15000 && ${green:-0} > 10000)) || { echo "no grid in the picture: red ${red:-0} green ${green:-0}"; exit 1; }

after=$(pgrep -c -x tagsim || true)
((after <= before)) || { echo "tagsim left running"; exit 1; }
