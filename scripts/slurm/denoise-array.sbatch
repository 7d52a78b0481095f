#!/usr/bin/env bash
# Denoises an archive as a Slurm job array: each task renders one slice of a
# list of files (one path a line) with vazezav-render into one output folder.
# Paths in the list keep their folders under the output folder, so two files
# of one name in two folders never meet, whichever tasks render them. A task
# leaves outputs that already exist alone (--skip-existing): submitting the
# same array again renders only what is missing.
#
#   find interviews -name '*.flac' > files.txt
#   per_task=20
#   tasks=$(( ($(wc -l < files.txt) + per_task - 1) / per_task ))
#   sbatch --array=1-$tasks scripts/slurm/denoise-array.sbatch files.txt clean $per_task --noise auto
#
# Arguments: LIST OUT_DIR [FILES_PER_TASK [vazezav-render options...]].
# Relative paths are taken from the folder sbatch was called in. The tool is
# vazezav-render on PATH, or $VAZEZAV_RENDER. Each task renders its slice on
# the cores Slurm gave it (--cpus-per-task).
#SBATCH --job-name=vazezav-denoise
#SBATCH --cpus-per-task=1
#SBATCH --output=vazezav-denoise-%A_%a.log
set -euo pipefail

if (($# < 2)); then
    echo "usage: sbatch --array=1-N denoise-array.sbatch LIST OUT_DIR [FILES_PER_TASK [options...]]" >&2
    exit 2
fi
list=$1 out=$2 per_task=${3:-1}
shift $(($# < 3 ? $# : 3))
task=${SLURM_ARRAY_TASK_ID:?"run as a job array: sbatch --array=1-N"}
tool=${VAZEZAV_RENDER:-vazezav-render}

first=$(((task - 1) * per_task + 1))
last=$((task * per_task))
mapfile -t files < <(sed -n "${first},${last}p" "$list")
if ((${#files[@]} == 0)); then
    echo "task $task: no lines $first to $last in $list" >&2
    exit 0
fi

exec "$tool" --skip-existing --quiet --jobs "${SLURM_CPUS_PER_TASK:-1}" --out-dir "$out" "$@" -- "${files[@]}"
