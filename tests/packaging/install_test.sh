#!/usr/bin/env bash
# `cmake --install` into a scratch prefix puts the program in bin, its man
# page (compressed) in share/man/man1 and its copyright and changelog in
# share/doc/appgen, and nothing else in bin.
set -u
build=$1 version=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/appgen-install.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
fail() { echo "install_test: $*"; exit 1; }

cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; fail "cmake --install failed"; }

[ -x "$tmp/prefix/bin/appgen" ] || fail "bin/appgen is missing"
got=$("$tmp/prefix/bin/appgen" --version </dev/null) || fail "installed appgen --version failed"
[ "$got" = "appgen $version" ] || fail "installed appgen --version printed '$got'"

man_page="$tmp/prefix/share/man/man1/appgen.1.gz"
[ -f "$man_page" ] || fail "share/man/man1/appgen.1.gz is missing"
gzip -dc "$man_page" | head -n1 | grep -q '^\.TH APPGEN 1 ' || fail "share/man/man1/appgen.1.gz is not the man page"
for doc in copyright changelog.gz; do
  [ -f "$tmp/prefix/share/doc/appgen/$doc" ] || fail "share/doc/appgen/$doc is missing"
done

others=$(ls "$tmp/prefix/bin" | grep -vx appgen)
[ -z "$others" ] || fail "bin holds more than the program: $others"
echo "install_test: passed"
