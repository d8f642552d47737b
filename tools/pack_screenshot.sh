#!/usr/bin/env bash
# Makes the README's picture of a second pack's form: the musician's form of
# the example pack examples/night-owls (iCE colours), with an applicant's
# answers typed, as the web page's terminal draws it. The real program runs
# with --forms on an 80x25 pseudo-terminal made by script(1) (TERM
# xterm-256color, 24-bit colour), keys come through a FIFO, and what it sends
# is captured; tools/pack_screenshot.mjs then draws the capture in xterm.js
# (deploy/web's) in Debian's Chromium, headless, and saves the terminal.
# Chromium runs in a network namespace of its own: it reaches nothing, not
# even 127.0.0.1, and loads only files on this machine.
#
#   tools/pack_screenshot.sh [path/to/appgen]
#
# Writes doc/screenshots/pack-form.png. Without an argument the program is
# built in build-screenshots/.
#
# Needs: chromium, nodejs, util-linux (script, unshare), the web page's and
# the web load test's npm packages (npm ci --prefix deploy/web; npm ci
# --prefix tests/load/web), and root or unprivileged user namespaces.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/doc/screenshots/pack-form.png"
pack="$root/examples/night-owls"

for need in /usr/bin/chromium:chromium /usr/bin/node:nodejs /usr/bin/script:util-linux /usr/bin/unshare:util-linux \
            "$root/deploy/web/node_modules/@xterm/xterm/lib/xterm.js:npm ci --prefix deploy/web" \
            "$root/tests/load/web/node_modules/puppeteer-core:npm ci --prefix tests/load/web"; do
  [ -e "${need%%:*}" ] || { echo "pack_screenshot: needs ${need#*:} (${need%%:*} is missing)" >&2; exit 1; }
done

if [ $# -ge 1 ]; then
  appgen=$(realpath "$1")
else
  echo "pack_screenshot: building appgen in build-screenshots/"
  cmake -S "$root" -B "$root/build-screenshots" -DCMAKE_BUILD_TYPE=Release -DAPPGEN_BUILD_TESTS=OFF >/dev/null
  cmake --build "$root/build-screenshots" --target appgen -j >/dev/null
  appgen="$root/build-screenshots/appgen"
fi
[ -x "$appgen" ] || { echo "pack_screenshot: no program at $appgen" >&2; exit 1; }
"$appgen" --check-forms "$pack" >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/appgen-pack-shot.XXXXXX")
session_pid=""
cleanup() {
  # While script(1) still runs, the program it started is ours to end.
  if [ -n "$session_pid" ] && kill -0 "$session_pid" 2>/dev/null && [ -s "$work/pid" ]; then
    kill "$(cat "$work/pid")" 2>/dev/null || true
  fi
  exec 3>&- 2>/dev/null || true
  if [ -n "$session_pid" ]; then wait "$session_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The program runs in the scratch directory (no application file lands in the tree).
cd "$work"
mkfifo keys
command=$(printf 'stty rows 25 cols 80; echo $$ >pid; TERM=xterm-256color COLORTERM=truecolor exec %q --forms %q' \
  "$appgen" "$pack")
script -qfec "$command" /dev/null <keys >capture.bin 2>/dev/null &
session_pid=$!
exec 3>keys
send() { printf '%b' "$1" >&3; sleep "${2:-0.3}"; }

sleep 1.2                 # the title
send ' ' 0.6              # on to the menu, Tracker musician lit
send '\r' 0.8             # the musician's form
for answer in "Moth" "19" "a tracker of 8 channels" "nightjar_blues.xm" "the Owls' board, file area 3" \
  "I track chiptunes and slow" "ambient XMs after midnight;"; do
  send "$answer\\r" 0.25
done
send "I would love to score your pack" 0.6   # the last field, not yet ended
cp capture.bin form.bin
send '\003' 0.5           # Ctrl-C leaves

if [ "$(id -u)" -eq 0 ]; then isolate=(unshare --net); else isolate=(unshare --net --map-root-user); fi
mkdir -p "$(dirname "$out")"
"${isolate[@]}" node "$root/tools/pack_screenshot.mjs" "$root" form.bin "$out"
