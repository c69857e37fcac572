#!/bin/sh
# The cost of a split worker against the size of its part, on a large
# assembly, with hyperfine (Debian package hyperfine), in one run:
#
#   1. asmrep info --no-tree FILE  against  asmrep split FILE OUT --jobs N
#      (goal: the split at most 10 x the info), with hyperfine and then
#      interleaved, one of each per round;
#   2. asmrep part of one small part of FILE through the split's part index
#      against asmrep part of the file that holds only that part (the part
#      file the split wrote; goal: at most 3 x), and, for scale, the same
#      part read from the whole of FILE without the index.
#
#   bench_split_large.sh FILE [ASMREP] [JOBS] [PART] [RUNS]
#
# FILE: e.g. make_large.py's 200 MB assembly; JOBS: default nproc; PART: a
# small part's qualifier (default nut_c0, 39 KB in make_large.py's files);
# RUNS: hyperfine runs of the split (default 5; 30 of each part command).
# Work files go to a temporary folder beside FILE's folder, removed at the end.
set -eu

if [ $# -lt 1 ]; then
    echo "usage: bench_split_large.sh FILE [ASMREP] [JOBS] [PART] [RUNS]" >&2
    exit 2
fi
file=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
asmrep=${2:-$here/../../build/release/bin/asmrep}
jobs=${3:-$(nproc)}
part=${4:-nut_c0}
runs=${5:-5}
command -v hyperfine > /dev/null || { echo "bench_split_large.sh: hyperfine missing (Debian package hyperfine)" >&2; exit 1; }
[ -x "$asmrep" ] || { echo "bench_split_large.sh: no asmrep at $asmrep" >&2; exit 1; }

work=$(mktemp -d "$(dirname "$file")/bench-split.XXXXXX")
trap 'rm -rf "$work"' EXIT
stem=$(basename "$file" | sed 's/\.[^.]*$//')
cat "$file" > /dev/null

echo "== split --jobs $jobs against info, $(wc -c < "$file") bytes, load $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine --style basic --warmup 1 --runs "$runs" --export-markdown "$work/split.md" \
    --prepare "rm -rf '$work/out'" \
    -n info "'$asmrep' info --no-tree '$file'" \
    -n "split --jobs $jobs" "'$asmrep' split '$file' '$work/out' --jobs $jobs"
cat "$work/split.md"

# The load of a shared machine changes from one second to the next: the
# two commands again, one after the other in each round, with the ratio of
# each round (the split's own workers share the processors with what else
# runs, info mostly does not).
echo "== interleaved: info then split --jobs $jobs, $runs rounds"
now() { date +%s.%N; }
worst=0
best=1000000
for round in $(seq "$runs"); do
    rm -rf "$work/out"
    t0=$(now)
    "$asmrep" info --no-tree "$file" > /dev/null
    t1=$(now)
    "$asmrep" split "$file" "$work/out" --jobs "$jobs" > /dev/null
    t2=$(now)
    line=$(echo "$t0 $t1 $t2" | awk '{ i = $2 - $1; s = $3 - $2; printf "%.3f %.3f %.2f", i, s, s / i }')
    echo "round $round: info, split, ratio: $line (load $(cut -d' ' -f1 /proc/loadavg))"
    ratio=${line##* }
    worst=$(echo "$ratio $worst" | awk '{ print ($1 > $2) ? $1 : $2 }')
    best=$(echo "$ratio $best" | awk '{ print ($1 < $2) ? $1 : $2 }')
done
echo "split / info per round: best $best, worst $worst"

echo "== asmrep part '$part': through the part index, from its own file, from the whole source"
rm -rf "$work/out"
"$asmrep" split "$file" "$work/out" --plan "$work/jobs.txt" > /dev/null
index=$work/out/$stem.parts.idx
"$asmrep" part "$file" --qualification-name "$part" --output "$work/own.stp" --part-index "$index"
hyperfine --style basic --warmup 3 --runs 30 --export-markdown "$work/part.md" \
    -n "part, index" "'$asmrep' part '$file' --qualification-name '$part' --output '$work/a.stp' --part-index '$index'" \
    -n "part, own file" "'$asmrep' part '$work/own.stp' --qualification-name '$part' --output '$work/b.stp'"
cat "$work/part.md"
hyperfine --style basic --warmup 1 --runs 3 \
    -n "part, whole source" "'$asmrep' part '$file' --qualification-name '$part' --output '$work/c.stp'"
echo "part index: $(wc -c < "$index") bytes for $(wc -l < "$work/jobs.txt") plan lines"
