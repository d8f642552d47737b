#!/usr/bin/env bash
# The mail hand-off in the spool deploy/ makes, in a throwaway world (see
# world.sh): set-group-ID 2770, applications readable by the staff group
# alone (0040). As the applicant account, a delivery hands its application
# over at once; one whose hand-off failed stays queued, is named by
# --mail-pending (exit 1) and is handed over by the next run, once.
set -u
source_dir=$1 appgen=$2 tmp=$3
test_name=mail_test
. "$(dirname "$0")/world.sh"
make_world "$source_dir" "$appgen" "$tmp"
spool=/var/spool/appgen
as_apply() { setpriv --reuid=apply --regid=apply --init-groups "$@"; }

mkdir -m 1777 "$tmp/outbox"
printf '#!/bin/sh\ncat > "%s/outbox/$$.$(date +%%s%%N)"\n' "$tmp" > "$tmp/sendmail"
printf '#!/bin/sh\ncat >/dev/null\necho "mail host down" >&2\nexit 75\n' > "$tmp/failing"
chmod 0755 "$tmp/sendmail" "$tmp/failing"

# The coder's form through the line mode: its answers, then the file's name.
apply_as() {
  local name=$1 sendmail=$2
  { printf '2\n'; for i in $(seq 0 26); do [ "$i" = 1 ] && echo 17 || echo "a$i"; done; printf '%s\n5\n' "$name"; } |
    as_apply "$appgen" --plain --spool "$spool" --mail staff@example.org --mail-from appgen@front1 \
      --sendmail "$sendmail" >"$tmp/out" 2>&1 || fail "the delivery of $name failed: $(cat "$tmp/out")"
  [ -e "$spool/$name.COD" ] || fail "$name.COD is not in the spool: $(tail -5 "$tmp/out")"
}
sent() { grep -l "application $1.COD from" "$tmp"/outbox/* 2>/dev/null | wc -l; }

apply_as NOW "$tmp/sendmail"
stat=$(stat -c '%U %G %a' "$spool/NOW.COD")
[ "$stat" = "apply appgen-staff 40" ] || fail "the application is '$stat'"
[ "$(sent NOW)" = 1 ] || fail "the application was not handed over at once: $(ls -la "$tmp/outbox")"

apply_as LATER "$tmp/failing"
[ "$(sent LATER)" = 0 ] || fail "a failed hand-off sent mail"
pending() {
  as_apply "$appgen" --mail-pending "$spool" --mail staff@example.org --mail-from appgen@front1 --sendmail "$1" \
    >"$tmp/pending.out" 2>&1
}
pending "$tmp/failing"
status=$?
[ $status = 1 ] || fail "--mail-pending with a failing sendmail exited $status: $(cat "$tmp/pending.out")"
grep -q 'LATER.COD: not handed off: sendmail exited with 75' "$tmp/pending.out" ||
  fail "--mail-pending did not name the pending application: $(cat "$tmp/pending.out")"
pending "$tmp/sendmail" || fail "--mail-pending failed: $(cat "$tmp/pending.out")"
[ -s "$tmp/pending.out" ] && fail "--mail-pending said: $(cat "$tmp/pending.out")"
pending "$tmp/sendmail" || fail "--mail-pending failed the second time: $(cat "$tmp/pending.out")"
[ "$(sent LATER)" = 1 ] || fail "LATER.COD was sent $(sent LATER) times"
[ "$(sent NOW)" = 1 ] || fail "NOW.COD was sent again"
[ -z "$(ls -A "$spool/outgoing")" ] || fail "left queued: $(ls -A "$spool/outgoing")"
echo "mail_test: passed"
