#!/usr/bin/env bash
# Whole-file pull between two hosts made of network namespaces joined by a veth pair:
# 198.18.0.1 serves, 198.18.0.2 pulls. Each round measures the link's own limit (iperf3 when
# installed, and a plain socket copy of the same size) and then the pull, so they share the
# machine's conditions. Everything it made (namespaces, processes, files) goes on exit.
#
# Usage (as root, after `cmake --preset release && cmake --build --preset release
#        --target Transfer_bench -j2`):
#   bench/transfer_netns.sh [build dir = build/release] [MiB = 1024] [rounds = 3]
set -euo pipefail

BUILD=${1:-build/release}
MIB=${2:-1024}
ROUNDS=${3:-3}
BENCH=$(realpath "$BUILD/Transfer_bench")
[ "$(id -u)" -eq 0 ] || { echo "run as root: the benchmark makes network namespaces" >&2; exit 1; }
[ -x "$BENCH" ] || { echo "no $BENCH: build the release preset first" >&2; exit 1; }

TAG=$$
HOST_A=dovrin-xfer-a-$TAG
HOST_B=dovrin-xfer-b-$TAG
LINK_A=dvxa$TAG
LINK_B=dvxb$TAG
ADDR_A=198.18.0.1
ADDR_B=198.18.0.2
WORK=$(mktemp -d "${TMPDIR:-/tmp}/dovrin-netns-XXXXXX")
PIDS=()

cleanup() {
  for pid in "${PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  ip netns del "$HOST_A" 2>/dev/null || true
  ip netns del "$HOST_B" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

ip netns add "$HOST_A"
ip netns add "$HOST_B"
ip link add "$LINK_A" netns "$HOST_A" type veth peer name "$LINK_B" netns "$HOST_B"
ip -n "$HOST_A" addr add "$ADDR_A/24" dev "$LINK_A"
ip -n "$HOST_B" addr add "$ADDR_B/24" dev "$LINK_B"
for host in "$HOST_A" "$HOST_B"; do ip -n "$host" link set lo up; done
ip -n "$HOST_A" link set "$LINK_A" up
ip -n "$HOST_B" link set "$LINK_B" up

on_a() { ip netns exec "$HOST_A" "$@"; }
on_b() { ip netns exec "$HOST_B" "$@"; }

# Waits until something listens on TCP port $1 in host A.
wait_for_port() {
  for _ in $(seq 100); do
    on_a ss -Hltn "sport = :$1" | grep -q . && return 0
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  return 1
}

"$BENCH" make-file "$WORK/served/big.bin" "$MIB"
on_a "$BENCH" serve "$WORK/served" 7732 >/dev/null &
PIDS+=($!)
wait_for_port 7732

for round in $(seq "$ROUNDS"); do
  echo "round $round:"
  rm -f "$WORK/pulled/big.bin"
  sync
  if command -v iperf3 >/dev/null; then
    on_a iperf3 --server --one-off --bind "$ADDR_A" --port 5201 >/dev/null &
    iperf_pid=$!
    wait_for_port 5201
    on_b iperf3 --client "$ADDR_A" --port 5201 --bytes "${MIB}M" --format M |
      awk '/receiver/ { print "  iperf3 " $7 " " $8 }'
    wait "$iperf_pid" || true
  fi
  on_a "$BENCH" sink 7799 >"$WORK/sink.txt" &
  sink_pid=$!
  wait_for_port 7799
  on_b "$BENCH" source "$ADDR_A" 7799 "$MIB"
  wait "$sink_pid"
  echo "  $(cat "$WORK/sink.txt")"
  echo "  $(on_b "$BENCH" pull "$ADDR_A" 7732 big.bin "$WORK/pulled/big.bin")"
  cmp -s "$WORK/served/big.bin" "$WORK/pulled/big.bin" || { echo "pulled copy differs" >&2; exit 1; }
done
