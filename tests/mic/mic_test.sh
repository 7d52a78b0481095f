#!/usr/bin/env bash
# vazezav-mic end to end, on a private PipeWire + WirePlumber (+ pipewire-pulse)
# with no sound card and a stand-in mic that plays a generated noisy file:
#   bash tests/mic/mic_test.sh VAZEZAV_MIC VAZEZAV_RENDER
# Exits 77 (skipped) where PipeWire, WirePlumber or a D-Bus session cannot run.
# Set VAZEZAV_MIC_CPU=1 to also measure the service's CPU, idle and recording, 30 s each.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3

if [[ "${1:-}" != --inside ]]; then
    for tool in pipewire wireplumber pipewire-pulse pw-record pw-play pw-link pw-cli pw-dump pw-metadata parecord dbus-run-session; do
        command -v "$tool" > /dev/null || { echo "mic test: skipped, $tool is missing (scripts/setup.sh installs it)"; exit 77; }
    done
    w=$(mktemp -d /tmp/vazezav-mic-test.XXXXXX)
    chmod 700 "$w"
    mkdir -p "$w/cfg/pipewire/pipewire.conf.d"
    # Whatever plays into fake_mic_in comes out of the source fake_mic, the
# default source; a second, stereo one is fake_stereo.
    cat > "$w/cfg/pipewire/pipewire.conf.d/10-fake-mic.conf" << 'CONF'
context.modules = [ { name = libpipewire-module-loopback args = {
    audio.rate = 48000 audio.channels = 1 audio.position = [ MONO ]
    capture.props  = { node.name = "fake_mic_in" media.class = Audio/Sink }
    playback.props = { node.name = "fake_mic" media.class = Audio/Source priority.session = 2000 } } }
  { name = libpipewire-module-loopback args = {
    audio.rate = 48000 audio.channels = 2 audio.position = [ FL FR ]
    capture.props  = { node.name = "fake_stereo_in" media.class = Audio/Sink }
    playback.props = { node.name = "fake_stereo" media.class = Audio/Source priority.session = 1000 } } } ]
CONF
    status=0
    env XDG_RUNTIME_DIR="$w" PIPEWIRE_RUNTIME_DIR="$w" XDG_CONFIG_HOME="$w/cfg" XDG_STATE_HOME="$w/state" \
        dbus-run-session -- bash "$0" --inside "$(realpath "$1")" "$(realpath "$2")" 2> >(grep -v "Failed to set fd limit" >&2) || status=$?
    [[ $status -eq 0 ]] && rm -rf "$w" || echo "mic test: logs kept in $w"
    exit $status
fi

mic=$2 render=$3 w=$XDG_RUNTIME_DIR
cd "$w"
failures=0
pass() { echo "mic test: ok: $*"; }
fail() { echo "mic test: FAILED: $*"; failures=$((failures + 1)); }
expect() { # NAME COMMAND...: a check that must succeed
    local name=$1; shift
    if "$@"; then pass "$name"; else fail "$name"; fi
}

pids=()
start_pipewire() {
    pipewire >> pw.log 2>&1 & pw_pid=$!
    sleep 0.5
    wireplumber >> wp.log 2>&1 & wp_pid=$!
    pipewire-pulse >> pp.log 2>&1 & pp_pid=$!
    wait_for_node fake_mic
}
stop_pipewire() {
    local pid
    for pid in $pp_pid $wp_pid $pw_pid; do kill "$pid" 2> /dev/null || true; wait "$pid" 2> /dev/null || true; done
}
start_mic() {
    "$mic" run >> mic.log 2>&1 & mic_pid=$!
}
stop_mic() { kill "$mic_pid" 2> /dev/null || true; wait "$mic_pid" 2> /dev/null || true; }
cleanup() { stop_mic; stop_pipewire; }
trap cleanup EXIT

node_id() { # NODE_NAME: its id, or nothing
    pw-dump 2> /dev/null | $python -c "
import json, sys
for o in json.load(sys.stdin):
    if o['type'].endswith('Node') and o['info']['props'].get('node.name') == sys.argv[1]:
        print(o['id'])" "$1"
}
wait_for_node() {
    for _ in $(seq 1 100); do
        [[ -n "$(node_id "$1")" ]] && return 0
        sleep 0.1
    done
    echo "mic test: no node $1 appeared"; return 1
}
wait_for_answer() { # the service answers on its socket
    for _ in $(seq 1 100); do
        "$mic" status > /dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}
