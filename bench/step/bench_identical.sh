#!/bin/sh
# The cost of comparing the parts' geometry: `asmrep info --identical`
# against `asmrep info` of the same file (goal: at most 2x), with hyperfine.
#
#   bench_identical.sh FILE... [-- ASMREP]
#
# FILE: e.g. the shared LattePanda file and a 200 MB file of make_large.py.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
asmrep=$here/../../build/release/bin/asmrep
files=""
while [ $# -gt 0 ]; do
    if [ "$1" = "--" ]; then
        asmrep=$2
        break
    fi
    files="$files $1"
    shift
done
command -v hyperfine >/dev/null || { echo "bench_identical.sh: hyperfine missing (Debian package 'hyperfine')" >&2; exit 1; }
for file in $files; do
    hyperfine -N -w 2 -r 10 "$asmrep info --no-tree $file" "$asmrep info --identical --no-tree $file"
done
