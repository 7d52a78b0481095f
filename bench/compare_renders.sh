#!/usr/bin/env bash
# Renders the same inputs with two builds of vazezav-render and compares the
# outputs byte for byte: a change of structure or speed must not move a
# single sample. Covers mono and stereo, several block sizes, learning from a
# stretch, from a noise file, from a saved profile and during processing
# (--learn-at), kept latency and the residual. Files of 20 s without a
# residual are cut into pieces when the new build has more than one core.
# Usage: bench/compare_renders.sh OLD/vazezav-render NEW/vazezav-render [NEW-ARGS...]
#   Extra arguments go to the new build only (for example --jobs 2);
#   BOTH="--float" gives arguments to both builds (the samples themselves,
#   whatever either build does when it writes integers).
# Prints one line per render and exits non-zero if any output differs.
set -euo pipefail

old=$(realpath "$1")
new=$(realpath "$2")
shift 2
extra=("$@")
read -r -a both <<<"${BOTH:-}"
command -v sox >/dev/null || { echo "needs sox (apt-get install sox)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 20 s of pink noise with tones from 2 s on, stereo and mono, 48 and 44.1 kHz.
sox -n -r 48000 -c 2 -b 24 "$work/noise.wav" synth 20 pinknoise vol 0.05
sox -n -r 48000 -c 2 -b 24 "$work/tone.wav" synth 18 sine 220 sine 1250 vol 0.2 pad 2 0
sox -m "$work/noise.wav" "$work/tone.wav" "$work/stereo.wav"
sox "$work/stereo.wav" -c 1 "$work/mono.wav"
sox "$work/stereo.wav" -r 44100 "$work/stereo44.wav"
sox "$work/noise.wav" -b 32 -e float "$work/room.wav" trim 0 3

"$old" "$work/stereo.wav" "$work/profile-out.wav" --noise 0:1.5 --save-profile "$work/room.xml" --quiet >/dev/null 2>&1

cases=(
    "stereo.wav|--noise 0:1.5"
    "stereo.wav|--noise 0:1.5 --residual RESIDUAL"
    "stereo.wav|--noise 0:1.5 --block 64"
    "stereo.wav|--noise 0:1.5 --block 1000"
    "stereo.wav|--noise 0:1.5 --block 4096 --amount 93.37 --sensitivity 12.3"
    "stereo.wav|--learn-at 0.2"
    "stereo.wav|--learn-at 0.2 --block 64 --residual RESIDUAL"
    "stereo.wav|--learn-at 0.7 --block 333"
    "stereo.wav|--noise-file room.wav"
    "stereo.wav|--profile room.xml --keep-latency"
    "stereo.wav|--noise auto --float"
    "stereo.wav|"
    "mono.wav|--noise 0:1.5 --block 256"
    "mono.wav|--noise 0:1.5 --residual RESIDUAL"
    "mono.wav|--learn-at 0.1"
    "stereo44.wav|--noise 0.5:2"
)

differing=0
for entry in "${cases[@]}"; do
    input="${entry%%|*}"
    read -r -a options <<<"${entry#*|}"
    rm -f "$work"/old*.wav "$work"/new*.wav
    for build in old new; do
        args=("${options[@]/RESIDUAL/$build-residual.wav}")
        if [[ $build == old ]]; then
            (cd "$work" && "$old" "$input" "$build.wav" "${args[@]}" --quiet "${both[@]}" >/dev/null 2>&1)
        else
            (cd "$work" && "$new" "$input" "$build.wav" "${args[@]}" --quiet "${both[@]}" "${extra[@]}" >/dev/null 2>&1)
        fi
    done
    same=true
    cmp -s "$work/old.wav" "$work/new.wav" || same=false
    if [[ -f "$work/old-residual.wav" || -f "$work/new-residual.wav" ]]; then
        cmp -s "$work/old-residual.wav" "$work/new-residual.wav" || same=false
    fi
    if $same; then
        echo "same      $input ${options[*]}"
    else
        echo "DIFFERENT $input ${options[*]}"
        differing=$((differing + 1))
    fi
done

echo "${#cases[@]} renders compared, $differing differing"
((differing == 0))
