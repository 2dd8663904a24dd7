#!/usr/bin/env bash
# LAN benchmark: two network-namespace hosts joined by a veth link shaped to 1 Gbit/s (tc tbf on
# both ends), dovrin measured beside an rsync daemon pulling the same data in the same run:
#   - initial sync of 10,000 files of 4 KiB in 100 folders, and of one 1 GiB file;
#   - change propagation: a 4 KiB file rewritten on host A until identical on host B (median of 5);
#   - the link's own limit, measured with iperf3.
# Usage (as root, after a release build):  bench/lan_sync.sh [path/to/dovrin]
# LAN_SYNC_PARTS picks parts (default "small propagation big").
# Needs iproute2, rsync, iperf3 and bc (installed with apt-get when missing). Everything it starts
# runs inside the two namespaces it makes (198.18.7.1 and 198.18.7.2) and is removed at exit.
set -euo pipefail

bin=$(readlink -f "${1:-build/release/dovrin}")
[ -x "$bin" ] || { echo "build the release binary first (cmake --build --preset release)"; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "run as root: the benchmark makes network namespaces"; exit 1; }
for tool in rsync iperf3 bc; do
  command -v "$tool" >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$tool" >/dev/null
done

parts=" ${LAN_SYNC_PARTS:-small propagation big} "
want() { [[ "$parts" == *" $1 "* ]]; }
id=$$
hostA=dvbench-a-$id
hostB=dvbench-b-$id
linkA=dva$id
linkB=dvb$id
work=$(mktemp -d /tmp/dovrin-lan-XXXXXX)
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  ip netns del "$hostA" 2>/dev/null || true
  ip netns del "$hostB" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$hostA"
ip netns add "$hostB"
ip link add name "$linkA" type veth peer name "$linkB"
ip link set "$linkA" netns "$hostA"
ip link set "$linkB" netns "$hostB"
ip -n "$hostA" addr add 198.18.7.1/24 dev "$linkA"
ip -n "$hostB" addr add 198.18.7.2/24 dev "$linkB"
for host in "$hostA:$linkA" "$hostB:$linkB"; do
  ns=${host%%:*}
  dev=${host##*:}
  ip -n "$ns" link set lo up
  ip -n "$ns" link set "$dev" up
  ip -n "$ns" route add default dev "$dev"  # so that 255.255.255.255 leaves by this link
  ip netns exec "$ns" tc qdisc add dev "$dev" root tbf rate 1gbit burst 512kb latency 20ms
done

now() { date +%s.%N; }
elapsed() { printf '%.3f' "$(echo "$(now) - $1" | bc -l)"; }

make_small_tree() {  # 10,000 files of 4 KiB in 100 folders
  python3 - "$1" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(100):
    os.makedirs(f"{root}/d{d:02d}", exist_ok=True)
    for f in range(100):
        with open(f"{root}/d{d:02d}/f{f:03d}.bin", "wb") as out:
            out.write(os.urandom(4096))
PY
}

start_in() {  # host command...: runs in the background, remembered for stopping
  local host=$1
  shift
  ip netns exec "$host" "$@" &
  pids+=($!)
}

start_dovrin() {  # host name folder log
  mkdir -p "$3"
  ip netns exec "$1" "$bin" --folder "$3" --name "$2" >"$4" 2>&1 &
  pids+=($!)
}

wait_for_line() {  # log pattern timeout-seconds
  local deadline=$(($(date +%s) + $3))
  until grep -q "$2" "$1"; do
    [ "$(date +%s)" -lt "$deadline" ] || { echo "timed out waiting for '$2' in $1"; cat "$1"; exit 1; }
    sleep 0.005
  done
}

stop_all() {
  for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}

echo "== link limit (iperf3, 5 s)"
start_in "$hostA" iperf3 -s -1 >/dev/null 2>&1
sleep 0.5
link_bps=$(ip netns exec "$hostB" iperf3 -c 198.18.7.1 -t 5 -J | python3 -c \
  'import json,sys; print(json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"])')
printf 'link: %.1f Mbit/s\n' "$(echo "$link_bps / 1000000" | bc -l)"
stop_all

mkdir -p "$work/small" "$work/big"
make_small_tree "$work/small"
want big && head -c $((1024 * 1024 * 1024)) /dev/urandom >"$work/big/one.bin"
cat >"$work/rsyncd.conf" <<CONF
use chroot = no
reverse lookup = no
pid file = $work/rsyncd.pid
[small]
path = $work/small
read only = yes
[big]
path = $work/big
read only = yes
CONF

if want small || want propagation; then
echo "== 10,000 files of 4 KiB in 100 folders"
start_in "$hostA" rsync --daemon --no-detach --config="$work/rsyncd.conf" --address=198.18.7.1 --port=8730
sleep 0.5
t=$(now)
ip netns exec "$hostB" rsync -a rsync://198.18.7.1:8730/small/ "$work/rsync-small/"
rsync_small=$(elapsed "$t")
stop_all

start_dovrin "$hostA" host-a "$work/small" "$work/a-small.log"
wait_for_line "$work/a-small.log" "Ready" 30
t=$(now)
start_dovrin "$hostB" host-b "$work/dovrin-small" "$work/b-small.log"
wait_for_line "$work/b-small.log" "10000 received" 180
dovrin_small=$(elapsed "$t")
diff -r "$work/small" "$work/dovrin-small" >/dev/null && echo "trees identical" || echo "TREES DIFFER"
echo "rsync:  $rsync_small s"
echo "dovrin: $dovrin_small s (from start-up, discovery included)"
fi

if want propagation; then
echo "== change propagation: a 4 KiB file rewritten on A until identical on B"
latencies=()
for run in 1 2 3 4 5; do
  sleep 3.5  # past both quiet times, so each rewrite is a first change
  head -c 4096 /dev/urandom >"$work/next.bin"
  t=$(now)
  cp "$work/next.bin" "$work/small/d00/f000.bin"
  until cmp -s "$work/next.bin" "$work/dovrin-small/d00/f000.bin"; do sleep 0.002; done
  latencies+=("$(elapsed "$t")")
done
echo "runs: ${latencies[*]} s"
echo "median: $(printf '%s\n' "${latencies[@]}" | sort -n | sed -n 3p) s"
fi
stop_all

want big || exit 0
echo "== one 1 GiB file"
start_in "$hostA" rsync --daemon --no-detach --config="$work/rsyncd.conf" --address=198.18.7.1 --port=8730
sleep 0.5
t=$(now)
ip netns exec "$hostB" rsync -a rsync://198.18.7.1:8730/big/ "$work/rsync-big/"
rsync_big=$(elapsed "$t")
stop_all
start_dovrin "$hostA" host-a "$work/big" "$work/a-big.log"
wait_for_line "$work/a-big.log" "Ready" 30
t=$(now)
start_dovrin "$hostB" host-b "$work/dovrin-big" "$work/b-big.log"
wait_for_line "$work/b-big.log" "1 received" 300
dovrin_big=$(elapsed "$t")
cmp "$work/big/one.bin" "$work/dovrin-big/one.bin" && echo "file identical"
bits=$((1024 * 1024 * 1024 * 8))
printf 'rsync:  %s s (%.1f%% of the link)\n' "$rsync_big" "$(echo "$bits / $rsync_big / $link_bps * 100" | bc -l)"
printf 'dovrin: %s s (%.1f%% of the link)\n' "$dovrin_big" "$(echo "$bits / $dovrin_big / $link_bps * 100" | bc -l)"
stop_all
