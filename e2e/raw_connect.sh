#!/usr/bin/env bash
# The benchmark's baseline: the least work that brings a WireGuard tunnel up and gets a DNS answer
# through it (wireguard-go, one UAPI set, address, link, route, query), with no process started
# that the work does not need. Run inside the client namespace under `ip netns exec` (a mount
# namespace of its own). Prints the milliseconds from its start to the first answer, then takes the
# tunnel down.
#
# usage: raw_connect.sh IFACE PRIVATE_KEY_FILE SERVER_PUBLIC_KEY ENDPOINT ADDRESS DNS_SERVER
set -euo pipefail
[ $# -eq 6 ] || { echo "usage: raw_connect.sh IFACE KEYFILE SERVER_PUB ENDPOINT ADDRESS DNS" >&2; exit 2; }
iface=$1 keyfile=$2 server_pub=$3 endpoint=$4 address=$5 dns=$6
# A private /run: wireguard-go and wg meet at /run/wireguard without touching the host's.
mount -t tmpfs -o mode=0755 none /run
mkdir /run/wireguard
mkfifo /run/tick
exec 9<> /run/tick   # `read -t` on it is a sleep without a process

start=$EPOCHREALTIME
WG_PROCESS_FOREGROUND=1 wireguard-go -f "$iface" > /dev/null 2>&1 &
engine=$!
until [ -S "/run/wireguard/$iface.sock" ]; do read -r -t 0.002 -u 9 || true; done
wg set "$iface" private-key "$keyfile" peer "$server_pub" endpoint "$endpoint" allowed-ips 0.0.0.0/0 persistent-keepalive 25
printf 'address add %s dev %s\nlink set dev %s mtu 1420 up\nroute add %s/32 dev %s\n' \
  "$address" "$iface" "$iface" "$dns" "$iface" | ip -batch -
# A DNS question for api.vostrel.com over bash's own UDP socket; any reply byte is the answer.
exec 3<> "/dev/udp/$dns/53"
until
  printf '\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x03api\x07vostrel\x03com\x00\x00\x01\x00\x01' >&3
  read -r -t 1 -N 1 -u 3 _
do :; done
end=$EPOCHREALTIME
awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f\n", (e - s) * 1000 }'
exec 3>&-
kill "$engine"
wait "$engine" || true
