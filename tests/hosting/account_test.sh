#!/usr/bin/env bash
# The applicant account as deploy/ makes it, in a throwaway world: a mount
# namespace with its own copy of /etc (so its own passwd, shadow and PAM
# stacks), its own /var/spool and /usr/local/lib, and a network namespace
# with loopback alone. deploy/account/make-apply-account and
# deploy/ssh/install-ssh run there as a sysadmin would run them; then a
# local user's `su apply` and `login apply` must fail, the account's shell
# must run appgen and never a command, and an applicant must still get appgen
# over SSH without a password. Nothing outside the namespaces changes.
set -u
source_dir=$1 appgen=$2
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -ne 0 ]; then echo "account_test: skipped: needs root (namespaces, accounts)"; exit 77; fi
for tool in unshare useradd su login script /usr/sbin/sshd ssh ssh-keygen; do
  command -v "$tool" >/dev/null || { echo "account_test: skipped: $tool is not installed"; exit 77; }
done
if ! unshare -m -n true 2>/dev/null; then echo "account_test: skipped: cannot make namespaces here"; exit 77; fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/appgen-account.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
exec unshare -m -n --propagation private bash "$here/account_world.sh" "$source_dir" "$appgen" "$tmp"
