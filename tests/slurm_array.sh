#!/usr/bin/env bash
# Runs scripts/slurm/denoise-array.sbatch as a job array on the Slurm cluster
# this machine can reach: five files, two of one name in two folders, in
# three tasks of two files; then again, which must render nothing anew.
# Exits 77 (skipped) where no cluster answers.
#   slurm_array.sh path/to/vazezav-render path/to/denoise-array.sbatch
set -euo pipefail
tool=$(realpath "$1")
script=$(realpath "$2")

if ! command -v sbatch >/dev/null || ! sinfo -h >/dev/null 2>&1; then
    echo "no Slurm cluster answers here (scripts/slurm/start-local.sh starts one); skipped"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$tool" --demo demo >/dev/null
mkdir -p day1 day2/deep
cp demo/noisy.wav day1/take1.wav
cp demo/noisy.wav day2/take1.wav
cp demo/noisy.wav day2/deep/take2.wav
cp demo/noisy.wav day2/take3.wav
cp demo/noisy.wav "day2/take 4.wav"
find day1 day2 -name '*.wav' | sort > files.txt

submit() {
    VAZEZAV_RENDER="$tool" sbatch --wait --quiet --array=1-3 "$script" files.txt clean 2 --noise 0:1.4
}

started=$(date +%s%N)
submit
echo "job array of 3 tasks over 5 files: $((($(date +%s%N) - started) / 1000000)) ms"

while IFS= read -r file; do
    [[ -s "clean/$file" ]] || { echo "missing output for $file"; find clean; cat vazezav-denoise-*.log; exit 1; }
done < files.txt
[[ $(find clean -name '*.wav' | wc -l) == 5 ]] || { echo "expected 5 outputs"; find clean; exit 1; }
if find clean -name '*.partial' | grep -q .; then
    echo "temporary files left"
    exit 1
fi

# Submitted again, every task finds its outputs in place.
before=$(stat -c %Y clean/day1/take1.wav clean/day2/take1.wav | md5sum)
submit
after=$(stat -c %Y clean/day1/take1.wav clean/day2/take1.wav | md5sum)
[[ "$before" == "$after" ]] || { echo "a resumed array rendered again"; exit 1; }
grep -h "skipped" vazezav-denoise-*.log | tail -n 3
echo "ok"
