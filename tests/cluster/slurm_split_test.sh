#!/bin/sh
# asmrep split's plan run as a Slurm job array on a one-node cluster of this
# machine (slurm_one_node.sh), then --finish: every part must be written,
# byte for byte as a split that runs its own workers writes it, and every
# task must have read its part through the part index.
#
#   slurm_split_test.sh ASMREP [ASSEMBLY...]
#
# Default assemblies: the bundled car (one file) and plant (parts in files of
# their own). Exit 0 when it passed, 1 when it failed, 77 (with the reason)
# when no cluster can be started here.
set -u

if [ $# -lt 1 ]; then
    echo "usage: slurm_split_test.sh ASMREP [ASSEMBLY...]" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
asmrep=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
[ $# -gt 0 ] || set -- "$here/../../examples/car/car.stp" "$here/../../examples/plant/plant.stp"

work=$(mktemp -d "${TMPDIR:-/tmp}/asmrep-slurm.XXXXXX")
cleanup() {
    "$here/slurm_one_node.sh" stop "$work/cluster"
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

conf=$("$here/slurm_one_node.sh" start "$work/cluster")
status=$?
[ $status -eq 0 ] || exit $status
export SLURM_CONF="$conf"

fail() {
    echo "slurm_split_test.sh: FAIL: $*" >&2
    for log in "$work"/task-*.log; do
        [ -s "$log" ] && sed "s|^|    $(basename "$log"): |" "$log" >&2
    done
    exit 1
}

n=0
for source in "$@"; do
    n=$((n + 1))
    stem=$(basename "$source" | sed 's/\.[^.]*$//')
    out=$work/out$n
    local=$work/local$n
    "$asmrep" split "$source" "$out" --plan "$work/jobs$n.txt" > /dev/null || fail "$source: split --plan failed"
    tasks=$(wc -l < "$work/jobs$n.txt")
    [ "$tasks" -gt 0 ] || fail "$source: an empty plan"
    [ -s "$out/$stem.parts.idx" ] || fail "$source: no part index beside the manifest"
    start=$(date +%s%N)
    job=$(sbatch --array=1-"$tasks" --parsable --chdir="$work" --output="$work/task-%a.log" \
        --job-name="asmrep-$stem" \
        --wrap "sed -n \"\${SLURM_ARRAY_TASK_ID}p\" '$work/jobs$n.txt' | sh") ||
        fail "$source: the array job was not accepted"
    # sbatch --wait looks every few seconds; the tasks take milliseconds.
    i=0
    while [ -n "$(squeue -h -j "$job" -o %i 2> /dev/null)" ]; do
        i=$((i + 1))
        [ $i -lt 3000 ] || fail "$source: the array job did not end within 5 minutes"
        sleep 0.1
    done
    end=$(date +%s%N)
    # Every task read its part through the index: nothing on its stderr.
    for log in "$work"/task-*.log; do
        [ -s "$log" ] && fail "$source: a task wrote to its log: $(head -n 1 "$log")"
    done
    "$asmrep" split "$source" "$out" --finish > /dev/null || fail "$source: split --finish reports missing parts"
    [ -e "$out/$stem.parts.idx" ] && fail "$source: --finish left the part index"
    "$asmrep" split "$source" "$local" --jobs 2 > /dev/null || fail "$source: the local split failed"
    for part in "$local"/*.stp; do
        cmp -s "$part" "$out/$(basename "$part")" || fail "$source: $(basename "$part") differs from the local split"
    done
    [ "$(ls "$out"/*.stp | wc -l)" -eq "$(ls "$local"/*.stp | wc -l)" ] || fail "$source: not the same files"
    echo "slurm_split_test.sh: $(basename "$source"): $tasks array tasks, $(( (end - start) / 1000000 )) ms, every part written as a local split writes it"
    rm -f "$work"/task-*.log
done
exit 0
