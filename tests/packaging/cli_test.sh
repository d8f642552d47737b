#!/usr/bin/env bash
# The command line: --help/-h, --version and unknown arguments, their exit
# codes and streams; --help on a terminal leaves its modes alone and sends no
# escape sequences.
set -u
appgen=$1 version=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/appgen-cli.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# arguments | exit code | stdout must hold (grep -F, empty: stdout empty) | stderr must hold (empty: stderr empty)
cases=(
  "--help|0|Usage: appgen|"
  "-h|0|Usage: appgen|"
  "--version|0|appgen $version|"
  "--bogus|2||'--bogus'"
  "--bogus|2||--help"
  "-x|2||'-x'"
  "help|2||'help'"
  "--door-connect 5000|2||--door-connect needs --door"
  "--door x --door-connect 0|2||--door-connect takes PORT or HOST:PORT, not '0'"
  "--door x --door-connect ::1:80|2||--door-connect takes PORT or HOST:PORT"
  "--door x --door-connect :80|2||--door-connect takes PORT or HOST:PORT"
  "--plain --full-screen|2||--plain and --full-screen cannot go together"
  "--plain=yes|2||takes no value"
  "--show a --list b|2||--show and --list cannot go together"
  "--sendmail /bin/true|2||--sendmail needs --mail ADDRESS"
  "--list d --spool s|2||--spool does not go with --list"
  "--mail-timeout 601|2||--mail-timeout takes seconds from 1 to 600, not '601'"
  "--door x --door-connect [::1]:0|2||--door-connect takes PORT or HOST:PORT, not '[::1]:0'"
)
for case in "${cases[@]}"; do
  IFS='|' read -r args want_rc want_out want_err <<<"$case"
  "$appgen" $args </dev/null >"$tmp/out" 2>"$tmp/err"
  rc=$?
  [ $rc -eq "$want_rc" ] || fail "appgen $args: exit $rc, expected $want_rc"
  if [ -n "$want_out" ]; then
    grep -qF -- "$want_out" "$tmp/out" || fail "appgen $args: stdout lacks '$want_out'"
  else
    [ -s "$tmp/out" ] && fail "appgen $args: stdout not empty: $(head -c 200 "$tmp/out")"
  fi
  if [ -n "$want_err" ]; then
    grep -qF -- "$want_err" "$tmp/err" || fail "appgen $args: stderr lacks '$want_err': $(cat "$tmp/err")"
    [ "$(wc -l <"$tmp/err")" -eq 1 ] || fail "appgen $args: stderr is not one line"
  else
    [ -s "$tmp/err" ] && fail "appgen $args: stderr not empty: $(cat "$tmp/err")"
  fi
  grep -q $'\e' "$tmp/out" "$tmp/err" && fail "appgen $args: escape sequence in the output"
done

# Arguments with control bytes: shown escaped on stderr, so that a bad argument
# cannot set the terminal's title or move its cursor.
# check_escaped EXPECTED-STDERR-LINE ARGUMENT...
check_escaped() {
  local want=$1; shift
  local shown; shown=$(printf '%q ' "$@")
  "$appgen" "$@" </dev/null >"$tmp/out" 2>"$tmp/err"
  local rc=$?
  [ $rc -eq 2 ] || fail "appgen $shown: exit $rc, expected 2"
  [ -s "$tmp/out" ] && fail "appgen $shown: stdout not empty"
  [ "$(cat "$tmp/err")" = "$want" ] ||
    fail "appgen $shown: stderr is $(printf '%q' "$(cat "$tmp/err")"), expected $(printf '%q' "$want")"
}
check_escaped "appgen: unknown argument '\\x1B]0;x\\x07'; see 'appgen --help'" $'\e]0;x\a'
check_escaped "appgen: --charset takes cp437 or utf8, not '\\x1B[2J\\x9B'; see 'appgen --help'" \
  --charset $'\e[2J\x9b'
check_escaped "appgen: --idle-timeout takes seconds from 1 to 86400, not '9\\x0D'; see 'appgen --help'" \
  --idle-timeout $'9\r'
check_escaped "appgen: unknown argument 'a\\\\b'; see 'appgen --help'" 'a\b'
check_escaped "appgen: --baud takes bits a second from 110 to 921600, not '2400baud'; see 'appgen --help'" \
  --baud 2400baud
check_escaped "appgen: --baud takes bits a second from 110 to 921600, not '0'; see 'appgen --help'" --baud 0
check_escaped "appgen: --spool-per-hour takes a number from 0 to 1000000, not '-1'; see 'appgen --help'" \
  --spool-per-hour -1
