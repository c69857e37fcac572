#!/bin/sh
# What asmrep split costs against writing its own output, side by side,
# interleaved round by round (the load of a shared machine changes from
# one second to the next):
#
#   info   asmrep info --no-tree FILE (NEW build)
#   old    asmrep split FILE OUT with the OLD build, default options
#   new    asmrep split FILE OUT with the NEW build, default options
#   copy   cp -r of the finished split, then sync -f of the copy (the one
#          flush of the folder the split makes itself)
#
# and the peak private memory (RssAnon) of each split's parent process,
# sampled by bench/step/peak_memory.py (the workers are processes of their
# own and not counted).
#
#   bench_split_cost.sh FILE OLD NEW [ROUNDS]
#
# FILE: e.g. make_large.py's 200 MB or 1 GB assembly; OLD, NEW: asmrep
# binaries; ROUNDS: default 5. Goals: new at most 2 x copy and 5 x info;
# the parent's private memory at most 0.25 x the file. Work files go to a
# temporary folder beside FILE, removed at the end.
set -eu

if [ $# -lt 3 ]; then
    echo "usage: bench_split_cost.sh FILE OLD NEW [ROUNDS]" >&2
    exit 2
fi
file=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
old=$2
new=$3
rounds=${4:-5}
here=$(cd "$(dirname "$0")" && pwd)
peak="/usr/bin/python3 $here/../step/peak_memory.py"
for b in "$old" "$new"; do
    [ -x "$b" ] || { echo "bench_split_cost.sh: no asmrep at $b" >&2; exit 1; }
done

work=$(mktemp -d "$(dirname "$file")/bench-split-cost.XXXXXX")
trap 'rm -rf "$work"' EXIT
cat "$file" > /dev/null
bytes=$(wc -c < "$file")

now() { date +%s.%N; }
timed() {
    t0=$(now)
    "$@" > /dev/null
    t1=$(now)
    echo "$t0 $t1" | awk '{ printf "%.3f", $2 - $1 }'
}

echo "== $file: $bytes bytes, $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "round info old new copy new/info new/copy old/info (load)"
for round in $(seq "$rounds"); do
    rm -rf "$work/old" "$work/new" "$work/copy"
    i=$(timed "$new" info --no-tree "$file")
    o=$(timed "$old" split "$file" "$work/old")
    n=$(timed "$new" split "$file" "$work/new")
    rm -rf "$work/old"
    c=$(timed sh -c "cp -r '$work/new' '$work/copy' && sync -f '$work/copy'")
    echo "$round $i $o $n $c $(cut -d' ' -f1 /proc/loadavg)" |
        awk '{ printf "%s %s %s %s %s %.2f %.2f %.2f (load %s)\n", $1, $2, $3, $4, $5, $4 / $2, $4 / $5, $3 / $2, $6 }'
done | tee "$work/rounds.txt"
awk '{ a = $6; b = $7; c = $8
       if (NR == 1 || a < ia) ia = a; if (NR == 1 || a > xa) xa = a
       if (NR == 1 || b < ib) ib = b; if (NR == 1 || b > xb) xb = b
       if (NR == 1 || c < ic) ic = c; if (NR == 1 || c > xc) xc = c }
     END { printf "new / info: best %.2f, worst %.2f; new / copy: best %.2f, worst %.2f; old / info: best %.2f, worst %.2f\n",
                  ia, xa, ib, xb, ic, xc }' "$work/rounds.txt"

echo "== the parent's peak private memory (RssAnon, kB) and resident size, old then new"
for b in "$old" "$new"; do
    rm -rf "$work/mem"
    m=$($peak "$b" split "$file" "$work/mem")
    echo "$m $bytes" | awk -v b="$b" '{ printf "%s: RssAnon %d kB (%.2f x the file), VmRSS %d kB\n", b, $1, $1 * 1024 / $3, $2 }'
done
du -sb "$work/mem" | awk '{ printf "output: %d bytes\n", $1 }'
echo "files: $(find "$work/mem" -type f | wc -l)"
