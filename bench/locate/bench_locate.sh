#!/bin/sh
# asmrep locate with and without --listing-cache on a warm tree: N parts
# moved into the 20 folders of a search path (every 50th also in a second
# folder), for each N given (default 500 and 5000). Two builds of asmrep
# can be set side by side: BEFORE=path/to/old/asmrep.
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
done
