#!/bin/sh
# A one-node Slurm cluster on this machine, everything under one folder:
# its own munge key and daemon, slurmctld and slurmd on free ports, state,
# spool and logs. Nothing outside the folder is read or changed, so it
# runs beside a real cluster's configuration and beside another copy of
# itself. Needs root (slurmd runs the jobs) and Debian's slurm-wlm and
# munge packages.
#
#   slurm_one_node.sh start DIR   configures and starts the cluster in DIR
#                                 (made if missing), waits for the node to
#                                 take jobs; exit 0, or 77 with the reason
#                                 on standard error when it cannot start
#   slurm_one_node.sh stop DIR    stops the daemons started in DIR
#
# While it runs, commands reach it with SLURM_CONF=DIR/slurm.conf, e.g.
#   SLURM_CONF=DIR/slurm.conf sbatch --array=1-10 --wait job.sh
set -u

skip() {
    echo "slurm_one_node.sh: cannot start a Slurm cluster here: $*" >&2
    exit 77
}

stop() {
    dir=$1
    for name in slurmd slurmctld munged; do
        pid_file=$dir/$name.pid
        [ -s "$pid_file" ] || continue
        pid=$(cat "$pid_file")
        # Only a daemon this script started, found by its own pid file.
        if kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null
            i=0
            while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do
                sleep 0.1
                i=$((i + 1))
            done
            kill -9 "$pid" 2>/dev/null || true
        fi
        rm -f "$pid_file"
    done
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start() {
    dir=$1
    [ "$(id -u)" -eq 0 ] || skip "not running as root (slurmd must be root to run jobs)"
    for tool in munged slurmctld slurmd sbatch sinfo scontrol python3; do
        command -v "$tool" > /dev/null 2>&1 || skip "$tool not installed (Debian packages slurm-wlm and munge)"
    done
    mkdir -p "$dir/munge" "$dir/state" "$dir/spool" || skip "cannot make $dir"
    dir=$(cd "$dir" && pwd)
    chmod 0700 "$dir/munge"

    # munge: a key of our own and a socket in the folder.
    dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 2> /dev/null || skip "cannot make a munge key"
    chmod 0400 "$dir/munge/munge.key"
    socket=$dir/munge/munge.socket
    munged --force --key-file="$dir/munge/munge.key" --socket="$socket" --pid-file="$dir/munged.pid" \
        --log-file="$dir/munge/munged.log" --seed-file="$dir/munge/munged.seed" 2> "$dir/munged.err" ||
        skip "munged did not start: $(tail -n 1 "$dir/munged.err" 2>/dev/null)"

    node=$(hostname -s)
    cpus=$(nproc)
    ctld_port=$(free_port)
    slurmd_port=$(free_port)
    while [ "$slurmd_port" = "$ctld_port" ]; do slurmd_port=$(free_port); done
    cat > "$dir/slurm.conf" << EOF
ClusterName=asmrep
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
LaunchParameters=use_interactive_step
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
ReturnToService=2
SlurmdParameters=config_overrides
MessageTimeout=30
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=local Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
    export SLURM_CONF="$dir/slurm.conf"
    slurmctld -f "$SLURM_CONF" -i 2> "$dir/slurmctld.err" ||
        { stop "$dir"; skip "slurmctld did not start: $(tail -n 1 "$dir/slurmctld.err" 2>/dev/null)"; }
    slurmd -f "$SLURM_CONF" -N "$node" 2> "$dir/slurmd.err" ||
        { stop "$dir"; skip "slurmd did not start: $(tail -n 1 "$dir/slurmd.err" 2>/dev/null)"; }
    # The node takes jobs once slurmctld has heard from slurmd.
    i=0
    while [ $i -lt 100 ]; do
        state=$(sinfo -h -n "$node" -o %T 2> /dev/null | head -n 1)
        case "$state" in
        idle* | mixed* | allocated*) echo "$SLURM_CONF"; return 0 ;;
        esac
        sleep 0.2
        i=$((i + 1))
    done
    reason=$(tail -n 1 "$dir/slurmd.log" 2>/dev/null)
    stop "$dir"
    skip "the node did not become idle (state '${state:-unknown}'; slurmd log: $reason)"
}

case "${1:-}" in
start) [ $# -eq 2 ] || { echo "usage: slurm_one_node.sh start|stop DIR" >&2; exit 2; }; start "$2" ;;
stop) [ $# -eq 2 ] || { echo "usage: slurm_one_node.sh start|stop DIR" >&2; exit 2; }; stop "$2" ;;
*) echo "usage: slurm_one_node.sh start|stop DIR" >&2; exit 2 ;;
esac
