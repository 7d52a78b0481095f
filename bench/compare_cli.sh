#!/usr/bin/env bash
# vazezav-render measured side by side, in one run:
#   1. whole-process CPU and peak memory of vazezav-render, sox noisered and
#      ffmpeg afftdn on the same 60-second stereo 48 kHz file, each learning
#      from the same noise-only stretch (the first 1.5 s), with the ratios;
#   2. the tool's own overhead: its whole-process CPU against the engine's
#      benchmark figures for the same length of audio (vazezav_bench, stereo,
#      512-sample blocks: one block played again and again, and a recording
#      fed block by block as the tool feeds it), when the benchmark binary is
#      given or found;
#   3. --jobs 2 against --jobs 1 on eight such files (wall time).
# Installs sox, ffmpeg and GNU time if missing.
# Usage: bench/compare_cli.sh [path/to/vazezav-render [path/to/vazezav_bench]]
set -euo pipefail
cd "$(dirname "$0")/.."

tool="${1:-build/release/tools/render/vazezav-render}"
bench="${2:-}"
[[ -x "$tool" ]] || { echo "build vazezav-render first (bash scripts/run.sh), or pass its path" >&2; exit 1; }
if [[ -z "$bench" ]]; then
    for candidate in build/bench/bench/vazezav_bench build/tests/bench/vazezav_bench build/release/bench/vazezav_bench; do
        [[ -x "$candidate" ]] && { bench="$candidate"; break; }
    done
fi

missing=()
for pkg in sox ffmpeg time; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || missing+=("$pkg")
done
if ((${#missing[@]})); then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 60 s of stereo pink noise at about -30 dBFS, with a tone and its harmonics from 1.5 s on.
sox -n -r 48000 -c 2 -b 24 "$work/noise.wav" synth 60 pinknoise vol 0.05
sox -n -r 48000 -c 2 -b 24 "$work/tone.wav" synth 58.5 sine 220 sine 440 vol 0.2 pad 1.5 0
sox -m "$work/noise.wav" "$work/tone.wav" "$work/in.wav"

# User and system CPU seconds (children included) of the median run of five,
# by CPU total, read by bash's own timer (getrusage, millisecond precision);
# and the peak resident size of one run in kB (GNU time).
measure() {
    local runs=()
    for _ in 1 2 3 4 5; do
        local TIMEFORMAT='%3U %3S'
        runs+=("$({ time "$@" >/dev/null 2>&1; } 2>&1)")
    done
    /usr/bin/time -f "%M" -o "$work/m" "$@" >/dev/null 2>&1
    local median
    median=$(printf "%s\n" "${runs[@]}" | awk '{ print $1 + $2, $1, $2 }' | sort -n | sed -n 3p)
    echo "$median $(cat "$work/m")"
}

read -r ours ours_user ours_sys ours_mem < <(measure "$tool" "$work/in.wav" "$work/ours.wav" --noise 0:1.5 --quiet)
read -r sox_cpu _ _ sox_mem < <(measure sh -c "sox '$work/in.wav' -n trim 0 1.5 noiseprof '$work/prof' && sox '$work/in.wav' '$work/sox.wav' noisered '$work/prof' 0.21")
read -r ffmpeg_cpu _ _ ffmpeg_mem < <(measure ffmpeg -nostdin -y -i "$work/in.wav" \
    -af "asendcmd=c='0.0 afftdn sn start; 1.5 afftdn sn stop',afftdn" "$work/ffmpeg.wav")

echo "Whole process, 60 s stereo 48 kHz 24-bit, CPU (user + system) of the median of 5 runs"
printf "%-34s %8s %10s %12s\n" "command" "CPU s" "peak MB" "ours / it"
printf "%-34s %8.3f %10.1f %12s\n" "vazezav-render --noise 0:1.5" "$ours" "$(awk -v m="$ours_mem" 'BEGIN { print m / 1024 }')" "1.00"
printf "%-34s %8.3f %10.1f %12.2f\n" "sox noiseprof + noisered" "$sox_cpu" "$(awk -v m="$sox_mem" 'BEGIN { print m / 1024 }')" \
    "$(awk -v o="$ours" -v t="$sox_cpu" 'BEGIN { print o / t }')"
printf "%-34s %8.3f %10.1f %12.2f\n" "ffmpeg -af afftdn (sn 0-1.5 s)" "$ffmpeg_cpu" "$(awk -v m="$ffmpeg_mem" 'BEGIN { print m / 1024 }')" \
    "$(awk -v o="$ours" -v t="$ffmpeg_cpu" 'BEGIN { print o / t }')"

if [[ -n "$bench" && -x "$bench" ]]; then
    # This machine's speed drifts by several per cent from one second to the
    # next, so the tool and the engine are timed in turns, five times each,
    # and the medians compared.
    engine_seconds() {
        "$bench" --benchmark_filter="$1" --benchmark_min_time=0.5 --benchmark_format=json 2>/dev/null \
            | awk '/"realtime_x"/ { gsub (/[,]/, "", $2); printf "%.4f", 60 / $2; exit }'
    }
    users=() totals=() hot=() stream=()
    for _ in 1 2 3 4 5; do
        TIMEFORMAT='%3U %3S'
        read -r user sys < <({ time "$tool" "$work/in.wav" "$work/ours.wav" --noise 0:1.5 --quiet >/dev/null 2>&1; } 2>&1)
        users+=("$user")
        totals+=("$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')")
        hot+=("$(engine_seconds '^processBlock/channels:2/block:512$')")
        stream+=("$(engine_seconds '^processRecording$')")
    done
    median() { printf "%s\n" "$@" | sort -n | sed -n 3p; }
    user=$(median "${users[@]}"); total=$(median "${totals[@]}")

    echo
    echo "Tool against engine: the same 60 s of stereo audio in 512-sample blocks, medians of 5 runs in turns"
    echo "(the tool's user time is its own work: engine, decoding and encoding the files, its loop;"
    echo " its system time is the kernel reading and writing the files, fsync and starting the process)"
    printf "%-38s %8.3f s user, %.3f s user + system\n" "vazezav-render, whole process" "$user" "$total"
    for pair in "one block again and again|${hot[*]}" "a recording, block by block|${stream[*]}"; do
        label=${pair%%|*}
        # shellcheck disable=SC2086
        engine=$(median ${pair#*|})
        printf "%-38s %8.3f s (%.0fx real time): tool user +%.1f %%, user + system +%.1f %%\n" "engine, $label" "$engine" \
            "$(awk -v e="$engine" 'BEGIN { print 60 / e }')" \
            "$(awk -v o="$user" -v e="$engine" 'BEGIN { print (o / e - 1) * 100 }')" \
            "$(awk -v o="$total" -v e="$engine" 'BEGIN { print (o / e - 1) * 100 }')"
    done
fi

mkdir -p "$work/eight" "$work/out1" "$work/out2"
for i in 1 2 3 4 5 6 7 8; do cp "$work/in.wav" "$work/eight/take$i.wav"; done
wall() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}
one=$(wall "$tool" --noise 0:1.5 --quiet --jobs 1 --out-dir "$work/out1" "$work/eight")
two=$(wall "$tool" --noise 0:1.5 --quiet --jobs 2 --out-dir "$work/out2" "$work/eight")
echo
echo "Eight 60 s files (cores: $(nproc))"
printf "%-34s %8.3f s\n" "--jobs 1, wall" "$one"
printf "%-34s %8.3f s   %.2f x the time of --jobs 1\n" "--jobs 2, wall" "$two" "$(awk -v a="$two" -v b="$one" 'BEGIN { print a / b }')"
