#!/usr/bin/env bash
# Makes the README's pictures of what a BBS caller sees: the bytes the real
# program sends a code page 437 client (appgen --charset cp437, the ANSI-BBS
# profile) at the title and in the coder form, drawn by ansilove, the art
# scene's own ANSI renderer (the VGA 8x16 font, 80 columns, iCE colours off).
#
#   tools/bbs_screenshots.sh [path/to/appgen]
#
# Writes doc/screenshots/bbs-title.png and bbs-form.png. The program runs on an
# 80x25 pseudo-terminal made by script(1), with TERM=ansi; its output is
# captured from the start: once the title is on the move, and again after the
# coder form has the same five answers as the xterm screenshot. Without an
# argument the program is built in build-screenshots/.
#
# ansilove draws a file, not a terminal: it takes neither BS nor a CR without
# a line feed as a cursor move, both of which every ANSI-BBS client obeys. The
# capture is handed to it with those two spelt as the moves they are (CSI D,
# and CSI 80D back to column 1); every other byte is as the program sent it.
#
# Debian packages: ansilove and bsdutils (script), perl (and cmake, g++ to
# build). A missing ansilove is installed with apt-get when run as root;
# otherwise the script names it and stops.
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
for tool in script perl; do
  command -v "$tool" >/dev/null || { echo "bbs_screenshots: needs $tool" >&2; exit 1; }
done

if [ $# -ge 1 ]; then
  appgen=$(realpath "$1")
else
  echo "bbs_screenshots: building appgen in build-screenshots/"
  cmake -S "$root" -B "$root/build-screenshots" -DCMAKE_BUILD_TYPE=Release -DAPPGEN_BUILD_TESTS=OFF >/dev/null
  cmake --build "$root/build-screenshots" --target appgen -j >/dev/null
  appgen="$root/build-screenshots/appgen"
fi
[ -x "$appgen" ] || { echo "bbs_screenshots: no program at $appgen" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/appgen-bbs-shots.XXXXXX")
session_pid=""
cleanup() {
  # While script(1) still runs, the shell it started (appgen, which that
  # shell became) is ours to end.
  if [ -n "$session_pid" ] && kill -0 "$session_pid" 2>/dev/null && [ -s "$work/pid" ]; then
    kill "$(cat "$work/pid")" 2>/dev/null || true
  fi
  exec 3>&- 2>/dev/null || true
  if [ -n "$session_pid" ]; then wait "$session_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The program runs in the scratch directory, keys come through a FIFO, and
# script(1) copies everything it writes to capture.bin as it comes (-f).
cd "$work"
mkfifo keys
quoted=$(printf '%q' "$appgen")
script -qfec "stty rows 25 cols 80; echo \$\$ >pid; TERM=ansi exec $quoted --charset cp437" /dev/null \
  <keys >capture.bin 2>/dev/null &
session_pid=$!
exec 3>keys
send() { printf '%b' "$1" >&3; sleep "${2:-0.3}"; }

# A copy of the capture so far, for ansilove.
snapshot() {
  perl -0777 -pe 's/\x08/\e[D/g; s/\r(?!\n)/\e[80D/g' capture.bin >"$1.ans"
  ansilove -q "$1.ans" -o "$1.png" >/dev/null
  mkdir -p "$out_dir"
  cp "$1.png" "$out_dir/bbs-$1.png"
  echo "bbs_screenshots: doc/screenshots/bbs-$1.png from $(wc -c <capture.bin) bytes of code page 437 ANSI"
}

sleep 1.5                 # the title is drawn and its prompt is on the move
snapshot title
send ' ' 0.6              # on to the menu
send '\e[B' 0.6           # light Coder
send '\r' 0.8             # the coder form
for answer in "Pixel Ghost" "17" "none yet" "Sam" "14400"; do send "$answer\\r"; done
sleep 0.5
snapshot form
send '\003' 0.5           # Ctrl-C leaves
