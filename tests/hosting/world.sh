# Sourced by the hosting tests inside their namespaces (a mount and a network
# namespace of their own, set up by run_in_world.sh): the world a sysadmin
# would have after following deploy/, pointed at the built program.
#   make_world SOURCE_DIR APPGEN TMP   /etc, /var/spool, /var/lib and /usr/local/lib of
#                                      its own, loopback up, the deploy files
#                                      copied to TMP/deploy, the account made
#   start_sshd TMP PORT                sshd with deploy/ssh/appgen.conf
fail() { echo "$test_name: $*"; exit 1; }

make_world() {
  local source_dir=$1 appgen=$2 tmp=$3
  cp -a /etc "$tmp/etc" && mount --bind "$tmp/etc" /etc || fail "cannot give the namespace its own /etc"
  mount -t tmpfs tmpfs /var/spool && mount -t tmpfs tmpfs /usr/local/lib && mount -t tmpfs tmpfs /var/lib ||
    fail "cannot mount tmpfs"
  ip link set lo up 2>/dev/null || fail "cannot bring loopback up"
  mkdir -p /etc/ssh/sshd_config.d
  cp -r "$source_dir/deploy" "$tmp/deploy"
  sed -i "s|/usr/bin/appgen|$appgen|g" "$tmp/deploy/account/appgen-shell"
  if getent passwd apply >/dev/null; then userdel -f apply || fail "cannot remove the copied apply account"; fi
  "$tmp/deploy/account/make-apply-account" || fail "make-apply-account failed"
  "$tmp/deploy/ssh/install-ssh" || fail "install-ssh failed"
}

start_sshd() {
  local tmp=$1 port=$2
  ssh-keygen -q -t ed25519 -N '' -f "$tmp/host_key" || fail "ssh-keygen failed"
  mkdir -p /run/sshd
  { printf 'ListenAddress 127.0.0.1\nHostKey %s\nPidFile none\nUsePAM yes\n' "$tmp/host_key"
    printf 'Include /etc/ssh/sshd_config.d/*.conf\n'; } >"$tmp/sshd_config"
  /usr/sbin/sshd -D -e -f "$tmp/sshd_config" -p "$port" 2>"$tmp/sshd.log" &
  sshd_pid=$!
  wait_listening "$port" || { cat "$tmp/sshd.log"; fail "sshd does not listen"; }
}

wait_listening() {
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

ssh_client=(ssh -F /dev/null -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null
            -o BatchMode=yes -o PubkeyAuthentication=no -o ConnectTimeout=10 -o LogLevel=ERROR)