status_of() { "$mic" status | sed -n "s/^$1: //p"; }

# A take: the stand-in mic's input and vazezav_mic's output side by side,
# recorded from one stereo null sink in the same graph cycles.
take() { # OUT.wav INPUT.wav
    if [[ -z "$(node_id probe)" ]]; then
        pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=probe media.class=Audio/Sink
            object.linger=true audio.rate=48000 audio.channels=2 audio.position=[FL FR] }' > /dev/null
        wait_for_node probe
    fi
    pw-link fake_mic:capture_MONO probe:playback_FL 2> /dev/null || true
    pw-link vazezav_mic:capture_MONO probe:playback_FR 2> /dev/null || true
    pw-record -P '{ stream.capture.sink = true }' --target probe --rate 48000 --channels 2 --format f32 "$1" & local recorder=$!
    sleep 0.7
    pw-play --target fake_mic_in "$2"
    sleep 0.5
    kill -INT $recorder; wait $recorder || true
    pw-link -d fake_mic:capture_MONO probe:playback_FL 2> /dev/null || true
    pw-link -d vazezav_mic:capture_MONO probe:playback_FR 2> /dev/null || true
}
before_take=true
measure() { # CHECK NAME [ARGS...]: a take through the source, checked by analyse.py; taken again (up to three times) when the graph spoiled it; $before_take runs before each take
    local check=$1 name=$2 attempt status said
    shift 2
    for attempt in 1 2 3; do
        $before_take
        take "take-$name.wav" speech.wav
        status=0
        said=$($python "$here/analyse.py" "$check" "take-$name.wav" "$@") || status=$?
        echo "    $said"
        ((status == 2)) || return $status
    done
    return 1
}
cut_holds() { measure cut "$1"; }
one_line_error() { # NAME COMMAND...: fails with status 1, exactly one line on standard error and nothing changed
    local name=$1; shift
    local before after status=0
    before=$("$mic" status 2> /dev/null | grep -v "^quiet level" || true)
    "$@" > out.txt 2> err.txt || status=$?
    if [[ $status != 1 ]]; then
        fail "$name: exit status $status, not 1"; return
    fi
    after=$("$mic" status 2> /dev/null | grep -v "^quiet level" || true)
    if [[ $(wc -l < err.txt) -ne 1 || -s out.txt ]]; then
        fail "$name: expected one line of error"; cat err.txt out.txt; return
    fi
    [[ "$before" == "$after" ]] || { fail "$name: the status changed"; diff <(echo "$before") <(echo "$after"); return; }
    pass "$name: $(cat err.txt)"
}

$python "$here/make_signal.py" noise.wav 4 --noise-only --seed 1
$python "$here/make_signal.py" speech.wav 5 --seed 2
$python "$here/make_signal.py" louder.wav 6 --noise-only --noise-db -28 --seed 4

# --- PipeWire not running: the service waits; a command gets one line -----
start_mic
expect "the service waits for PipeWire" wait_for_answer
expect "status says PipeWire is not running" test "$(status_of pipewire)" = "not running (waiting for it)"
one_line_error "learn without PipeWire" "$mic" learn
start_pipewire
expect "the source appears once PipeWire runs" wait_for_node vazezav_mic
expect "the capture reads the default mic" test "$(status_of mic)" = fake_mic
expect "status shows the gate before a mode is set" test "$(status_of mode)" = gate

# --- the source records ----------------------------------------------------
pw-record --target vazezav_mic --rate 48000 --channels 1 --format f32 plain.wav & recorder=$!
sleep 0.5
expect "status sees an app recording" test "$(status_of recording)" = "yes (1 link)"
realtime_threads() { ps -L -o cls= -p "$1" | grep -c FF || true; }
# Where PipeWire's own recorder gets a real-time thread, the mic gets one too.
expect "the mic's audio thread is real-time where pw-record's is" \
    test "$(realtime_threads "$recorder")" -eq 0 -o "$(realtime_threads "$mic_pid")" -ge 1
pw-play --target fake_mic_in speech.wav
kill -INT $recorder; wait $recorder || true
has_sound() { # FILE: a recording of more than a second with the bursts in it
    $python -W ignore -c "
from scipy.io import wavfile; import numpy as np, sys
r, x = wavfile.read(sys.argv[1]); sys.exit(0 if r == 48000 and len(x) > r and np.max(np.abs(x)) > 0.1 else 1)" "$1"
}
expect "pw-record records from vazezav_mic" has_sound plain.wav

