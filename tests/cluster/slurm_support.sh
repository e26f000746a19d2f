# shellcheck shell=bash
# A one-node Slurm cluster in a scratch directory, for the tests: munged on a
# private socket, slurmctld and slurmd with their own configuration, state,
# logs and pid files, all started here and stopped by pid. Sourced, not run.
# Expects $tmp; sets SLURM_CONF and slurm_pids.

slurm_pids=()
stop_slurm() {
    stop_pids "${slurm_pids[@]}"
    slurm_pids=()
}

# Starts the daemons and waits until the node takes jobs.
start_slurm() {
    local s=$tmp/slurm
    mkdir -p "$s/state" "$s/spool" "$s/munge"
    # munged checks that its socket's directory is not writable by others.
    chmod 755 "$s/munge"
    dd if=/dev/urandom of="$s/munge.key" bs=1024 count=1 status=none
    chmod 400 "$s/munge.key"
    munged --foreground --force --socket="$s/munge/munge.socket" --key-file="$s/munge.key" \
        --pid-file="$s/munged.pid" --log-file="$s/munged.log" --seed-file="$s/munged.seed" 2>>"$s/munged.err" &
    slurm_pids+=($!)
    wait_for_file "$s/munge/munge.socket" 30

    local user cpus
    user=$(id -un)
    cpus=$(nproc)
    [ "$cpus" -le 4 ] || cpus=4
    cat >"$s/slurm.conf" <<EOF
ClusterName=quillextest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$s/munge/munge.socket
StateSaveLocation=$s/state
SlurmdSpoolDir=$s/spool
SlurmctldPidFile=$s/slurmctld.pid
SlurmdPidFile=$s/slurmd.pid
SlurmctldLogFile=$s/slurmctld.log
SlurmdLogFile=$s/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SwitchType=switch/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/backfill
SchedulerParameters=sched_interval=1,bf_interval=1,sched_min_interval=0
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SlurmdParameters=config_overrides
ReturnToService=2
NodeName=quillexnode NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=1000 State=UNKNOWN
PartitionName=quillex Nodes=quillexnode Default=YES MaxTime=INFINITE State=UP
EOF
    : >"$s/cgroup.conf"
    export SLURM_CONF=$s/slurm.conf
    slurmctld -D -i -f "$SLURM_CONF" 2>>"$s/slurmctld.err" &
    slurm_pids+=($!)
    slurmd -D -N quillexnode -f "$SLURM_CONF" 2>>"$s/slurmd.err" &
    slurm_pids+=($!)
    # The node is up when it reports itself idle.
    local waited=0
    until [ "$(sinfo -h -n quillexnode -o %T 2>/dev/null)" = idle ]; do
        [ "$waited" -lt 1200 ] || {
            tail -n 5 "$s"/*.log "$s"/*.err >&2
            fail "the Slurm node did not come up"
        }
        sleep 0.05
        waited=$((waited + 1))
    done
}
