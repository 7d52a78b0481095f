#!/usr/bin/env bash
# Plays a stereo 48 kHz WAV through the LV2 bundle in PipeWire's filter-chain
# and records what comes out, the way the README's host table was filled in.
# A bare daemon runs with pipewire-filter-chain.conf and no session manager,
# so this script configures the nodes' ports and links them itself.
#   usage: pipewire_trial.sh LV2_FOLDER IN.wav OUT.wav [learn]
# With "learn", the plug-in's learn port is raised through pw-cli just after
# the audio starts. Needs pipewire and pipewire-bin (pw-cli, pw-link, pw-cat).
set -euo pipefail
lv2_folder=$1 in=$2 out=$3 learn=${4:-}
here=$(cd "$(dirname "$0")" && pwd)

runtime=$(mktemp -d)
export XDG_RUNTIME_DIR="$runtime" PIPEWIRE_RUNTIME_DIR="$runtime"
LV2_PATH="$lv2_folder" pipewire -c "$here/pipewire-filter-chain.conf" >"$runtime/daemon.log" 2>&1 &
daemon=$!
trap 'kill "$daemon" 2>/dev/null; wait "$daemon" 2>/dev/null; rm -rf "$runtime"' EXIT
sleep 2

format='"format": { "mediaType": "audio", "mediaSubtype": "raw", "format": "F32P", "rate": 48000, "channels": 2, "position": [ "FL", "FR" ] }'
node_id() { pw-cli ls Node | awk -v name="node.name = \"$1\"" '/^\tid/ { id = $2 } index($0, name) { print id }' | tr -d , | head -n1; }
# What a session manager does: give a node one port per channel.
dsp_ports() { pw-cli s "$(node_id "$1")" PortConfig "{ \"direction\": \"$2\", \"mode\": \"dsp\", $format }" >/dev/null; }

dsp_ports vazezav_in Input
dsp_ports vazezav_out Output

pw-cat --record --rate 48000 --channels 2 --format s16 -P '{ node.name = trial_rec node.autoconnect = false }' "$out" &
recorder=$!
sleep 0.5
dsp_ports trial_rec Input
pw-link vazezav_out:capture_FL trial_rec:input_FL
pw-link vazezav_out:capture_FR trial_rec:input_FR

pw-cat --playback -P '{ node.name = trial_play node.autoconnect = false }' "$in" &
player=$!
sleep 0.3
dsp_ports trial_play Output
pw-link trial_play:output_FL vazezav_in:playback_FL
pw-link trial_play:output_FR vazezav_in:playback_FR

if [[ "$learn" == learn ]]; then
    sleep 0.2
    pw-cli s "$(node_id vazezav_in)" Props '{ params = [ "vz:learn" 1.0 ] }' >/dev/null
fi

wait "$player"
sleep 0.5
kill -INT "$recorder"
wait "$recorder" || true
kill -0 "$daemon" && echo "pipewire still running; output in $out"