# --- bad input: one line, non-zero exit, nothing changed -------------------
one_line_error "a second run" "$mic" run
one_line_error "no command" "$mic"
one_line_error "a setting without its value" "$mic" set amount
one_line_error "amount above 100" "$mic" set amount 101
one_line_error "amount not a number" "$mic" set amount loud
one_line_error "sensitivity below 0" "$mic" set sensitivity -1
one_line_error "a mode that is no rule" "$mic" set mode soft
one_line_error "a mode in capitals" "$mic" set mode Smooth
one_line_error "set mode without a rule" "$mic" set mode
one_line_error "unknown mic" "$mic" input no_such_mic
one_line_error "the mic itself as input" "$mic" input vazezav_mic
one_line_error "missing profile" "$mic" profile load "$w/missing.xml"
echo '<NOISE_PROFILE sampleRate="48000" magnitudes="1 2 3"/>' > short.xml
one_line_error "profile with too few magnitudes" "$mic" profile load short.xml
printf 'not xml at all' > junk.xml
one_line_error "profile that is not XML" "$mic" profile load junk.xml
one_line_error "profile save before any is learned" "$mic" profile save kept.xml

# --- clients that connect and never write: dropped, so others get in -------
$python -c "
import socket, sys, time
held = [socket.socket(socket.AF_UNIX) for _ in range(70)]
for c in held: c.connect(sys.argv[1])
time.sleep(12)" "$w/vazezav-mic.socket" & idlers=$!
sleep 7
expect "70 silent clients are dropped after 5 s: status answers" timeout 3 "$mic" status
kill $idlers; wait $idlers 2> /dev/null || true

# --- learn, whether or not an app records ----------------------------------
pw-play --target fake_mic_in noise.wav & player=$!
sleep 0.5
started=$(date +%s%N)
learned=$("$mic" learn)
elapsed=$((($(date +%s%N) - started) / 1000000))
wait $player
expect "learn prints the level ($learned, ${elapsed} ms to a saved profile)" grep -qE "^learned noise -4[0-9]\.[0-9] dBFS$" <<< "$learned"
expect "the profile is kept in XDG_STATE_HOME" grep -q "<NOISE_PROFILE sampleRate=\"48000\"" "$XDG_STATE_HOME/vazezav/mic-profile.xml"
expect "the pass does not repeat by itself" test "$(status_of learning)" = no
"$mic" set amount 80 > /dev/null

expect "the cut holds at amount 80" cut_holds first
sleep 10
expect "the cut holds after 10 s idle" cut_holds idle
kill -9 "$mic_pid"; wait "$mic_pid" 2> /dev/null || true
start_mic; wait_for_answer; wait_for_node vazezav_mic
expect "amount 80 is kept after kill -9" test "$(status_of amount)" = 80
expect "the cut holds after kill -9 and a restart" cut_holds killed
stop_pipewire
sleep 1
start_pipewire
wait_for_node vazezav_mic
expect "amount 80 is kept after a PipeWire restart" test "$(status_of amount)" = 80
expect "the cut holds after a PipeWire restart" cut_holds pipewire-restart

# --- the noise moves: status asks for a new pass ---------------------------
expect "no warning while the noise is as learned" bash -c "! \"$mic\" status | grep -q 'the noise has changed'"
pw-record --target vazezav_mic --rate 48000 --channels 1 --format f32 louder-out.wav & recorder=$!
pw-play --target fake_mic_in louder.wav
expect "a warning once the noise is 12 dB louder" bash -c "\"$mic\" status | grep -qx 'the noise has changed: learn again'"
kill -INT $recorder; wait $recorder || true

# --- delay: 1024 samples through the source --------------------------------
"$mic" bypass on > /dev/null
sleep 0.2
expect "the delay through the source is 1024 samples" measure delay bypass
expect "status reports 1024 samples of latency" grep -q "^1024 samples" <<< "$(status_of latency)"
reported_latency() { # the Latency that vazezav_mic's output port gives the graph, min and max, in samples
    pw-dump | $python -c "
import json, sys
objects = json.load(sys.stdin)
mic = [o['id'] for o in objects if o['type'].endswith('Node') and o['info']['props'].get('node.name') == 'vazezav_mic']
for o in objects:
    if o['type'].endswith('Port') and o['info']['props'].get('node.id') in mic and o['info']['direction'] == 'output':
        for latency in o['info']['params'].get('Latency', []):
            if latency['direction'] == 'Output':
                print(latency['minRate'], latency['maxRate'])"
}
expect "the node reports 1024 samples to PipeWire" test "$(reported_latency)" = "1024 1024"
"$mic" bypass off > /dev/null

