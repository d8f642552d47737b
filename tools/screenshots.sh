#!/usr/bin/env bash
# Makes the README's screenshots from the real program in a real terminal:
# xterm (80x25 cells of the Terminus 12x24 bitmap font, 24-bit colour, black
# background) on a private Xvfb display, keys typed with xdotool, the window
# captured with ImageMagick.
#
#   tools/screenshots.sh [path/to/appgen]
#
# Writes doc/screenshots/title.png, menu.png (Coder lit), form.png (the
# coder form with a few answers typed) and show.png (appgen --show of the
# coder application that the same run then finishes and writes). Without an
# argument the program is built in build-screenshots/. Run it again after the
# art changes.
#
# The font is a bitmap one because its block characters fill the cell: with a
# scalable font such as DejaVu Sans Mono, xterm leaves a hairline between the
# rows of the block-character art. SCREENSHOT_FONT sets other xterm font
# options, e.g. SCREENSHOT_FONT='-fn 10x20' (xfonts-base) or
# SCREENSHOT_FONT='-fa DejaVu\ Sans\ Mono -fs 14' (fonts-dejavu-core).
#
# Debian packages: xvfb xterm xdotool imagemagick xfonts-terminus (and cmake,
# g++ to build). Missing ones are installed with apt-get when run as root;
# otherwise the script names them and stops.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out_dir="$root/doc/screenshots"

# --- the tools ------------------------------------------------------------
declare -A package_of=(
  [Xvfb]=xvfb [xterm]=xterm [xdotool]=xdotool [import]=imagemagick [identify]=imagemagick
)
missing=()
for tool in "${!package_of[@]}"; do
  command -v "$tool" >/dev/null || missing+=("${package_of[$tool]}")
done
default_font='-fn -xos4-terminus-medium-r-normal--24-240-72-72-c-120-iso10646-1'
if [ -z "${SCREENSHOT_FONT:-}" ] && ! [ -e /usr/share/fonts/X11/misc/ter-u24n_unicode.pcf.gz ]; then
  missing+=(xfonts-terminus)
fi
if [ ${#missing[@]} -gt 0 ]; then
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "screenshots: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "screenshots: needs the Debian packages: ${missing[*]}" >&2
    echo "screenshots: run: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi
# ImageMagick's own import, not some other program of that name.
import -version 2>/dev/null | grep -q ImageMagick ||
  { echo "screenshots: 'import' is not ImageMagick's (apt-get install imagemagick)" >&2; exit 1; }

# --- the program ----------------------------------------------------------
if [ $# -ge 1 ]; then
  appgen=$(realpath "$1")
else
  echo "screenshots: building appgen in build-screenshots/"
  cmake -S "$root" -B "$root/build-screenshots" -DCMAKE_BUILD_TYPE=Release -DAPPGEN_BUILD_TESTS=OFF >/dev/null
  cmake --build "$root/build-screenshots" --target appgen -j >/dev/null
  appgen="$root/build-screenshots/appgen"
fi
[ -x "$appgen" ] || { echo "screenshots: no program at $appgen" >&2; exit 1; }

# --- a display and a terminal ----------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/appgen-shots.XXXXXX")
xvfb_pid="" xterm_pid=""
cleanup() {
  [ -n "$xterm_pid" ] && kill "$xterm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "screenshots: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

# The program runs in a scratch directory, so no application file lands in the tree.
cd "$work"
read -a font_args <<<"${SCREENSHOT_FONT:-$default_font}"

# Starts xterm running appgen with the given arguments; sets $window.
start_xterm() {
  LC_ALL=C.UTF-8 xterm -u8 "${font_args[@]}" -geometry 80x25+0+0 \
    -bg black -fg '#aaaaaa' -cr '#aaaaaa' +sb -b 0 -bw 0 -title appgen \
    -xrm 'XTerm*cursorBlink: false' -xrm 'XTerm*allowWindowOps: false' \
    -e env COLORTERM=truecolor "$appgen" "$@" 2>"$work/xterm.log" &
  xterm_pid=$!
  window=$(timeout 15 xdotool search --sync --onlyvisible --name '^appgen$' | head -n1) || true
  if [ -z "$window" ]; then
    cat "$work/xterm.log" >&2
    echo "screenshots: the xterm window did not appear" >&2
    exit 1
  fi
  xdotool mousemove --window "$window" 100 100
  xdotool windowfocus --sync "$window"
}
# Waits (up to 10 s) for the program, and so xterm, to end.
wait_xterm() {
  for _ in $(seq 100); do kill -0 "$xterm_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$xterm_pid" 2>/dev/null; then
    echo "screenshots: appgen did not end" >&2
    exit 1
  fi
  xterm_pid=""
}

keys() { xdotool key --delay 80 "$@"; sleep 0.6; }
type_answer() { xdotool type --delay 40 -- "$1"; xdotool key Return; sleep 0.2; }
shot() {
  import -window "$window" "$work/$1"
  echo "screenshots: $1 ($(identify -format '%wx%h' "$work/$1"))"
}

start_xterm
sleep 1.5            # the title is drawn and its prompt is on the move
shot title.png

keys space           # on to the menu
keys Down            # light Coder
shot menu.png

keys Return          # the coder form
sleep 0.5
for answer in "Pixel Ghost" "17" "none yet" "Sam" "14400"; do type_answer "$answer"; done
sleep 0.6
shot form.png

# The rest of the coder form, in field order, then the file PIXEL.COD.
for answer in "USR Sportster 14.4" "555-0142" "C, asm" "8" "asm, yes" "4 yrs" \
  "effects" \
  "I wrote a MOD player in asm and a" "fire effect in 256 bytes. I would" \
  "love to code the intro for your" "next art pack." \
  "Byte Bandits (dead)" "none" "Moth @ Acid Rain BBS" "Zed @ The Underground" \
  "Cold Fusion, 2nd at Spring Party" "a 4k intro in text mode" "a VGA font editor" \
  "a MOD player in asm" "plasma, fire, tunnel effects" "source on request" \
  "thanks for reading!"; do
  type_answer "$answer"
done
sleep 0.5
keys P               # "Kick a Key": the key is the name's first letter
xdotool type --delay 80 IXEL
keys Return          # the file is written; the menu is back
keys Up Return       # Quit, the credits, the end
wait_xterm
[ -s "$work/PIXEL.COD" ] || { echo "screenshots: the run wrote no PIXEL.COD" >&2; exit 1; }

start_xterm --show PIXEL.COD
sleep 1
shot show.png
xdotool key space    # --show ends at a key
wait_xterm

mkdir -p "$out_dir"
cp "$work/title.png" "$work/menu.png" "$work/form.png" "$work/show.png" "$out_dir/"
echo "screenshots: wrote $out_dir/title.png, menu.png, form.png, show.png"
