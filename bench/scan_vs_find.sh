#!/usr/bin/env bash
# Times a folder scan against find, and the file digest against openssl, on generated data.
#
# Usage (from the repository root): bench/scan_vs_find.sh [RUNS]
#   Builds scan_tool with the release preset if needed, makes a tree of FOLDERS x FILES empty
#   files (default 1000 x 100, as 10 top folders of 100 sub-folders) and a file of HASH_MIB MiB
#   (default 1024) in a temporary folder, warms the page cache, then takes the best of RUNS
#   (default 5) for each tool. Prints both times, the ratios, and the scan's peak memory.
#   Needs find, openssl and /usr/bin/time (Debian package "time"); opens no sockets.
#   Environment: BUILD_DIR (default build/release), TOP, SUBS, FILES, HASH_MIB, TMPDIR.
set -euo pipefail

RUNS=${1:-5}
TOP=${TOP:-10}
SUBS=${SUBS:-100}
FILES=${FILES:-100}
HASH_MIB=${HASH_MIB:-1024}
BUILD_DIR=${BUILD_DIR:-build/release}
TOOL="$BUILD_DIR/scan_tool"

if [[ ! -x $TOOL ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target scan_tool -j2 >/dev/null
fi
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/dovrin-scan-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# Seconds taken by the command, as a decimal.
seconds_of() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo "scale=4; ($end - $start) / 1000000000" | bc
}

# The smallest of RUNS timings of the command.
best_of() {
  local best="" t
  for ((run = 0; run < RUNS; run++)); do
    t=$(seconds_of "$@")
    if [[ -z $best ]] || (($(echo "$t < $best" | bc))); then best=$t; fi
  done
  echo "$best"
}

echo "making $((TOP * SUBS)) folders x $FILES files in $WORK/tree ..."
names=$(seq -f 'f%03g' 1 "$FILES" | tr '\n' ' ')
for ((t = 0; t < TOP; t++)); do
  for ((s = 0; s < SUBS; s++)); do
    dir="$WORK/tree/t$t/s$s"
    mkdir -p "$dir"
    (cd "$dir" && touch $names)
  done
done

find "$WORK/tree" -printf '%s %T@\n' >/dev/null  # warm the cache for both
"$TOOL" scan "$WORK/tree"

find_s=$(best_of find "$WORK/tree" -printf '%s %T@\n')
scan_s=$(best_of "$TOOL" scan "$WORK/tree")
peak_kib=$(/usr/bin/time -f %M "$TOOL" scan "$WORK/tree" 2>&1 >/dev/null)
printf 'find -printf   %8.3f s\n' "$find_s"
printf 'scan           %8.3f s   (%.2fx find; aim <= 1.5x)\n' "$scan_s" \
  "$(echo "scale=4; $scan_s / $find_s" | bc)"
printf 'scan peak RSS  %8d KiB\n' "$peak_kib"

echo "making a $HASH_MIB MiB file ..."
head -c "$((HASH_MIB * 1048576))" /dev/urandom >"$WORK/big.bin"
cat "$WORK/big.bin" >/dev/null  # warm the cache

ours=$("$TOOL" sha256 "$WORK/big.bin")
theirs=$(openssl dgst -sha256 -r "$WORK/big.bin" | cut -d' ' -f1)
[[ $ours == "$theirs" ]] || { echo "digests differ: $ours vs $theirs" >&2; exit 1; }

openssl_s=$(best_of openssl dgst -sha256 "$WORK/big.bin")
sha_s=$(best_of "$TOOL" sha256 "$WORK/big.bin")
sha_peak_kib=$(/usr/bin/time -f %M "$TOOL" sha256 "$WORK/big.bin" 2>&1 >/dev/null)
printf 'openssl dgst   %8.3f s  %8.1f MiB/s\n' "$openssl_s" "$(echo "$HASH_MIB / $openssl_s" | bc -l)"
printf 'sha256         %8.3f s  %8.1f MiB/s   (%.2fx openssl throughput; aim >= 0.95x)\n' \
  "$sha_s" "$(echo "$HASH_MIB / $sha_s" | bc -l)" "$(echo "scale=4; $openssl_s / $sha_s" | bc)"
printf 'sha256 peak RSS %7d KiB\n' "$sha_peak_kib"
