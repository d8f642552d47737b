#!/usr/bin/env bash
# An SSH session as deploy/ sets it up, in a throwaway world (see world.sh),
# with appgen's idle timeout shortened to a few seconds and sshd's own
# settings as they are:
# - while appgen runs, its terminal is closed to other users' messages
#   (mode 0600, as after mesg n), though sshd made it writable by group tty;
# - a client that is stopped (SIGSTOP) does not outlive its session for
#   long: once appgen has ended at its idle timeout, sshd's processes for
#   the connection end within 50 s (the keepalive's unanswered probes),
#   and nothing of it is left;
# - SSH sessions at once are bounded (the account's shell's places, two
#   here): past them a new one is told to try later, and once a session
#   ends its place is free again;
# - a group's own forms, installed and named as README says, start sessions.
set -u
source_dir=$1 appgen=$2 tmp=$3
test_name=session_test
. "$(dirname "$0")/world.sh"
make_world "$source_dir" "$appgen" "$tmp"
grep -qx -- "--idle-timeout 300" /etc/appgen/options || fail "no --idle-timeout 300 in the options file"
shell=/usr/local/lib/appgen/appgen-shell
grep -qx 'ssh_places=200' "$shell" || fail "no ssh_places=200 in the account's shell"
sed -i 's/^ssh_places=200$/ssh_places=2/' "$shell"
start_sshd "$tmp" 22
clients=()
trap 'kill "$sshd_pid" 2>/dev/null; for c in "${clients[@]}"; do kill -CONT "$c"; kill "$c"; done 2>/dev/null' EXIT

# The client's keys never come (a pipe this script holds open); -tt asks for
# a terminal. Its output goes to $tmp/NAME.out; waits for appgen's first screen.
mkfifo "$tmp/keys"
exec 3<>"$tmp/keys"
connect() {
  "${ssh_client[@]}" -tt -p 22 apply@127.0.0.1 <"$tmp/keys" >"$tmp/$1.out" 2>&1 &
  client=$!
  clients+=("$client")
  for _ in $(seq 100); do
    grep -qF $'\e[2J' "$tmp/$1.out" 2>/dev/null && return 0
    kill -0 "$client" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Two places: two sessions, the third told to wait, a place freed, a fourth in.
connect first || fail "the first session got no appgen: $(cat -v "$tmp/first.out")"
first=$client
connect second || fail "the second session got no appgen: $(cat -v "$tmp/second.out")"
connect third && fail "a third session got appgen with two places"
grep -q 'places are taken' "$tmp/third.out" || fail "the third session was not told the places are taken: $(cat -v "$tmp/third.out")"
kill "$first"
for _ in $(seq 100); do [ "$(pgrep -c -f "^$appgen")" = 1 ] && break; sleep 0.1; done
connect fourth || fail "no session got the place the first left: $(cat -v "$tmp/fourth.out")"
for c in "${clients[@]}"; do kill "$c" 2>/dev/null; done
for _ in $(seq 100); do pgrep -f "^$appgen" >/dev/null || break; sleep 0.1; done
pgrep -f "^$appgen" >/dev/null && fail "appgen still runs after its clients went"

# The places' folder missing (the shell updated, make-apply-account not run
# again): the session ends at once, saying what to run.
mv /var/lib/appgen/ssh-places "$tmp/places-aside"
connect missing && fail "a session got appgen without the places' folder"
grep -q 'ssh-places is missing (run deploy/account/make-apply-account again); no session' "$tmp/missing.out" ||
  fail "the session without the places' folder was not told what is wrong: $(cat -v "$tmp/missing.out")"
mv "$tmp/places-aside" /var/lib/appgen/ssh-places

# A group's own forms installed as README says (checked, copied where apply
# may read and not write, named in the options file): sessions start with
# them, the checked copy readable by apply; a pack apply cannot read starts none.
cp -r "$source_dir/examples/night-owls" "$tmp/mypack"
"$appgen" --check-forms "$tmp/mypack" >"$tmp/check.out" 2>&1 || fail "the example pack is not sound: $(cat "$tmp/check.out")"
cp -r "$tmp/mypack" /etc/appgen/forms
chown -R root:root /etc/appgen/forms && chmod -R u=rwX,go=rX /etc/appgen/forms
[ -f /etc/appgen/forms/forms.checked ] || fail "the installed pack has no checked copy"
setpriv --reuid=apply --regid=apply --clear-groups test -r /etc/appgen/forms/forms.checked ||
  fail "apply cannot read the installed pack's checked copy"
echo "--forms /etc/appgen/forms" >>/etc/appgen/options
connect pack || fail "a session with the group's forms got no appgen: $(cat -v "$tmp/pack.out")"
kill "$client"
chmod 0600 /etc/appgen/forms/forms.toml
connect unreadable && fail "a session got appgen with a manifest apply cannot read"
chmod 0644 /etc/appgen/forms/forms.toml
sed -i '/^--forms /d' /etc/appgen/options
for _ in $(seq 100); do pgrep -f "^$appgen" >/dev/null || break; sleep 0.1; done

idle=3
sed -i "s/^--idle-timeout 300\$/--idle-timeout $idle/" /etc/appgen/options
connect stopped || { cat "$tmp/sshd.log"; fail "ssh apply@ got no appgen: $(cat -v "$tmp/stopped.out")"; }

# The terminal: sshd gives it to the account, writable by group tty; appgen
# closes it to everyone else.
program=$(pgrep -f "^$appgen" | head -1)
[ -n "$program" ] || fail "no appgen running for the session"
terminal=$(readlink "/proc/$program/fd/0")
mode=$(stat -c %a "$terminal")
[ "$mode" = 600 ] || fail "the session's terminal $terminal is mode $mode while appgen runs, not 600"

# The client stops; appgen ends at its idle timeout; then sshd's processes
# for the connection (the listener's children) must go too.
kill -STOP "$client"
stopped=$SECONDS
ended=''
while [ $((SECONDS - stopped)) -lt 100 ]; do
  if [ -z "$ended" ] && ! kill -0 "$program" 2>/dev/null; then ended=$((SECONDS - stopped)); fi
  [ -z "$(pgrep -P "$sshd_pid")" ] && break
  sleep 0.5
done
gone=$((SECONDS - stopped))
left=$(pgrep -P "$sshd_pid" | tr '\n' ' ')
[ -n "$ended" ] || fail "appgen still runs $gone s after its client stopped"
[ -z "$left" ] && [ $((gone - ended)) -le 50 ] ||
  fail "sshd's processes of a stopped client (${left:-gone by now}) were there $((gone - ended)) s after appgen ended ($ended s after the client stopped)"
echo "session_test: passed (two places held, a third refused; terminal 600 during the session; client stopped: appgen ended after $ended s, sshd's processes after $gone s)"