# --- the same samples as vazezav-render ------------------------------------
"$mic" profile save kept.xml > /dev/null
expect "profile save writes the same file the service keeps" cmp -s kept.xml "$XDG_STATE_HOME/vazezav/mic-profile.xml"
"$mic" profile load kept.xml > /dev/null
expect "the source's output equals vazezav-render --keep-latency --float" measure same same "$render" kept.xml 80 40
expect "set mode smooth answers" test "$("$mic" set mode smooth)" = "mode smooth"
expect "status shows the smooth rule" test "$(status_of mode)" = smooth
expect "the smooth rule is kept in the settings file" grep -qx "mode=smooth" "$XDG_CONFIG_HOME/vazezav/mic.conf"
# The smooth rule carries each bin's history from frame to frame, and a
# render starts without one: streams made anew prepare the engine afresh
# before each take.
fresh_engine() { "$mic" input default > /dev/null; wait_for_node vazezav_mic; sleep 1.5; }
before_take=fresh_engine
expect "under the smooth rule the output equals vazezav-render --mode smooth" measure same same-smooth "$render" kept.xml 80 40 smooth
before_take=true
"$mic" set mode gate > /dev/null

# --- a PulseAudio client through pipewire-pulse -----------------------------
parecord --device=vazezav_mic --rate=48000 --channels=1 --format=float32le --file-format=wav parecord.wav & recorder=$!
sleep 0.5
pw-play --target fake_mic_in speech.wav
kill -INT $recorder; wait $recorder || true
expect "parecord records through pipewire-pulse" has_sound parecord.wav

# --- two passes asked for at once: both answered, neither lost ------------
pw-play --target fake_mic_in noise.wav & player=$!
sleep 0.3
"$mic" learn > learn1.txt & first=$!
"$mic" learn > learn2.txt || true
wait $first || true
wait $player
expect "two learns at once are both answered" grep -q "^learned noise" learn1.txt learn2.txt
expect "... each with a level" test "$(cat learn1.txt learn2.txt | grep -c '^learned noise')" = 2
"$mic" profile load kept.xml > /dev/null

# --- the input changed during a pass: the pass ends, learning nothing ------
pw-play --target fake_mic_in noise.wav & player=$!
sleep 0.3
"$mic" learn > switched.txt 2>&1 & first=$!
sleep 0.2
"$mic" input default > /dev/null
if wait $first; then fail "a pass whose input changed: exit status 0"; fi
wait $player
expect "a pass whose input changed ends with a reason" grep -q "the input changed during the pass: nothing was learned" switched.txt
expect "... and the kept profile stays" cmp -s kept.xml "$XDG_STATE_HOME/vazezav/mic-profile.xml"

# --- PipeWire gone during a pass, another asked for: both answered -------
pw-play --target fake_mic_in noise.wav & player=$!
sleep 0.3
"$mic" learn > cut1.txt 2>&1 & first=$!
sleep 0.1
"$mic" learn > cut2.txt 2>&1 & second=$!
sleep 0.2
stop_pipewire
wait $first || true; wait $second || true; wait $player || true
expect "PipeWire gone during a pass: the pass is answered" grep -q "PipeWire went away during the pass" cut1.txt
expect "... and the pass asked for meanwhile, with no pass on the dead connection" grep -q "cannot learn: PipeWire is not running" cut2.txt
start_pipewire; wait_for_node vazezav_mic
pw-play --target fake_mic_in noise.wav & player=$!
sleep 0.3
expect "... and the service lives on and learns again" bash -c "\"$mic\" learn | grep -q '^learned noise'"
wait $player
"$mic" profile load kept.xml > /dev/null

# --- any quantum ------------------------------------------------------------
pw-metadata -n settings 0 clock.force-quantum 256 > /dev/null
sleep 0.3
expect "the cut holds at a quantum of 256" cut_holds quantum-256
pw-metadata -n settings 0 clock.force-quantum 0 > /dev/null

