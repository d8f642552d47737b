#!/usr/bin/env bash
# A machine without GoogleTest: the configure step still succeeds, says that
# the unit and end-to-end tests are not built, and leaves them out; asking for
# the tests with APPGEN_BUILD_TESTS=ON then fails the configure. GoogleTest is
# hidden from CMake rather than removed from the machine.
set -u
source_dir=$1 cmake=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/appgen-nogtest.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! "$cmake" -S "$source_dir" -B "$tmp/auto" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE >"$tmp/auto.log" 2>&1; then
  fail "the configure without GoogleTest failed:"
  tail -n 20 "$tmp/auto.log"
else
  grep -q 'GoogleTest not found' "$tmp/auto.log" || fail "the configure output does not say that GoogleTest is missing"
  "$cmake" --build "$tmp/auto" --target help >"$tmp/targets" 2>&1
  grep -q 'appgen$\|appgen:' "$tmp/targets" || fail "no appgen target without GoogleTest"
  grep -q 'appgen_tests\|appgen_e2e' "$tmp/targets" && fail "GoogleTest test targets without GoogleTest"
fi

if "$cmake" -S "$source_dir" -B "$tmp/on" -DAPPGEN_BUILD_TESTS=ON \
     -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE >"$tmp/on.log" 2>&1; then
  fail "APPGEN_BUILD_TESTS=ON configured without GoogleTest"
fi

[ $failures -eq 0 ] && echo "ok: the program configures without GoogleTest"
exit $((failures > 0))
