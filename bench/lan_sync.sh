#!/usr/bin/env bash
# LAN benchmark: two network-namespace hosts joined by a veth link shaped to 1 Gbit/s (tc tbf on
# both ends), dovrin measured beside an rsync daemon (or iperf3) on the same link in the same run.
# Parts (LAN_SYNC_PARTS picks some; default all, in this order):
#   link      the link's own limit, measured with iperf3 (always run: the big part needs it)
#   small     10,000 files of 4 KiB in 100 folders, initial sync, 5 times in a row
#   include   a dereferenced copy of /usr/include, initial sync, 5 times in a row
#   many      100,000 files of 64 bytes in folders of 100, initial sync, once
#   change    one 4 KiB rewrite in trees of 1,000, 10,000 and 100,000 files: time until
#             identical on B, bytes on the link and CPU per change (5 changes per tree)
#   big       one 1 GiB file, initial sync, beside iperf3's figure
#   fallback  the small part again, served by bench's basic_peer, which refuses the batched
#             requests as a copy knowing only the first four commands does (5 times in a row)
# Every initial sync is from an empty folder on B to a copy on A that keeps running between the
# repeats, so what a run leaves behind (sockets in TIME_WAIT, say) meets the next one. Time is from
# starting B's copy (discovery included) to its "N received" line; rsync's from its start to its
# end. CPU is all processes of both hosts (cpuacct cgroups), user + system.
# Usage (as root, after a release build):  bench/lan_sync.sh [build/release]
# Needs iproute2, rsync, iperf3 and python3 (the first three installed with apt-get when missing).
# Everything it starts runs inside the two namespaces it makes (198.18.7.1 and 198.18.7.2) and is
# removed at exit.
set -euo pipefail

build=$(readlink -f "${1:-build/release}")
bin=$build/dovrin
basic=$build/basic_peer
[ -x "$bin" ] || { echo "build the release binary first (cmake --build --preset release)"; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "run as root: the benchmark makes network namespaces"; exit 1; }
for tool in rsync iperf3; do
  command -v "$tool" >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$tool" >/dev/null
done

parts=" ${LAN_SYNC_PARTS:-small include many change big fallback} "
want() { [[ "$parts" == *" $1 "* ]]; }
id=$$
hostA=dvbench-a-$id
hostB=dvbench-b-$id
linkA=dva$id
linkB=dvb$id
cgroot=/sys/fs/cgroup/cpuacct
cgA=$cgroot/dvbench-a-$id
cgB=$cgroot/dvbench-b-$id
work=$(mktemp -d /tmp/dovrin-lan-XXXXXX)
pids=()
summary=()

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  ip netns del "$hostA" 2>/dev/null || true
  ip netns del "$hostB" 2>/dev/null || true
  for cg in "$cgA" "$cgB"; do
    [ -d "$cg" ] || continue
    while read -r pid; do echo "$pid" >"$cgroot/cgroup.procs" 2>/dev/null || true; done <"$cg/cgroup.procs"
    rmdir "$cg" 2>/dev/null || true
  done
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
mkdir "$cgA" "$cgB"

