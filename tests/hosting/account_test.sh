#!/usr/bin/env bash
# The applicant account as deploy/ makes it, in a throwaway world (see
# world.sh): deploy/account/make-apply-account and deploy/ssh/install-ssh run
# there as a sysadmin would run them; then a local user's `su apply` and
# `login apply` must fail, the account's shell must run appgen and never a
# command, and an applicant must still get appgen over SSH without a
# password. Nothing outside the namespaces changes.
set -u
source_dir=$1 appgen=$2 tmp=$3
test_name=account_test
. "$(dirname "$0")/world.sh"
make_world "$source_dir" "$appgen" "$tmp"
"$tmp/deploy/account/make-apply-account" || fail "make-apply-account failed when run again"
"$tmp/deploy/ssh/install-ssh" || fail "install-ssh failed when run again"
[ "$(grep -c pam_succeed_if /etc/pam.d/sshd)" = 1 ] || fail "install-ssh run twice added its rule twice"

# The account: locked, no shell, a home it cannot write, the staff's spool.
IFS=: read -r _ password _ < <(getent shadow apply)
[ "$password" = '!' ] || fail "the password field is '$password', not locked"
IFS=: read -r _ _ _ _ _ home shell < <(getent passwd apply)
[ "$shell" = /usr/local/lib/appgen/appgen-shell ] || fail "the shell is $shell"
[ "$home" = / ] || fail "the home is $home"
setpriv --reuid=apply --regid=apply --clear-groups touch /.terminfo-probe 2>/dev/null &&
  fail "the account can write its home"
stat=$(stat -c '%U %G %a' /var/spool/appgen)
[ "$stat" = "apply appgen-staff 2770" ] || fail "the spool is '$stat'"

# A local user (nobody) cannot become the account, with an empty password or any.
for typed in '' 'apply' 'x'; do
  out=$(printf '%s\n' "$typed" | timeout 20 setpriv --reuid=nobody --regid=nogroup --clear-groups \
        su apply -c 'echo BECAME; id' 2>&1)
  grep -q BECAME <<<"$out" && fail "su apply with the password '$typed' let nobody in: $out"
done
# login on a terminal, an empty password typed.
out=$( (sleep 1; printf '\n'; sleep 7) | timeout 8 script -qec "login apply" /dev/null 2>&1)
grep -qi 'incorrect\|failure' <<<"$out" || fail "login apply did not refuse: $out"
# Even root's `su apply -c COMMAND` runs appgen, not the command: no shell.
out=$(timeout 3 su apply -c 'echo RAN-A-COMMAND' </dev/null 2>&1)
grep -q RAN-A-COMMAND <<<"$out" && fail "the account's shell ran a command"
grep -qF $'\e[2J' <<<"$out" || fail "the account's shell did not run appgen: $(head -c 300 <<<"$out" | cat -v)"

# SSH: the applicant gets appgen without a password, whatever it asks for.
start_sshd "$tmp" 2222
trap 'kill $sshd_pid 2>/dev/null' EXIT
client=("${ssh_client[@]}" -p 2222)
for command in '' 'id' 'echo RAN-A-COMMAND'; do
  out=$(timeout 3 "${client[@]}" -tt apply@127.0.0.1 $command 2>&1)
  grep -q 'RAN-A-COMMAND\|uid=' <<<"$out" && fail "ssh apply@ '$command' ran the command: $out"
  # appgen's first screen clears the terminal.
  grep -qF $'\e[2J' <<<"$out" || { cat "$tmp/sshd.log"; fail "ssh apply@ '$command' got no appgen: $(head -c 300 <<<"$out" | cat -v)"; }
done
out=$(timeout 20 "${client[@]}" nobody@127.0.0.1 true 2>&1) && fail "sshd let nobody in without a password"
echo "account_test: passed"
