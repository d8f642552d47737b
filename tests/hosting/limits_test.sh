#!/usr/bin/env bash
# The per-source limits of deploy/, in a throwaway world (see world.sh) whose
# loopback is the only network: sshd on 22 with deploy/ssh/appgen.conf,
# telnet on 23 through appgen-telnetd as systemd would start it, a stand-in
# for the HTTPS proxy on 443, and deploy/firewall/appgen.nft loaded (its
# counts lowered to 4 so a handful of connections shows them). Peers come
# from several loopback addresses.
# - Past its count, one address gets no more connections on each port while
#   another address still does; without the rules, nothing stops it.
# - Ten sources at their share of the telnet port leave room: an eleventh
#   still gets in.
# - A connection that never reaches appgen ends within a minute: an SSH
#   client that logs in and opens no session (ssh -N), one that never logs
#   in, and a telnet caller who never answers the option negotiation (and
#   no appgen is started for it).
set -u
source_dir=$1 appgen=$2 tmp=$3
test_name=limits_test
here=$(cd "$(dirname "$0")" && pwd)
. "$here/world.sh"
peer() { perl "$here/peer.pl" "$@"; }
make_world "$source_dir" "$appgen" "$tmp"
install -m 0755 "$tmp/deploy/telnet/appgen-telnetd" /usr/local/lib/appgen/appgen-telnetd

pids=()
trap 'kill "${pids[@]}" 2>/dev/null' EXIT
start_sshd "$tmp" 22
pids+=("$sshd_pid")
# systemd's Accept=yes service gets the peer's address in REMOTE_ADDR;
# systemd-socket-activate gives none, so it is read from the socket here.
systemd-socket-activate -l 127.0.0.1:23 --inetd -a setpriv --reuid=apply --regid=apply --clear-groups \
  /bin/sh -c "REMOTE_ADDR=\$(perl -MSocket -e '(undef, my \$a) = sockaddr_in(getpeername(STDIN)); print inet_ntoa(\$a)') exec /usr/local/lib/appgen/appgen-telnetd" \
  2>"$tmp/telnet.log" &
pids+=($!)
systemd-socket-activate -l 127.0.0.1:443 --inetd -a /bin/cat 2>/dev/null &
pids+=($!)
for port in 23 443; do wait_listening "$port" || fail "nothing listens on $port"; done

# Without the rules one address takes as many places as it likes.
got=$(peer count 127.0.1.1 22 6)
[ "$got" = 6 ] || fail "before the rules, 6 connections from one address to 22 gave $got"

sed 's/ct count over [0-9]*/ct count over 4/' "$tmp/deploy/firewall/appgen.nft" >"$tmp/appgen.nft"
nft -f "$tmp/appgen.nft" || fail "nft refuses deploy/firewall/appgen.nft"
nft -f "$tmp/appgen.nft" || fail "nft refuses deploy/firewall/appgen.nft loaded a second time"
for port in 22 23 443; do
  peer count 127.0.1.1 "$port" 6 >"$tmp/first" &
  first=$!
  sleep 0.3
  second=$(peer count 127.0.1.2 "$port" 4)
  wait "$first"
  [ "$(cat "$tmp/first")" = 4 ] || fail "port $port: 6 connections from one address gave $(cat "$tmp/first"), not 4"
  [ "$second" = 4 ] || fail "port $port: another address got $second of 4 while the first was full"
done
nft delete table inet appgen_limits

# Places per source leave room for others: with the rules as deployed, ten
# sources that each try for more than their share on the telnet port get
# their share and no more, and an eleventh source still gets in. Their
# shares together are well below the socket's places in all.
share=$(sed -n 's/.*tcp dport $telnet_port .*ip saddr ct count over \([0-9]*\).*/\1/p' "$tmp/deploy/firewall/appgen.nft")
places=$(sed -n 's/^MaxConnections=//p' "$tmp/deploy/telnet/appgen-telnet.socket")
per_source=$(sed -n 's/^MaxConnectionsPerSource=//p' "$tmp/deploy/telnet/appgen-telnet.socket")
[ -n "$share" ] && [ $((share * 10)) -lt "$places" ] || fail "ten sources at their share ($share) fill the $places telnet places"
[ "$per_source" -le "$share" ] || fail "MaxConnectionsPerSource=$per_source is above the firewall's share $share"
nft -f "$tmp/deploy/firewall/appgen.nft" || fail "nft refuses deploy/firewall/appgen.nft"
holders=()
for source in $(seq 10); do
  peer count "127.0.3.$source" 23 $((share + 2)) >"$tmp/share.$source" &
  holders+=($!)
done
sleep 0.4
eleventh=$(peer count 127.0.3.11 23 1)
wait "${holders[@]}"
for source in $(seq 10); do
  [ "$(cat "$tmp/share.$source")" = "$share" ] ||
    fail "source $source got $(cat "$tmp/share.$source") telnet connections, not its share of $share"
done
[ "$eleventh" = 1 ] || fail "an eleventh source got no telnet connection while ten held their share"
nft delete table inet appgen_limits

# Connections that never reach appgen, all at once.
start=$SECONDS
timeout 90 "${ssh_client[@]}" -p 22 -N -b 127.0.1.3 apply@127.0.0.1 </dev/null >/dev/null 2>&1 &
ssh_n=$!
peer hold 127.0.1.4 22 90 >"$tmp/ssh_silent" &
ssh_silent=$!
peer hold 127.0.1.5 23 90 >"$tmp/telnet_silent" &
telnet_silent=$!
sleep 5
pgrep -f "^$appgen" >/dev/null && fail "appgen runs for a telnet caller who never answered the negotiation"
wait "$ssh_n"
ssh_n_seconds=$((SECONDS - start))
wait "$ssh_silent" "$telnet_silent"
[ "$ssh_n_seconds" -lt 60 ] || fail "ssh -N stayed connected $ssh_n_seconds s"
[ "$(cat "$tmp/ssh_silent")" -lt 60 ] || fail "an SSH connection that never logs in stayed $(cat "$tmp/ssh_silent") s"
[ "$(cat "$tmp/telnet_silent")" -lt 60 ] ||
  fail "a telnet caller who never answers stayed $(cat "$tmp/telnet_silent") s"
echo "limits_test: passed (ssh -N ended after ${ssh_n_seconds} s, a silent SSH peer after $(cat "$tmp/ssh_silent") s, a silent telnet caller after $(cat "$tmp/telnet_silent") s)"
