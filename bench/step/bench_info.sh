#!/bin/sh
# Reading speed of `asmrep info` against the speed limit of one pass over the
# same bytes (counting newlines with wc -l), on a file in the page cache.
#
#   bench_info.sh FILE [ASMREP] [REPETITIONS]
#
# FILE: a large assembly, e.g. made by make_large.py (at least 200 MB).
# ASMREP: the binary; default build/release/bin/asmrep of this repository.
# Reports the best of REPETITIONS (default 5) runs of each, MB/s (10^6 bytes),
# the ratio, for asmrep on all processors and pinned to one (taskset -c 0;
# wc -l runs on one anyway), the peak resident memory of asmrep (GNU time's
# maximum resident set size, which counts the mapped file's pages) and its
# peak private memory (RssAnon, sampled by peak_memory.py), and whether the
# goals hold: at least a quarter of the newline count's speed, peak memory
# below the file's size, private memory at most a quarter of it.
set -eu

if [ $# -lt 1 ]; then
    echo "usage: bench_info.sh FILE [ASMREP] [REPETITIONS]" >&2
    exit 2
fi
file=$1
here=$(cd "$(dirname "$0")" && pwd)
asmrep=${2:-$here/../../build/release/bin/asmrep}
reps=${3:-5}
gnutime=/usr/bin/time

[ -r "$file" ] || { echo "bench_info.sh: cannot read $file" >&2; exit 1; }
[ -x "$asmrep" ] || { echo "bench_info.sh: no asmrep at $asmrep (give its path)" >&2; exit 1; }
[ -x "$gnutime" ] || { echo "bench_info.sh: GNU time missing (Debian package 'time')" >&2; exit 1; }

bytes=$(wc -c < "$file")
rss=$(mktemp)
trap 'rm -f "$rss"' EXIT

# Nanoseconds of the wall clock.
now() { date +%s%N; }

# run LABEL CMD...: best wall time (ns) and largest peak RSS (kB) over the
# repetitions, printed as "ns kB".
run() {
    best=0
    peak=0
    i=0
    while [ $i -lt "$reps" ]; do
        start=$(now)
        "$gnutime" -f %M -o "$rss" "$@" > /dev/null
        end=$(now)
        t=$((end - start))
        kb=$(tail -n 1 "$rss")
        if [ $best -eq 0 ] || [ $t -lt $best ]; then best=$t; fi
        if [ "$kb" -gt $peak ]; then peak=$kb; fi
        i=$((i + 1))
    done
    echo "$best $peak"
}

# Bring the file into the page cache, and check asmrep reads it at all.
cat "$file" > /dev/null
"$asmrep" info --no-tree "$file" > /dev/null

set -- $(run wc -l "$file")
wc_ns=$1
wc_kb=$2
set -- $(run "$asmrep" info --no-tree "$file")
asm_ns=$1
asm_kb=$2
set -- $(run taskset -c 0 "$asmrep" info --no-tree "$file")
one_ns=$1
anon_kb=0
i=0
while [ $i -lt "$reps" ]; do
    set -- $(python3 "$here/peak_memory.py" "$asmrep" info --no-tree "$file")
    if [ "$1" -gt $anon_kb ]; then anon_kb=$1; fi
    i=$((i + 1))
done

awk -v bytes="$bytes" -v wc_ns="$wc_ns" -v asm_ns="$asm_ns" -v wc_kb="$wc_kb" -v asm_kb="$asm_kb" -v reps="$reps" \
    -v one_ns="$one_ns" -v anon_kb="$anon_kb" -v file="$file" 'BEGIN {
    mb = bytes / 1e6
    wc_rate = mb / (wc_ns / 1e9)
    asm_rate = mb / (asm_ns / 1e9)
    ratio = asm_rate / wc_rate
    printf "file                 %s (%.1f MB)\n", file, mb
    printf "repetitions          %d, best of each\n", reps
    printf "wc -l                %8.3f s  %8.1f MB/s  peak %8.1f MB\n", wc_ns / 1e9, wc_rate, wc_kb / 1024
    printf "asmrep info          %8.3f s  %8.1f MB/s  peak %8.1f MB\n", asm_ns / 1e9, asm_rate, asm_kb / 1024
    one_rate = mb / (one_ns / 1e9)
    printf "asmrep info, 1 core  %8.3f s  %8.1f MB/s\n", one_ns / 1e9, one_rate
    printf "ratio                %.3f of the newline count (goal >= 0.25): %s\n", ratio, (ratio >= 0.25 ? "met" : "NOT met")
    printf "ratio, 1 core        %.3f of the newline count\n", one_rate / wc_rate
    printf "peak / file size     %.3f (goal < 1): %s\n", asm_kb * 1024 / bytes, (asm_kb * 1024 < bytes ? "met" : "NOT met")
    printf "private peak         %8.1f MB, %.3f of the file (goal <= 0.25): %s\n", anon_kb / 1024, anon_kb * 1024 / bytes, (anon_kb * 1024 <= bytes / 4 ? "met" : "NOT met")
}'
