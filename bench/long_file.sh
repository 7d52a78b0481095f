#!/usr/bin/env bash
# Peak memory and time of vazezav-render on one long recording: by default two
# hours of stereo 48 kHz 24-bit audio (about 2 GB), learning with --noise auto
# (which reads the file twice) and writing WAV. The peak resident memory must
# not depend on the length. Then the same file with --jobs 1 and --jobs 2
# (one file cut into pieces on both cores), wall times side by side, and the
# two outputs compared byte for byte.
#   HOURS=3.5 FLOAT=1 bench/long_file.sh   a float output past 4 GB, which must be RF64
# Usage: bench/long_file.sh [path/to/vazezav-render]
set -euo pipefail
cd "$(dirname "$0")/.."

tool="${1:-build/release/tools/render/vazezav-render}"
hours="${HOURS:-2}"
[[ -x "$tool" ]] || { echo "build vazezav-render first (bash scripts/run.sh), or pass its path" >&2; exit 1; }
for pkg in sox time; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" \
        || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$pkg" >/dev/null; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vazezav-long.XXXXXX")
trap 'rm -rf "$work"' EXIT
seconds=$(awk -v h="$hours" 'BEGIN { print h * 3600 }')

sox -n -r 48000 -c 2 -b 24 "$work/in.wav" synth "$seconds" pinknoise vol 0.05
echo "input: $(du -h "$work/in.wav" | cut -f1), $hours h stereo 48 kHz 24-bit"

extension=wav
options=(--noise auto --quiet)
if [[ "${FLOAT:-0}" == 1 ]]; then options+=(--float); fi

/usr/bin/time -f "%e s wall, %U s user, %S s system, peak %M kB" -o "$work/time" \
    "$tool" "$work/in.wav" "$work/out.$extension" "${options[@]}" 2> "$work/log"
cat "$work/log"
echo "vazezav-render ${options[*]}: $(cat "$work/time")"
echo "output: $(du -h "$work/out.$extension" | cut -f1), $(head -c 4 "$work/out.$extension") header"

# One file on one core and on two: the same bytes, in less wall time.
"$tool" "$work/in.wav" "$work/room.xml.wav" --noise 0:1.5 --save-profile "$work/room.xml" --quiet 2>/dev/null
rm -f "$work/room.xml.wav"
for jobs in 1 2; do
    /usr/bin/time -f "%e %M" -o "$work/time-$jobs" \
        "$tool" "$work/in.wav" "$work/out-$jobs.$extension" --profile "$work/room.xml" --jobs "$jobs" --quiet 2>/dev/null
    read -r wall peak < "$work/time-$jobs"
    echo "--profile, --jobs $jobs: $wall s wall, peak $peak kB"
done
one=$(cut -d' ' -f1 "$work/time-1")
two=$(cut -d' ' -f1 "$work/time-2")
echo "--jobs 2 takes $(awk -v a="$two" -v b="$one" 'BEGIN { printf "%.2f", a / b }') of the wall time of --jobs 1"
if cmp -s "$work/out-1.$extension" "$work/out-2.$extension"; then
    echo "outputs identical byte for byte"
else
    echo "OUTPUTS DIFFER"
    exit 1
fi
