#!/usr/bin/env bash
# Dead-peer benchmark: three network-namespace hosts A, B and C on one bridge (198.18.9.1-3), a
# copy on each, synced. Then C vanishes without a goodbye: its copy is SIGKILLed and its address
# falls silent (it still answers ARP, but nothing it would send back leaves it, so a connect to C
# hangs instead of being refused). Measured, 5 times each: how long a 4 KiB rewrite on A takes to
# be identical on B, first with all three alive, then while C is dead; both medians are printed.
# Usage (as root, after a release build):  bench/dead_peer.sh [path/to/dovrin]
# Needs iproute2 and bc (bc installed with apt-get when missing). Everything it starts runs inside
# the four namespaces it makes and is removed at exit.
set -euo pipefail

bin=$(readlink -f "${1:-build/release/dovrin}")
[ -x "$bin" ] || { echo "build the release binary first (cmake --build --preset release)"; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "run as root: the benchmark makes network namespaces"; exit 1; }
command -v bc >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq bc >/dev/null

id=$$
bridge=dvdead-br-$id
names=(a b c)
work=$(mktemp -d /tmp/dovrin-dead-XXXXXX)
declare -A pid_of
quiet=3.5   # s between rewrites: past both quiet times, so each rewrite is a first change
deadline=120  # s a rewrite may take before the run is given up

ns_of() { echo "dvdead-$1-$id"; }
address_of() {  # a -> 198.18.9.1, b -> .2, c -> .3
  case $1 in a) echo 198.18.9.1 ;; b) echo 198.18.9.2 ;; c) echo 198.18.9.3 ;; esac
}

cleanup() {
  for pid in "${pid_of[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pid_of[@]}"; do wait "$pid" 2>/dev/null || true; done
  for host in "${names[@]}"; do ip netns del "$(ns_of "$host")" 2>/dev/null || true; done
  ip netns del "$bridge" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$bridge"
ip -n "$bridge" link add br0 type bridge
ip -n "$bridge" link set br0 up
for host in "${names[@]}"; do
  ns=$(ns_of "$host")
  ip netns add "$ns"
  ip -n "$bridge" link add "p$host" type veth peer name eth0 netns "$ns"
  ip -n "$bridge" link set "p$host" master br0 up
  ip -n "$ns" addr add "$(address_of "$host")/24" dev eth0
  ip -n "$ns" link set lo up
  ip -n "$ns" link set eth0 up
  ip -n "$ns" route add default dev eth0  # so that 255.255.255.255 leaves by this link
done

now() { date +%s.%N; }
elapsed() { printf '%.3f' "$(echo "$(now) - $1" | bc -l)"; }

start_dovrin() {  # host: its folder is $work/<host>, its log $work/<host>.log
  mkdir -p "$work/$1"
  # ip netns exec replaces itself with the program: the PID is the copy's own.
  ip netns exec "$(ns_of "$1")" "$bin" --folder "$work/$1" --name "host-$1" >"$work/$1.log" 2>&1 &
  pid_of[$1]=$!
}

wait_for_line() {  # log pattern timeout-seconds
  local until=$(($(date +%s) + $3))
  until grep -q "$2" "$1"; do
    [ "$(date +%s)" -lt "$until" ] || { echo "timed out waiting for '$2' in $1"; cat "$1"; exit 1; }
    sleep 0.01
  done
}

wait_identical() {  # file-a file-b timeout-seconds: 0 once equal, 1 after the time-out
  local until=$(($(date +%s) + $3))
  until cmp -s "$1" "$2"; do
    [ "$(date +%s)" -lt "$until" ] || return 1
    sleep 0.002
  done
}

pending_to_c() {
  ip netns exec "$(ns_of a)" ss -Htn state syn-sent dst 198.18.9.3 | wc -l
}

median() { printf '%s\n' "$@" | sort -g | sed -n 3p; }

# One phase: 5 rewrites of a 4 KiB file on A, each timed until B holds the same bytes.
latencies=()
measure() {  # label [time C died]
  latencies=()
  local run t took note
  for run in 1 2 3 4 5; do
    sleep "$quiet"
    head -c 4096 /dev/urandom >"$work/next.bin"
    t=$(now)
    note=""
    [ -n "${2:-}" ] && note=" (C dead for $(printf '%.1f' "$(echo "$t - $2" | bc -l)") s)"
    cp "$work/next.bin" "$work/a/f.bin"
    if wait_identical "$work/next.bin" "$work/b/f.bin" "$deadline"; then
      took=$(elapsed "$t")
    else
      took=$deadline  # counted as the deadline, so the median stays honest
      note="$note NOT IDENTICAL after $deadline s"
    fi
    latencies+=("$took")
    # While C is dead: A's connects to C still waiting for an answer, i.e. the hang is real.
    [ -n "${2:-}" ] && note="$note, A's connects to C pending: $(pending_to_c)"
    echo "  $1 run $run: $took s$note"
  done
}

head -c 4096 /dev/urandom >"$work/seed.bin"
mkdir -p "$work/a"
cp "$work/seed.bin" "$work/a/f.bin"
for host in "${names[@]}"; do start_dovrin "$host"; done
for host in "${names[@]}"; do wait_for_line "$work/$host.log" "2 online" 60; done
for host in b c; do
  wait_identical "$work/a/f.bin" "$work/$host/f.bin" 60 || { echo "host $host never synced"; exit 1; }
done
echo "== three copies synced: A 198.18.9.1, B 198.18.9.2, C 198.18.9.3"

echo "== a 4 KiB rewrite on A until identical on B, all three alive"
measure alive
alive=("${latencies[@]}")

# C vanishes: no goodbye from its copy, and its address swallows what reaches it. Replies to
# A and B go into a black hole, so a SYN to C is neither answered nor refused.
kill -KILL "${pid_of[c]}"
wait "${pid_of[c]}" 2>/dev/null || true
unset 'pid_of[c]'
died=$(now)
echo "== C killed at $(date +%T)"
for host in a b; do ip -n "$(ns_of c)" route add blackhole "$(address_of "$host")/32"; done
set +e
ip netns exec "$(ns_of a)" timeout 2 bash -c 'exec 3<>/dev/tcp/198.18.9.3/7732' 2>/dev/null
probe=$?
set -e
if [ "$probe" -eq 124 ]; then
  echo "== C is dead: a connect from A to C hangs (given up after 2 s)"
else
  echo "== C is dead, but a connect from A to C ended at once (exit $probe): not a hang"
fi

echo "== a 4 KiB rewrite on A until identical on B, C dead"
measure dead "$died"
dead=("${latencies[@]}")

for host in a b; do
  lost=$(grep -m1 "○ host-c" "$work/$host.log" || true)
  echo "host $host: ${lost:-has not reported C lost}"
done
echo "runs alive: ${alive[*]} s"
echo "runs dead:  ${dead[*]} s"
echo "median alive: $(median "${alive[@]}") s"
echo "median dead:  $(median "${dead[@]}") s"
