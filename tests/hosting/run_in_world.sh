#!/usr/bin/env bash
# Runs a hosting test script (TEST SOURCE_DIR APPGEN) in a mount and a network
# namespace of its own, with a scratch directory removed afterwards; skips
# (77) where that cannot be done.
set -u
script=$1 source_dir=$2 appgen=$3
name=$(basename "$script" .sh)
if [ "$(id -u)" -ne 0 ]; then echo "$name: skipped: needs root (namespaces, accounts)"; exit 77; fi
for tool in unshare useradd su login script ip perl /usr/sbin/sshd ssh ssh-keygen ${NEEDS:-}; do
  command -v "$tool" >/dev/null || { echo "$name: skipped: $tool is not installed"; exit 77; }
done
if ! unshare -m -n true 2>/dev/null; then echo "$name: skipped: cannot make namespaces here"; exit 77; fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/appgen-hosting.XXXXXX") || exit 1
chmod 0755 "$tmp"
trap 'rm -rf "$tmp"' EXIT
# A copy of the program of this test's own, so that what the test finds
# running is its own and never another test's.
cp "$appgen" "$tmp/appgen" && chmod 0755 "$tmp/appgen" || exit 1
unshare -m -n --propagation private bash "$script" "$source_dir" "$tmp/appgen" "$tmp"