check_escaped "appgen: --spool-min-free takes a number from 0 to 1073741824, not '1G'; see 'appgen --help'" \
  --spool-min-free 1G

# Output that cannot be written (a full disk) is an error, exit 1.
if [ -w /dev/full ]; then
  for option in --help --version; do
    "$appgen" $option </dev/null >/dev/full 2>"$tmp/err"
    rc=$?
    [ $rc -eq 1 ] || fail "appgen $option >/dev/full: exit $rc, expected 1"
  done
  # The staff's views say why, in one line.
  mkdir "$tmp/spool"
  for format in text csv; do
    "$appgen" --list "$tmp/spool" --format $format </dev/null >/dev/full 2>"$tmp/err"
    rc=$?
    [ $rc -eq 1 ] || fail "appgen --list --format $format >/dev/full: exit $rc, expected 1"
    [ "$(cat "$tmp/err")" = "appgen: cannot write the output: no space left" ] ||
      fail "appgen --list --format $format >/dev/full: stderr is '$(cat "$tmp/err")'"
  done
else
  echo "note: no /dev/full: the full-disk check was not run"
fi

# A reader that closed the pipe before anything was written: told, exit 1, no
# death by SIGPIPE.
python3 - "$appgen" "$tmp/spool" <<'PY' || fail "--list into a closed pipe: $(cat "$tmp/err" 2>/dev/null)"
import os, subprocess, sys
r, w = os.pipe()
os.close(r)
run = subprocess.run([sys.argv[1], "--list", sys.argv[2]], stdout=w, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
err = run.stderr.decode()
sys.exit(0 if run.returncode == 1 and err == "appgen: cannot write the output: the reader closed it\n" else
         print("exit", run.returncode, repr(err)) or 1)
PY

# NO_COLOR: the staff's review console on a terminal draws without a colour.
if command -v script >/dev/null; then
  out=$(printf q | NO_COLOR=1 TERM=xterm-256color timeout 10 script -qec "'$appgen' --review '$tmp/spool'" /dev/null 2>&1)
  grep -qF 'Applications, newest first' <<<"$out" || fail "--review on a terminal drew no list: $(head -c 300 <<<"$out" | cat -v)"
  grep -qP '\e\[[0-9;]*(3|4|9|10)[0-9](;[0-9;]*)?m|\e\[[0-9;]*[34]8;' <<<"$out" &&
    fail "--review with NO_COLOR sent a colour: $(grep -oP '\e\[[0-9;]*m' <<<"$out" | sort -u | cat -v | tr '\n' ' ')"
fi

"$appgen" --version | cmp -s - <(printf 'appgen %s\n' "$version") ||
  fail "--version does not print exactly 'appgen $version'"
cmp -s <("$appgen" --help) <("$appgen" -h) || fail "-h and --help print different text"

# On a terminal (a pty made by script(1)): the modes before and after --help
# must match, and the output must hold no escape sequence.
if command -v script >/dev/null; then
  quoted=$(printf '%q' "$appgen")
  script -qec "stty -g >$tmp/before; $quoted --help >$tmp/help; echo \$? >$tmp/rc; stty -g >$tmp/after" \
    /dev/null </dev/null >/dev/null 2>&1
  if [ -s "$tmp/before" ] && [ -s "$tmp/after" ]; then
    [ "$(cat "$tmp/rc")" = 0 ] || fail "--help on a terminal: exit $(cat "$tmp/rc")"
    cmp -s "$tmp/before" "$tmp/after" ||
      fail "--help changed the terminal modes: $(cat "$tmp/before") -> $(cat "$tmp/after")"
    grep -q $'\e' "$tmp/help" && fail "--help on a terminal sent an escape sequence"
    grep -qF "Usage: appgen" "$tmp/help" || fail "--help on a terminal printed no usage"
  else
    fail "script(1) could not run --help on a pty"
  fi
  # Whatever reaches the pty itself (stdout left on the terminal).
  script -qec "$quoted --help" /dev/null </dev/null >"$tmp/pty" 2>&1
  grep -q $'\e' "$tmp/pty" && fail "--help wrote an escape sequence to the terminal"
  grep -qF "Usage: appgen" "$tmp/pty" || fail "--help printed no usage on the terminal"
else
  echo "note: script(1) is missing (bsdutils): the terminal-mode check was not run"
fi

if [ $failures -ne 0 ]; then
  echo "cli_test: $failures failed"
  exit 1
fi
echo "cli_test: passed"
