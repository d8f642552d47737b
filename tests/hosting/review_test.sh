#!/usr/bin/env bash
# The staff's decisions in the spool deploy/ makes, in a throwaway world (see
# world.sh): a member of the staff group decides through appgen --review; the
# applicant account can neither append to the decisions file nor have appgen
# take a decisions directory of its own making for the staff's.
set -u
source_dir=$1 appgen=$2 tmp=$3
test_name=review_test
. "$(dirname "$0")/world.sh"
make_world "$source_dir" "$appgen" "$tmp"
spool=/var/spool/appgen
stat=$(stat -c '%U %G %a' "$spool/decisions")
[ "$stat" = "root appgen-staff 2770" ] || fail "the decisions directory is '$stat'"

useradd --no-create-home --home-dir / --shell /bin/sh -G appgen-staff staffer || fail "cannot add a staff member"
install -o apply -g appgen-staff -m 0040 "$source_dir/tests/golden/FULL.ART" "$spool/ZED.ART"
as_staff() { setpriv --reuid=staffer --regid=staffer --init-groups "$@"; }
as_apply() { setpriv --reuid=apply --regid=apply --init-groups "$@"; }

out=$(printf 'accept 1 welcome\nquit\n' | as_staff "$appgen" --review "$spool" --plain 2>&1)
grep -q 'ZED.ART accepted.' <<<"$out" || fail "the staff member could not decide: $out"
grep -qP '^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\tZED.ART\taccepted\tstaffer\twelcome$' "$spool/decisions/decisions.log" ||
  fail "the decision is not in the file: $(cat -A "$spool/decisions/decisions.log")"

# The applicant account: no line of its own in the file, and no file of its own in the directory.
as_apply sh -c "printf 'forged\n' >> $spool/decisions/decisions.log" 2>/dev/null &&
  fail "the applicant account appended to the decisions file"
as_apply sh -c "printf 'forged\n' > $spool/decisions/other.log" 2>/dev/null &&
  fail "the applicant account wrote in the decisions directory"
grep -q forged "$spool/decisions/decisions.log" && fail "a forged line got in"

# It owns the spool, so it can move the staff's directory away and make its
# own: appgen refuses that one, and says why.
as_apply sh -c "mv $spool/decisions $spool/old && mkdir $spool/decisions &&
  printf 'time\tfile\tdecision\tstaff\tnote\n2027-01-01T00:00:00Z\tZED.ART\tdeclined\tboss\tforged\n' > $spool/decisions/decisions.log" ||
  fail "the setup of a forged directory failed"
out=$(printf 'list\nquit\n' | as_staff "$appgen" --review "$spool" --plain 2>&1)
status=$?
[ $status = 2 ] || fail "a forged decisions directory was taken (exit $status): $out"
grep -q 'belongs to the account that delivers applications' <<<"$out" || fail "no reason given: $out"
echo "review_test: passed"
