#!/bin/sh
# asmrep against Open CASCADE in one Google Benchmark run, the cases
# interleaved in random order: `asmrep info` against the outside reader's
# ReadFile alone and ReadFile plus Transfer, on the largest shared sample
# and on a generated 200 MB assembly; `asmrep split` (one worker per
# processor, and one worker) against the outside writer's extern mode on a
# generated 20 MB assembly, with peak memory and the bytes each writes.
#
#   bench_peer.sh [BUILD_DIR] [REPETITIONS]
#
# BUILD_DIR: the bench preset's build (default build/bench of this
# repository: cmake --preset bench && cmake --build --preset bench).
# REPETITIONS: default 3. The generated files are made by
# bench/step/make_large.py in a temporary folder and removed at the end.
# Open CASCADE on the 200 MB file takes minutes and some GB of memory.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${1:-$repo/build/bench}
reps=${2:-3}
data=$(cd "$repo/../shared/data/step" 2>/dev/null && pwd) || { echo "bench_peer.sh: no ../shared/data/step beside the repository" >&2; exit 1; }
bench=$build/bin/zemb_occt_peer_bench
[ -x "$bench" ] || { echo "bench_peer.sh: no $bench (build the bench preset where Open CASCADE is installed)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$repo/bench/step/make_large.py" "$work/large200.stp" >&2
python3 "$repo/bench/step/make_large.py" "$work/large20.stp" --size-mb 20 >&2
largest="$data/large/LattePanda_Mu_H4.0_Horizontal.step"
# Every file from the page cache.
cat "$largest" "$work/large200.stp" "$work/large20.stp" > /dev/null

"$bench" --info "$largest" --info "$work/large200.stp" --split "$work/large20.stp" --work "$work/out" \
    --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_counters_tabular=true
