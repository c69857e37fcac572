#!/bin/sh
# Whether two builds of asmrep merge alike: every STEP file under the
# folders given (default: the shared sample files and examples/) is split
# by OLD, and OLD and NEW then merge the same split, and the file itself
# (which merges the files it references, if any); their outputs and
# messages must be byte for byte the same. The sample files are looked for
# in ZEMB_STEP_DATA_DIR, else in ../shared/data/step beside the repository.
#
#   compare_merge.sh OLD NEW [FOLDER|FILE ...]
#
# Prints one line per difference and a count at the end; exits 1 on any.
set -eu

if [ $# -lt 2 ]; then
    echo "usage: compare_merge.sh OLD NEW [FOLDER|FILE ...]" >&2
    exit 2
fi
old=$1
new=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
[ $# -gt 0 ] || set -- "${ZEMB_STEP_DATA_DIR:-$repo/../shared/data/step}" "$repo/examples"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

files=0
splits=0
differ=0
# same LABEL ARGS...: merges with both builds, compares.
same() {
    label=$1
    shift
    rm -f "$work/a.stp" "$work/b.stp"
    a=0
    b=0
    "$old" merge "$@" "$work/a.stp" > "$work/a.out" 2> "$work/a.err" || a=$?
    "$new" merge "$@" "$work/b.stp" > "$work/b.out" 2> "$work/b.err" || b=$?
    sed -i "s#$work/[ab]\.stp#OUT#g" "$work/a.out" "$work/b.out" "$work/a.err" "$work/b.err"
    if [ "$a" != "$b" ] || ! cmp -s "$work/a.out" "$work/b.out" || ! cmp -s "$work/a.err" "$work/b.err"; then
        echo "differs (status or messages): $label"
        differ=$((differ + 1))
    elif [ -e "$work/a.stp" ] || [ -e "$work/b.stp" ]; then
        if ! cmp -s "$work/a.stp" "$work/b.stp"; then
            echo "differs (output): $label"
            differ=$((differ + 1))
        fi
    fi
}

find "$@" -type f \( -iname '*.stp' -o -iname '*.step' \) | sort > "$work/list"
while IFS= read -r file; do
    files=$((files + 1))
    same "$file" "$file"
    rm -rf "$work/split"
    if "$old" split "$file" "$work/split" > /dev/null 2>&1; then
        stem=$(basename "$file" | sed 's/\.[^.]*$//')
        top=$(ls "$work/split"/"$stem".st* 2> /dev/null | head -n 1)
        if [ -n "$top" ]; then
            splits=$((splits + 1))
            same "split of $file" "$top"
        fi
    fi
done < "$work/list"
echo "$files files, $splits splits, $differ differences"
[ "$differ" -eq 0 ]
