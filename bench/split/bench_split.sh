#!/bin/sh
# Wall time of `asmrep split` on a generated assembly of some hundreds of
# parts, with one worker and with one worker per processor, and the ratio.
#
#   bench_split.sh [ASMREP] [REPETITIONS] [SIZE_MB]
#
# ASMREP: the binary; default build/release/bin/asmrep of this repository
# (build it Release or RelWithDebInfo). The assembly is made by
# bench/step/make_large.py from the shared sample files (SIZE_MB, default
# 20) in a temporary folder. Each configuration is run REPETITIONS times
# (default 3) into a fresh output folder; the best wall time counts.
# Goal: --jobs N at least 0.6 x N times as fast as --jobs 1, N = nproc.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
asmrep=${1:-$repo/build/release/bin/asmrep}
reps=${2:-3}
size=${3:-20}
jobs=$(nproc)

[ -x "$asmrep" ] || { echo "bench_split.sh: no asmrep at $asmrep (give its path)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$repo/bench/step/make_large.py" "$work/large.stp" --size-mb "$size" >&2
parts=$("$asmrep" info "$work/large.stp" --no-tree | tail -n 1)

now() { date +%s%N; }

# best JOBS: the best wall time of a split with JOBS workers, in ns.
best() {
    b=0
    i=0
    while [ "$i" -lt "$reps" ]; do
        rm -rf "$work/out"
        # Read once beforehand so that every run finds the file in the page cache.
        cat "$work/large.stp" > /dev/null
        t0=$(now)
        "$asmrep" split "$work/large.stp" "$work/out" --jobs "$1" > /dev/null
        t1=$(now)
        t=$((t1 - t0))
        if [ "$b" -eq 0 ] || [ "$t" -lt "$b" ]; then b=$t; fi
        i=$((i + 1))
    done
    echo "$b"
}

one=$(best 1)
many=$(best "$jobs")
bytes=$(wc -c < "$work/large.stp")
written=$(ls "$work/out" | grep -c '\.stp$')

awk -v one="$one" -v many="$many" -v n="$jobs" -v bytes="$bytes" -v files="$written" -v parts="$parts" 'BEGIN {
    ratio = one / many
    printf "assembly: %.1f MB, %s\n", bytes / 1e6, parts
    printf "files written: %d (assembly and parts)\n", files
    printf "split --jobs 1:  %8.3f s\n", one / 1e9
    printf "split --jobs %d: %8.3f s\n", n, many / 1e9
    printf "speed-up: %.2f (%.2f x N with N = %d); goal at least %.1f: %s\n",
        ratio, ratio / n, n, 0.6 * n, (ratio >= 0.6 * n) ? "met" : "missed"
}'
