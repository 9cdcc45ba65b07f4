#!/usr/bin/env bash
# The bash completion offers the options before the path and their values,
# the serial devices for the path, other paths when no device fits, and
# nothing once the path has begun.
set -uo pipefail
source "$1"

complete_words() {  # the words after the program's name, the last one being completed
  COMP_WORDS=(tagomat "$@")
  COMP_CWORD=$#
  _tagomat
  printf '%s\n' "${COMPREPLY[@]}"
}

status=0
check() {  # what, got, expected
  [[ $2 == "$3" ]] || { echo "$1: got [$2], expected [$3]"; status=1; }
}

check "--v" "$(complete_words --v)" "--version"
check "options" "$(complete_words - | sort | tr '\n' ' ')" \
  "--bell --exec --gap --help --log --log-format --no-picture --raw --version -h "
check "options after an option" "$(complete_words --bell --no | tr '\n' ' ')" "--no-picture "
check "log formats" "$(complete_words --log-format '' | tr '\n' ' ')" "tsv json "
check "a gap is not completed" "$(complete_words --gap '')" ""

expected=$(for d in /dev/ttyUSB* /dev/ttyACM* /dev/ttyS* /dev/serial/by-id/*; do
  if [[ -e $d ]]; then echo "$d"; fi; done | sort)
check "devices" "$(complete_words '' | sort)" "$expected"
check "devices after options" "$(complete_words --log out.tsv --bell '' | sort)" "$expected"
check "devices after --" "$(complete_words --raw -- '' | sort)" "$expected"

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
touch "$folder/reader-link" "$folder/cards.tsv"
check "other paths" "$(complete_words "$folder/rea")" "$folder/reader-link"
check "the log's file" "$(complete_words --log "$folder/car")" "$folder/cards.tsv"

check "a second argument" "$(complete_words /dev/ttyS0 '')" ""
check "after the path, options" "$(complete_words --bell /dev/ttyS0 --)" ""
check "a second argument after --" "$(complete_words -- /dev/ttyS0 '')" ""
exit $status
