#!/bin/sh
# asmrep merge of a split back into one file, against asmrep info of the
# merged file, at several sizes of make_large.py's assembly, with the time
# per MB (linear growth), the ratio to info and the private memory:
#
#   bench_merge.sh [ASMREP] [ROUNDS] [SIZES_MB] [OLD_ASMREP]
#
# ASMREP: default build/release/bin/asmrep of this repository. ROUNDS:
# interleaved rounds per size (default 5). SIZES_MB: default "20 200 1000".
# OLD_ASMREP: a build to compare with, run in the same rounds (its output
# must be byte for byte the same; skipped above BENCH_MERGE_OLD_MAX_MB,
# default 200, as a build that holds the whole split needs several GB). The assemblies are made by bench/step/make_large.py from the
# shared sample files (ZEMB_STEP_DATA_DIR, else ../shared/data/step beside
# the repository) and split by ASMREP in a work folder (default a temporary
# folder under /tmp; BENCH_MERGE_WORK to choose), removed at the end.
#
# Each size: hyperfine's view of info, merge (and the old merge), then
# ROUNDS rounds that run them one after the other, each round's
# merge / info ratio, and the private memory (RssAnon) and resident peak of
# each command sampled by bench/step/peak_memory.py. The goals: merge at
# most 3 x info, its time per MB at the largest size within 1.2 x that at
# the smallest, its private peak at most 0.5 x the merged file.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
asmrep=${1:-$repo/build/release/bin/asmrep}
rounds=${2:-5}
sizes=${3:-20 200 1000}
old=${4:-}
data=${ZEMB_STEP_DATA_DIR:-$repo/../shared/data/step}
command -v hyperfine > /dev/null || { echo "bench_merge.sh: hyperfine missing (Debian package hyperfine)" >&2; exit 1; }
[ -x "$asmrep" ] || { echo "bench_merge.sh: no asmrep at $asmrep" >&2; exit 1; }
work=$(mktemp -d "${BENCH_MERGE_WORK:-/tmp}/bench-merge.XXXXXX")
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

summary=$work/summary.txt
: > "$summary"
for size in $sizes; do
    python3 "$repo/bench/step/make_large.py" "$work/large$size.stp" --size-mb "$size" --data "$data" >&2
    "$asmrep" split "$work/large$size.stp" "$work/split$size" > /dev/null
    rm "$work/large$size.stp"
    top=$work/split$size/large$size.stp
    out=$work/merged$size.stp
    "$asmrep" merge "$top" "$out" > /dev/null
    bytes=$(wc -c < "$out")
    withOld=
    if [ -n "$old" ] && [ "$size" -le "${BENCH_MERGE_OLD_MAX_MB:-200}" ]; then
        withOld=yes
        "$old" merge "$top" "$work/old.stp" > /dev/null
        cmp "$out" "$work/old.stp" || { echo "bench_merge.sh: the two builds merge differently" >&2; exit 1; }
    fi
    echo "== $size MB: the split of $(ls "$work/split$size" | wc -l) files merged into $bytes bytes; load $(cut -d' ' -f1-3 /proc/loadavg)"
    cat "$work/split$size"/* "$out" > /dev/null
    if [ -n "$withOld" ]; then
        hyperfine --style basic --warmup 1 --runs "$rounds" --export-markdown "$work/h.md" \
            -n info "'$asmrep' info --no-tree '$out'" \
            -n merge "'$asmrep' merge '$top' '$work/m.stp'" \
            -n "old merge" "'$old' merge '$top' '$work/o.stp'" > /dev/null
    else
        hyperfine --style basic --warmup 1 --runs "$rounds" --export-markdown "$work/h.md" \
            -n info "'$asmrep' info --no-tree '$out'" \
            -n merge "'$asmrep' merge '$top' '$work/m.stp'" > /dev/null
    fi
    cat "$work/h.md"
    : > "$work/rounds"
    for round in $(seq "$rounds"); do
        t0=$(now)
        "$asmrep" info --no-tree "$out" > /dev/null
        t1=$(now)
        "$asmrep" merge "$top" "$work/m.stp" > /dev/null
        t2=$(now)
        t3=$t2
        if [ -n "$withOld" ]; then
            "$old" merge "$top" "$work/o.stp" > /dev/null
            t3=$(now)
        fi
        echo "$t0 $t1 $t2 $t3" | awk '{ i = $2 - $1; m = $3 - $2; o = $4 - $3; printf "%.4f %.4f %.4f %.3f\n", i, m, o, m / i }' >> "$work/rounds"
        echo "round $round: info, merge, old merge (s), merge / info: $(tail -n 1 "$work/rounds") (load $(cut -d' ' -f1 /proc/loadavg))"
    done
    info=$(python3 "$repo/bench/step/peak_memory.py" "$asmrep" info --no-tree "$out")
    merge=$(python3 "$repo/bench/step/peak_memory.py" "$asmrep" merge "$top" "$work/m.stp")
    line="$size MB"
    if [ -n "$withOld" ]; then
        oldmem=$(python3 "$repo/bench/step/peak_memory.py" "$old" merge "$top" "$work/o.stp")
    else
        oldmem="0 0"
    fi
    python3 - "$work/rounds" "$size" "$bytes" "$info" "$merge" "$oldmem" >> "$summary" << 'PY'
import statistics, sys
rows = [[float(x) for x in line.split()] for line in open(sys.argv[1])]
size, size_bytes = sys.argv[2], int(sys.argv[3])
info, merge, old = ([int(x) for x in a.split()] for a in sys.argv[4:7])
col = lambda k: sorted(r[k] for r in rows)
i, m, o, r = col(0), col(1), col(2), col(3)
med = statistics.median
text = ("%s MB | merged %.1f MB | info median %.3f s | merge min %.3f / median %.3f / max %.3f s | %.2f ms per MB"
        " | merge / info min %.2f / median %.2f / max %.2f | merge private %.1f MiB (%.2f x the file), resident %.1f MiB"
        " | info private %.1f MiB" % (size, size_bytes / 1e6, med(i), m[0], med(m), m[-1], med(m) * 1e9 / size_bytes,
                                      r[0], med(r), r[-1], merge[0] / 1024, merge[0] * 1024 / size_bytes,
                                      merge[1] / 1024, info[0] / 1024))
if old[0] > 0:
    text += " | old merge median %.3f s (%.2f x info), private %.1f MiB (%.2f x)" % (
        med(o), med(o) / med(i), old[0] / 1024, old[0] * 1024 / size_bytes)
print(text)
PY
    tail -n 1 "$summary"
    rm -rf "$work/split$size" "$out" "$work/m.stp" "$work/o.stp" "$work/old.stp"
done
echo "== summary"
cat "$summary"
