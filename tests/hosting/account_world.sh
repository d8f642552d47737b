#!/usr/bin/env bash
# Inside account_test.sh's namespaces: makes the world, then the checks.
set -u
source_dir=$1 appgen=$2 tmp=$3
fail() { echo "account_test: $*"; exit 1; }

# The world: /etc, /var/spool and /usr/local/lib of its own, loopback up,
# and the deploy files pointed at the built program.
cp -a /etc "$tmp/etc" && mount --bind "$tmp/etc" /etc || fail "cannot give the namespace its own /etc"
mount -t tmpfs tmpfs /var/spool && mount -t tmpfs tmpfs /usr/local/lib || fail "cannot mount tmpfs"
ip link set lo up 2>/dev/null || fail "cannot bring loopback up"
mkdir -p /etc/ssh/sshd_config.d
cp -r "$source_dir/deploy" "$tmp/deploy"
sed -i "s|/usr/bin/appgen|$appgen|g" "$tmp/deploy/account/appgen-shell"
getent passwd apply >/dev/null && userdel apply
"$tmp/deploy/account/make-apply-account" || fail "make-apply-account failed"
"$tmp/deploy/ssh/install-ssh" || fail "install-ssh failed"
"$tmp/deploy/account/make-apply-account" || fail "make-apply-account failed when run again"
"$tmp/deploy/ssh/install-ssh" || fail "install-ssh failed when run again"
[ "$(grep -c pam_succeed_if /etc/pam.d/sshd)" = 1 ] || fail "install-ssh run twice added its rule twice"

# The account: locked, no shell, no home of its own, a spool it cannot list.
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
key=$tmp/host_key
ssh-keygen -q -t ed25519 -N '' -f "$key" || fail "ssh-keygen failed"
mkdir -p /run/sshd
{ printf 'ListenAddress 127.0.0.1\nHostKey %s\nPidFile none\nUsePAM yes\n' "$key"
  printf 'Include /etc/ssh/sshd_config.d/*.conf\n'; } >"$tmp/sshd_config"
/usr/sbin/sshd -D -e -f "$tmp/sshd_config" -p 2222 2>"$tmp/sshd.log" &
sshd=$!
trap 'kill $sshd 2>/dev/null' EXIT
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/2222) 2>/dev/null && break; sleep 0.1; done
client=(ssh -F /dev/null -p 2222 -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null
        -o BatchMode=yes -o PubkeyAuthentication=no -o ConnectTimeout=10 -o LogLevel=ERROR)
for command in '' 'id' 'echo RAN-A-COMMAND'; do
  out=$(timeout 3 "${client[@]}" -tt apply@127.0.0.1 $command 2>&1)
  grep -q 'RAN-A-COMMAND\|uid=' <<<"$out" && fail "ssh apply@ '$command' ran the command: $out"
  # appgen's first screen clears the terminal.
  grep -qF $'\e[2J' <<<"$out" || { cat "$tmp/sshd.log"; fail "ssh apply@ '$command' got no appgen: $(head -c 300 <<<"$out" | cat -v)"; }
done
out=$(timeout 20 "${client[@]}" nobody@127.0.0.1 true 2>&1) && fail "sshd let nobody in without a password"
echo "account_test: passed"
