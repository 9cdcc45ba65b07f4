#!/usr/bin/env bash
# scripts/demo without a display: it must stop everything it started and
# leave a picture of the window, the grid's red edges and green cells in it.
set -euo pipefail
source_dir=$1
build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# In a session of its own, so that whatever it leaves running can be found.
TAGOMAT_BUILD_DIR=$build_dir DISPLAY= setsid --wait bash -c 'echo $$ >"$1"; shift; exec "$@"' \
  demo "$work/session" "$source_dir/scripts/demo" --no-build --seconds 3 \
  --output "$work/demo.png" >"$work/out"
grep -q "demo.png" "$work/out" || { echo "demo did not say where the picture is"; exit 1; }

read -r width height < <(pngtopnm "$work/demo.png" | head -c 32 | sed -n 2p)
((width >= 900 && height >= 700)) || { echo "picture is ${width}x$height"; exit 1; }
count() { pngtopnm "$work/demo.png" | ppmhist -noheader | awk -v c="$1" '$1" "$2" "$3 == c { print $5 }'; }
red=$(count "255 85 85")
green=$(count "85 255 85")
# Fifteen outlined cells in each of ten columns, one filled green cell each.
((${red:-0} > 15000 && ${green:-0} > 10000)) || { echo "no grid in the picture: red ${red:-0} green ${green:-0}"; exit 1; }

sleep 0.5
if left=$(pgrep -a -s "$(cat "$work/session")"); then
  echo "the demo left these running:"
  echo "$left"
  exit 1
fi
