#!/usr/bin/env bash
# The man page must format without a single warning, under groff and under
# mandoc's lint, whichever of them is installed (exit 77 when neither is).
set -u
page=$1
[ -f "$page" ] || { echo "man_lint: no man page at $page"; exit 1; }

ran=0 failed=0
if command -v groff >/dev/null; then
  ran=1
  out=$(groff -man -Tutf8 -ww -z "$page" 2>&1); rc=$?
  if [ $rc -ne 0 ] || [ -n "$out" ]; then
    echo "man_lint: groff -man -Tutf8 -ww -z (exit $rc):"; echo "$out"; failed=1
  else
    echo "man_lint: groff: clean"
  fi
fi
if command -v mandoc >/dev/null; then
  ran=1
  out=$(mandoc -Tlint "$page" 2>&1); rc=$?
  if [ $rc -ne 0 ] || [ -n "$out" ]; then
    echo "man_lint: mandoc -Tlint (exit $rc):"; echo "$out"; failed=1
  else
    echo "man_lint: mandoc: clean"
  fi
fi
if [ $ran -eq 0 ]; then
  echo "man_lint: skipped: neither groff nor mandoc is installed (apt-get install groff-base or mandoc)"
  exit 77
fi
exit $failed
