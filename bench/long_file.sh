#!/usr/bin/env bash
# Peak memory and time of vazezav-render on one long recording: by default two
# hours of stereo 48 kHz 24-bit audio (about 2 GB), learning with --noise auto
# (which reads the file twice) and writing WAV. The peak resident memory must
# not depend on the length.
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
