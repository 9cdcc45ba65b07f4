#!/usr/bin/env bash
# A man page renders without a single groff warning and has the usual sections.
set -euo pipefail
page=$1

warnings=$(groff -ww -man -z "$page" 2>&1)
if [[ -n $warnings ]]; then
  echo "groff warns about $page:"
  echo "$warnings"
  exit 1
fi

status=0
for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' FILES EXAMPLES 'SEE ALSO'; do
  if ! grep -qxF ".SH $section" "$page" && ! grep -qxF ".SH \"$section\"" "$page"; then
    echo "$page has no section $section"
    status=1
  fi
done
exit $status