now() { date +%s.%N; }
since() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.3f}')" "$1" "$(now)"; }
cpu_ns() { echo "$(cat "$cgA/cpuacct.usage"),$(cat "$cgB/cpuacct.usage")"; }
# CPU seconds of both hosts since the cpu_ns reading $1, as "total:A:B".
cpu_since() {
  python3 -c "import sys
a0, b0 = map(int, sys.argv[1].split(',')); a1, b1 = map(int, sys.argv[2].split(','))
a, b = (a1 - a0) / 1e9, (b1 - b0) / 1e9
print(f'{a + b:.2f}:{a:.2f}:{b:.2f}')" "$1" "$(cpu_ns)"
}
# "median total s (A a s, B b s)" of cpu_since results.
cpu_median() {
  python3 -c "import sys
v = [tuple(map(float, x.split(':'))) for x in sys.argv[1:]]
m = lambda i: sorted(x[i] for x in v)[len(v) // 2]
print(f'{m(0):.2f} s (A {m(1):.2f} s, B {m(2):.2f} s)')" "$@"
}
link_bytes() {  # bytes that crossed the link, both directions
  local base=/sys/class/net/$linkB/statistics
  ip netns exec "$hostB" sh -c "echo \$((\$(cat $base/rx_bytes) + \$(cat $base/tx_bytes)))"
}
median() { printf '%s\n' "$@" | sort -g | python3 -c 'import sys; v=[float(x) for x in sys.stdin]; print(sorted(v)[len(v)//2])'; }
note() { summary+=("$*"); echo "$*"; }

make_tree() {  # folder files-per-folder folders bytes-per-file
  python3 - "$@" <<'PY'
import os, sys
root, per, folders, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
for d in range(folders):
    os.makedirs(f"{root}/d{d:04d}", exist_ok=True)
    for f in range(per):
        with open(f"{root}/d{d:04d}/f{f:03d}.bin", "wb") as out:
            out.write(os.urandom(size))
PY
}

run_in() {  # cgroup host command...: runs it to its end, its CPU counted in the cgroup
  sh -c 'echo $$ >"$1/cgroup.procs" && shift && exec ip netns exec "$@"' sh "$@"
}

start_in() {  # cgroup host command...: runs in the background, remembered for stopping
  # Not through run_in: $! must be the program itself (sh execs it), so that signals reach it.
  sh -c 'echo $$ >"$1/cgroup.procs" && shift && exec ip netns exec "$@"' sh "$@" &
  pids+=($!)
}

start_dovrin() {  # cgroup host name folder log
  mkdir -p "$4"
  start_in "$1" "$2" "$bin" --folder "$4" --name "$3" >"$5" 2>&1
}

stop_last() {  # stops the most recently started process
  local pid=${pids[-1]}
  kill -INT "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  unset 'pids[-1]'
}

stop_all() {
  for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}

wait_for_line() {  # log pattern timeout-seconds
  local deadline=$(($(date +%s) + $3))
  until grep -q "$2" "$1"; do
    [ "$(date +%s)" -lt "$deadline" ] || { echo "timed out waiting for '$2' in $1"; tail -20 "$1"; exit 1; }
    sleep 0.01
  done
}

rsync_daemon() {  # module path: serves it from host A on port 8730
  cat >"$work/rsyncd.conf" <<CONF
use chroot = no
reverse lookup = no
pid file = $work/rsyncd.pid
[$1]
path = $2
read only = yes
CONF
  start_in "$cgA" "$hostA" rsync --daemon --no-detach --config="$work/rsyncd.conf" --address=198.18.7.1 --port=8730
  sleep 0.5
}

# Initial syncs of folder $2 (of $3 files), $4 times each: rsync, then dovrin against a copy on A
# started once (or the server named by $5: "basic" for basic_peer).
initial_syncs() {  # label folder files runs [basic]
  local label=$1 src=$2 files=$3 runs=$4 server=${5:-dovrin}
  local times=() cpus=() t c
  if [ "$server" = dovrin ]; then
    rsync_daemon tree "$src"
    for ((run = 1; run <= runs; run++)); do
      rm -rf "$work/dest"
      t=$(now); c=$(cpu_ns)
      run_in "$cgB" "$hostB" rsync -a "rsync://198.18.7.1:8730/tree/" "$work/dest/"
      times+=("$(since "$t")"); cpus+=("$(cpu_since "$c")")
    done
    stop_all
    note "$label rsync:  runs ${times[*]} s; median $(median "${times[@]}") s; CPU median $(cpu_median "${cpus[@]}")"
    times=() cpus=()
    start_dovrin "$cgA" "$hostA" host-a "$src" "$work/a.log"
    wait_for_line "$work/a.log" "Ready" 120
  else
    start_in "$cgA" "$hostA" "$basic" "$src" basic-a >"$work/a.log" 2>&1
    wait_for_line "$work/a.log" "Serving" 120
  fi
  for ((run = 1; run <= runs; run++)); do
    rm -rf "$work/dest"
    t=$(now); c=$(cpu_ns)
    start_dovrin "$cgB" "$hostB" host-b "$work/dest" "$work/b.log"
    wait_for_line "$work/b.log" "$files received" 600
    times+=("$(since "$t")"); cpus+=("$(cpu_since "$c")")
    stop_last
    if ! diff -r -q "$src" "$work/dest" >/dev/null; then echo "$label run $run: TREES DIFFER"; exit 1; fi
  done
  stop_all
  note "$label dovrin$([ "$server" = basic ] && echo " (fallback)"): runs ${times[*]} s; median $(median "${times[@]}") s; CPU median $(cpu_median "${cpus[@]}"); trees identical"
}

echo "== link limit (iperf3, 5 s)"
start_in "$cgA" "$hostA" iperf3 -s -1 >/dev/null 2>&1
sleep 0.5
link_bps=$(ip netns exec "$hostB" iperf3 -c 198.18.7.1 -t 5 -J | python3 -c \
  'import json,sys; print(json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"])')
stop_all
note "link: $(python3 -c "print(f'{$link_bps / 1e6:.1f}')") Mbit/s"

if want small || want fallback; then
  mkdir -p "$work/small"
  make_tree "$work/small" 100 100 4096
fi
if want small; then
  echo "== 10,000 files of 4 KiB in 100 folders, 5 initial syncs in a row"
  initial_syncs "small" "$work/small" 10000 5
fi

if want include; then
  echo "== /usr/include (links followed), 5 initial syncs in a row"
  cp -rL /usr/include "$work/include" 2>/dev/null || true
  files=$(find "$work/include" -type f | wc -l)
  echo "$files files, $(du -sm "$work/include" | cut -f1) MB"
  initial_syncs "include" "$work/include" "$files" 5
  rm -rf "$work/include"
fi

if want many; then
  echo "== 100,000 files of 64 bytes in folders of 100"
  make_tree "$work/many" 100 1000 64
  initial_syncs "many" "$work/many" 100000 1
  rm -rf "$work/many"
fi

if want change; then
  for size in 1000 10000 100000; do
    echo "== one 4 KiB rewrite in a tree of $size files"
    rm -rf "$work/tree" "$work/dest"
    make_tree "$work/tree" 100 $((size / 100)) 4096
    start_dovrin "$cgA" "$hostA" host-a "$work/tree" "$work/a.log"
    wait_for_line "$work/a.log" "Ready" 120
    start_dovrin "$cgB" "$hostB" host-b "$work/dest" "$work/b.log"
    wait_for_line "$work/b.log" "$size received" 600
    latencies=() bytes=() cpus=()
    for run in 1 2 3 4 5; do
      sleep 3.5  # past both quiet times, so each rewrite is a first change
      head -c 4096 /dev/urandom >"$work/next.bin"
      b=$(link_bytes); c=$(cpu_ns); t=$(now)
      cp "$work/next.bin" "$work/tree/d0000/f000.bin"
      until cmp -s "$work/next.bin" "$work/dest/d0000/f000.bin"; do sleep 0.002; done
      latencies+=("$(since "$t")")
      sleep 1  # what follows the pull (notices, list fetches) belongs to this change too
      bytes+=($(($(link_bytes) - b))); cpus+=("$(cpu_since "$c")")
    done
    stop_all
    note "change in $size files: runs ${latencies[*]} s; median $(median "${latencies[@]}") s; bytes on the link per change median $(median "${bytes[@]}"); CPU median $(cpu_median "${cpus[@]}")"
  done
  rm -rf "$work/tree" "$work/dest"
fi

if want big; then
  echo "== one 1 GiB file"
  mkdir -p "$work/big"
  head -c $((1024 * 1024 * 1024)) /dev/urandom >"$work/big/one.bin"
  bits=$((1024 * 1024 * 1024 * 8))
  share() { python3 -c "print(f'{$bits / $1 / $link_bps * 100:.1f}')"; }
  rsync_daemon big "$work/big"
  t=$(now)
  run_in "$cgB" "$hostB" rsync -a rsync://198.18.7.1:8730/big/ "$work/rsync-big/"
  rsync_big=$(since "$t")
  stop_all
  rm -rf "$work/rsync-big"
  note "big rsync:  $rsync_big s ($(share "$rsync_big")% of iperf3)"
  start_dovrin "$cgA" "$hostA" host-a "$work/big" "$work/a.log"
  wait_for_line "$work/a.log" "Ready" 60
  t=$(now)
  start_dovrin "$cgB" "$hostB" host-b "$work/dest-big" "$work/b.log"
  wait_for_line "$work/b.log" "1 received" 300
  dovrin_big=$(since "$t")
  stop_all
  cmp -s "$work/big/one.bin" "$work/dest-big/one.bin" || { echo "BIG FILE DIFFERS"; exit 1; }
  note "big dovrin: $dovrin_big s ($(share "$dovrin_big")% of iperf3); file identical"
  rm -rf "$work/big" "$work/dest-big"
fi

if want fallback; then
  [ -x "$basic" ] || { echo "build basic_peer first (cmake --build --preset release --target basic_peer)"; exit 1; }
  echo "== 10,000 files of 4 KiB from a peer that refuses the batched requests, 5 in a row"
  initial_syncs "small" "$work/small" 10000 5 basic
fi

echo
echo "== summary"
printf '%s\n' "${summary[@]}"
