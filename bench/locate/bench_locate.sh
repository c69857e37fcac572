#!/bin/sh
# asmrep locate with and without --listing-cache on a warm tree: N parts
# moved into the 20 folders of a search path (every 50th also in a second
# folder), for each N given (default 500 and 5000). Two builds of asmrep
# can be set side by side: BEFORE=path/to/old/asmrep. Each run's peak
# resident memory is shown beside its calls; ROUNDS=R adds R interleaved
# rounds (every command three times per round, in turn) and the ratio of
# each build's run without the cache to its run with it, min / median / max
# over the rounds.
#
#     bench/locate/bench_locate.sh build/release/bin/asmrep [N ...]
set -eu
asmrep=$1
shift
[ $# -gt 0 ] || set -- 500 5000
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for n in "$@"; do
    tree=$work/tree$n
    search=$(python3 "$here/make_tree.py" "$n" "$tree")
    commands=""
    for build in ${BEFORE:+"$BEFORE"} "$asmrep"; do
        # Warm the tree and show what a run asks of the disk.
        for cache in "" --listing-cache; do
            "$build" locate "$tree/top.stp" --search-path "$search" $cache >/dev/null 2>&1 || true
            checks=$(strace -f -qq -e trace=%file -o /dev/stdout "$build" locate "$tree/top.stp" \
                --search-path "$search" $cache 2>/dev/null | grep -c '/lib/d[0-9]*/c[0-9]*\.stp"' || true)
            echo "N=$n $build ${cache:-(existence)}: $checks calls naming a component file"
            peak=$(/usr/bin/time -f %M "$build" locate "$tree/top.stp" --search-path "$search" $cache 2>&1 \
                >/dev/null | tail -n 1)
            echo "N=$n $build ${cache:-(existence)}: peak resident $((peak / 1024)) MiB"
        done
    done
    if [ -n "${BEFORE:-}" ]; then
        hyperfine -N -w 2 -r 10 --export-markdown "$work/n$n.md" \
            -n "before existence N=$n" "$BEFORE locate $tree/top.stp --search-path $search" \
            -n "before cache N=$n" "$BEFORE locate $tree/top.stp --search-path $search --listing-cache" \
            -n "after existence N=$n" "$asmrep locate $tree/top.stp --search-path $search" \
            -n "after cache N=$n" "$asmrep locate $tree/top.stp --search-path $search --listing-cache" \
            -i >/dev/null
    else
        hyperfine -N -w 2 -r 10 --export-markdown "$work/n$n.md" \
            -n "existence N=$n" "$asmrep locate $tree/top.stp --search-path $search" \
            -n "cache N=$n" "$asmrep locate $tree/top.stp --search-path $search --listing-cache" \
            -i >/dev/null
    fi
    cat "$work/n$n.md"
    round=0
    while [ "$round" -lt "${ROUNDS:-0}" ]; do
        round=$((round + 1))
        for build in ${BEFORE:+"$BEFORE"} "$asmrep"; do
            hyperfine -N -w 1 -r 3 --export-json "$work/r$n-$round-$(echo "$build" | cksum | cut -d' ' -f1).json" \
                -n existence "$build locate $tree/top.stp --search-path $search" \
                -n cache "$build locate $tree/top.stp --search-path $search --listing-cache" -i >/dev/null 2>&1
        done
    done
    if [ "${ROUNDS:-0}" -gt 0 ]; then
        for build in ${BEFORE:+"$BEFORE"} "$asmrep"; do
            python3 - "$n" "$build" "$work"/r"$n"-*-"$(echo "$build" | cksum | cut -d' ' -f1)".json <<'PY'
import json, statistics, sys
ratios = []
for name in sys.argv[3:]:
    means = {r["command"]: r["mean"] for r in json.load(open(name))["results"]}
    ratios.append(means["existence"] / means["cache"])
print("N=%s %s: without / with the cache over %d rounds: %.2f / %.2f / %.2f" %
      (sys.argv[1], sys.argv[2], len(ratios), min(ratios), statistics.median(ratios), max(ratios)))
PY
        done
    fi
done
