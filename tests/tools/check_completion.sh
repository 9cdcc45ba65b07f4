#!/usr/bin/env bash
# The bash completion offers the options and the serial devices for
# tagomat's one argument, and other paths when no device fits.
set -uo pipefail
source "$1"

complete_word() {
  COMP_WORDS=(tagomat "$1")
  COMP_CWORD=1
  _tagomat
  printf '%s\n' "${COMPREPLY[@]}"
}

status=0
[[ $(complete_word --v) == --version ]] || { echo "--v does not complete"; status=1; }
[[ $(complete_word - | sort | tr '\n' ' ') == "--help --version -h " ]] ||
  { echo "options: $(complete_word -)"; status=1; }

expected=$(for d in /dev/ttyUSB* /dev/ttyACM* /dev/ttyS* /dev/serial/by-id/*; do
  if [[ -e $d ]]; then echo "$d"; fi; done | sort)
got=$(complete_word '' | sort)
[[ $got == "$expected" ]] || { echo "devices: got [$got], expected [$expected]"; status=1; }

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
touch "$folder/reader-link"
[[ $(complete_word "$folder/rea") == "$folder/reader-link" ]] ||
  { echo "other paths do not complete"; status=1; }

COMP_WORDS=(tagomat /dev/ttyS0 "")
COMP_CWORD=2
_tagomat
((${#COMPREPLY[@]} == 0)) || { echo "a second argument was completed"; status=1; }
exit $status
