#!/usr/bin/env bash
# Makes the README's pictures of what a BBS caller sees: the bytes the program
# sends a code page 437 client (the ANSI-BBS profile) for the title and the
# coder form, drawn by ansilove, the art scene's own ANSI renderer (the VGA
# 8x16 font, 80 columns, iCE colours off).
#
#   tools/bbs_screenshots.sh [path/to/build]
#
# Writes doc/screenshots/bbs-title.png and bbs-form.png. The screens are the
# golden ones of the tests (tests/golden/title.screen, form-coder.screen);
# appgen_bbsframe turns each into the frame the renderer sends. Without an
# argument it is built in build-screenshots/.
#
# Debian packages: ansilove (and cmake, g++ to build). A missing one is
# installed with apt-get when run as root; otherwise the script names it and stops.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out_dir="$root/doc/screenshots"

if ! command -v ansilove >/dev/null; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "bbs_screenshots: installing ansilove"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends ansilove >/dev/null
  else
    echo "bbs_screenshots: needs the Debian package ansilove: sudo apt-get install ansilove" >&2
    exit 1
  fi
fi

build=${1:-$root/build-screenshots}
if [ $# -lt 1 ]; then
  echo "bbs_screenshots: building appgen_bbsframe in build-screenshots/"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DAPPGEN_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target appgen_bbsframe -j >/dev/null
frame="$build/appgen_bbsframe"
[ -x "$frame" ] || { echo "bbs_screenshots: no appgen_bbsframe in $build" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/appgen-bbs-shots.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$out_dir"
for pair in title:title form:form-coder; do
  name=${pair%%:*} screen=${pair#*:}
  "$frame" "$root/tests/golden/$screen.screen" >"$work/$name.ans"
  ansilove -q "$work/$name.ans" -o "$work/$name.png" >/dev/null
  cp "$work/$name.png" "$out_dir/bbs-$name.png"
  echo "bbs_screenshots: doc/screenshots/bbs-$name.png from $(wc -c <"$work/$name.ans") bytes of code page 437 ANSI"
done
