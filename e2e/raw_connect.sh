#!/usr/bin/env bash
# The benchmark's baseline: the least work that brings a WireGuard tunnel up and gets a DNS answer
# through it (wireguard-go, one UAPI set, address, link, route, query). Run inside the client
# namespace under `ip netns exec` (a mount namespace of its own). Prints the milliseconds from its
# start to the first answer, then takes the tunnel down.
#
# usage: raw_connect.sh IFACE PRIVATE_KEY_FILE SERVER_PUBLIC_KEY ENDPOINT ADDRESS DNS_SERVER
set -euo pipefail
[ $# -eq 6 ] || { echo "usage: raw_connect.sh IFACE KEYFILE SERVER_PUB ENDPOINT ADDRESS DNS" >&2; exit 2; }
iface=$1 keyfile=$2 server_pub=$3 endpoint=$4 address=$5 dns=$6
start=$(date +%s%N)
# A private /run: wireguard-go and wg meet at /run/wireguard without touching the host's.
mount -t tmpfs -o mode=0755 none /run
mkdir /run/wireguard
WG_PROCESS_FOREGROUND=1 wireguard-go -f "$iface" > /dev/null 2>&1 &
engine=$!
until [ -S "/run/wireguard/$iface.sock" ]; do sleep 0.002; done
wg set "$iface" private-key "$keyfile" peer "$server_pub" endpoint "$endpoint" allowed-ips 0.0.0.0/0 persistent-keepalive 25
ip address add "$address" dev "$iface"
ip link set dev "$iface" mtu 1420 up
ip route add "$dns/32" dev "$iface"
until dig +short +time=1 +tries=1 "@$dns" api.vostrel.com > /dev/null; do :; done
end=$(date +%s%N)
echo "$(( (end - start) / 1000 ))" | awk '{ printf "%.1f\n", $1 / 1000 }'
kill "$engine"
wait "$engine" || true
