#!/usr/bin/env bash
# Ardour 7.3 without its window (ardour7-lua, dummy backend), the way the
# README's Ardour paragraph was filled in: a session learns from white noise
# with the learn switch on and is saved; it is reopened with silence at the
# inputs and played again. Prints what each run printed (Ardour's warnings
# included) and the noise profile in the plug-in's newest saved state.
#   usage: ardour_trial.sh LV2_FOLDER
# Needs the ardour package (ardour7-lua) and python3.
set -euo pipefail
lv2_folder=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/home"

# The profile in the newest state Ardour saved for the plug-in: JUCE's
# wrapper stores it as one string in JUCE's own base64 form ("size.chars").
profile_of_session() {
    python3 - "$work/session" <<'PY'
import glob, os, re, sys
table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
def decode(text):
    size, _, chars = text.partition('.')
    out = bytearray(int(size))
    for i, c in enumerate(chars):
        for b in range(6):
            bit = i * 6 + b
            if table.index(c) >> b & 1 and bit // 8 < len(out):
                out[bit // 8] |= 1 << (bit % 8)
    return bytes(out)
states = sorted(glob.glob(sys.argv[1] + '/plugins/**/state.ttl', recursive=True), key=os.path.getmtime)
xml = decode(re.search(r'StateString> "([^"]*)"', open(states[-1]).read()).group(1))[8:].decode()
found = re.search(r'magnitudes="([^"]*)"', xml)
mags = [float(x) for x in found.group(1).split()] if found else []
print('saved state %s: %s' % (os.path.relpath(states[-1], sys.argv[1]),
      'mean profile magnitude %.4g' % (sum(mags) / len(mags)) if mags else 'no profile'))
PY
}

for step in "create|Uniform White Noise" "reopen|Silence"; do
    phase=${step%%|*} device=${step#*|}
    echo "== $phase, the inputs playing: $device"
    HOME="$work/home" LV2_PATH="$lv2_folder" PHASE=$phase SESSION_DIR="$work/session" DEVICE="$device" \
        timeout 120 ardour7-lua "$here/ardour_session.lua" 2>&1 | grep -vE 'call-slot|direct dispatch|Butler drops' || true
    profile_of_session
done
