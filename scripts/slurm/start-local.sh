#!/usr/bin/env bash
# Installs Debian's Slurm and MUNGE and starts a one-node cluster on this
# machine (as root), for trying the job-array script here and in CI. Safe to
# run again: a cluster that already answers is left as it is.
# On a real cluster none of this is needed: its admins run Slurm.
set -euo pipefail

log() { echo "slurm: $*" >&2; }

if sinfo -h >/dev/null 2>&1; then
    log "a cluster already answers"
    exit 0
fi
if [[ $(id -u) -ne 0 ]]; then
    log "starting a local cluster needs root"
    exit 1
fi

packages=(slurmctld slurmd slurm-client munge)
missing=()
for pkg in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || missing+=("$pkg")
done
if ((${#missing[@]})); then
    log "installing ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# MUNGE authenticates the daemons to each other; its socket folder must
# belong to munge.
mkdir -p /run/munge && chown munge:munge /run/munge
if ! munge -n 2>/dev/null | unmunge >/dev/null 2>&1; then
    runuser -u munge -- /usr/sbin/munged
fi

# One node, named after this host, with its cores and most of its memory.
host=$(hostname)
state=/var/tmp/vazezav-slurm
mkdir -p "$state/spool" "$state/state"
cat > /etc/slurm/slurm.conf <<CONF
ClusterName=local
SlurmctldHost=$host
AuthType=auth/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SlurmctldPidFile=$state/slurmctld.pid
SlurmdPidFile=$state/slurmd.pid
SlurmdSpoolDir=$state/spool
StateSaveLocation=$state/state
SlurmUser=root
ReturnToService=2
NodeName=$host CPUs=$(nproc) RealMemory=$(free -m | awk '/Mem/ { print int($2 * 0.8) }') State=UNKNOWN
PartitionName=debug Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF

slurmctld
slurmd

for _ in $(seq 1 30); do
    if sinfo -h -o '%T' 2>/dev/null | grep -qE 'idle|mixed|alloc'; then
        log "one-node cluster up: $(sinfo -h -o '%P %a %D %T %N' | head -n1)"
        exit 0
    fi
    sleep 1
done
log "the cluster did not come up; see /var/log/slurm*"
exit 1