# --- the mic it reads ------------------------------------------------------
set_default_source() { pw-metadata -n default 0 default.configured.audio.source "{ \"name\": \"$1\" }" Spa:String:JSON > /dev/null; sleep 1.5; }
reads() { # NAME CHANNELS: the capture is linked to that source, in that many channels
    [[ "$(status_of mic)" == "$1" && "$(status_of channels)" == "$2" ]] || { "$mic" status | grep -E "^(mic|channels):"; return 1; }
}
set_default_source vazezav_mic
expect "made the default source, it still reads the real mic" reads fake_mic 1
set_default_source fake_stereo
expect "it follows the default mic, in stereo" reads fake_stereo 2
set_default_source fake_mic
expect "and back, in mono" reads fake_mic 1
"$mic" input fake_stereo > /dev/null
sleep 1.5
expect "input NAME reads that mic" reads fake_stereo 2
"$mic" input default > /dev/null
sleep 1.5
expect "input default reads the default mic again" reads fake_mic 1

# --- the graph at another rate: the profile is set aside, and used again ----
rate_conf="$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/20-rate.conf"
echo 'context.properties = { default.clock.rate = 44100 default.clock.allowed-rates = [ 44100 ] }' > "$rate_conf"
stop_pipewire; start_pipewire; wait_for_node vazezav_mic; sleep 1
expect "with the graph at 44100 Hz the 48000 Hz profile is set aside" grep -q "set aside: the graph runs at 44100 Hz" <<< "$(status_of profile)"
rm "$rate_conf"
stop_pipewire; start_pipewire; wait_for_node vazezav_mic; sleep 1
expect "back at 48000 Hz it is in use again: the cut holds" cut_holds rate-back

# --- a profile at another rate is refused, and the kept one stays ----------
sed 's/sampleRate="48000"/sampleRate="44100"/' kept.xml > at44100.xml
one_line_error "a 44100 Hz profile while the graph runs at 48000 Hz" "$mic" profile load at44100.xml
expect "the kept profile stays on disk as it was" cmp -s kept.xml "$XDG_STATE_HOME/vazezav/mic-profile.xml"

# --- the table of profile texts that every reader of profiles runs ----------
mkdir -p texts
expect "profile load reads the table of profile texts as every reader does" $python "$here/profile_texts.py" "$mic" "$here/../data/profile-texts.json" "$PWD/texts"
"$mic" profile load kept.xml > /dev/null

if [[ "${VAZEZAV_MIC_CPU:-}" == 1 ]]; then
    cpu() { # SECONDS: the service's CPU over that time, in per cent of one core
        local ticks=$(getconf CLK_TCK) before after
        before=$(awk '{ print $14 + $15 }' "/proc/$mic_pid/stat")
        sleep "$1"
        after=$(awk '{ print $14 + $15 }' "/proc/$mic_pid/stat")
        $python -c "print(f'{100 * ($after - $before) / $ticks / $1:.2f} %')"
    }
    sleep 6 # past WirePlumber's suspend of idle nodes
    echo "    CPU idle over 30 s: $(cpu 30)"
    $python "$here/make_signal.py" long.wav 34 --seed 5
    pw-play --target fake_mic_in long.wav & player=$!
    pw-record --target vazezav_mic --rate 48000 --channels 1 --format f32 long-out.wav & recorder=$!
    sleep 2
    echo "    CPU recording over 30 s: $(cpu 30)"
    kill -INT $recorder; wait $recorder || true; wait $player || true
fi

# --- SIGTERM during a pass, another asked for: a clean exit ---------------
pw-play --target fake_mic_in noise.wav & player=$!
sleep 0.3
"$mic" learn > /dev/null 2>&1 & first=$!
sleep 0.1
"$mic" learn > /dev/null 2>&1 & second=$!
sleep 0.2
kill -TERM "$mic_pid"
term_status=0; wait "$mic_pid" || term_status=$?
wait $first || true; wait $second || true; wait $player || true
expect "SIGTERM during a pass, another asked for: status 0" test $term_status = 0
start_mic; wait_for_answer

# --- SIGHUP (the terminal closed): a clean exit, the socket removed --------
kill -HUP "$mic_pid"
hup_status=0; wait "$mic_pid" || hup_status=$?
expect "SIGHUP ends the service with status 0" test $hup_status = 0
expect "... and removes its socket" test ! -e "$w/vazezav-mic.socket"

# --- no service: a command gets one line ----------------------------------
one_line_error "a command while none runs" "$mic" status

echo "mic test: $failures failed"
[[ $failures -eq 0 ]]
