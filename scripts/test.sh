#!/usr/bin/env bash
# Sets everything up, builds every shipped target (VST3, LV2, Standalone,
# vazezav-render) and the tests, and runs them with CTest: the unit tests, the
# command-line tool end to end, the Standalone under Xvfb, the built VST3
# and LV2 bundles loaded through JUCE's plug-in hosting, the LV2 bundle
# loaded through lilv as the small Linux hosts load it, and what gets
# installed (install rules, vazezav-render's manual page and completion);
# then the Python module, built without JUCE, and its pytest suite against
# the tool just built; vazezav-mic's tests, among them a private PipeWire
# session with a stand-in microphone, run with CTest; last the engine as
# WebAssembly, its npm package and its page in Chromium (scripts/test-web.sh),
# and that every relative link in the README and docs/ leads to a file.
#   VAZEZAV_TSAN=1     also builds and runs the concurrency tests under ThreadSanitizer.
#   VAZEZAV_ASAN=1     also builds with clang under AddressSanitizer and
#                      UndefinedBehaviorSanitizer, runs the unit tests and the lilv
#                      tests there, and fuzzes the saved state for
#                      VAZEZAV_FUZZ_SECONDS (default 60).
#   VAZEZAV_PACKAGE=1  also makes the Debian package from the Release build and
#                      checks it (scripts/package.sh, scripts/package-check.sh).
# Work that waits on the network or on real time runs beside work that needs
# the processor: the browser's packages install while the Release build
# compiles; the package, the Python tests and the browser's run beside the
# microphone's real-time test; the sanitizer builds go on in the
# background, taking only the time the Release tests leave. Their output is printed, whole, when each ends; logs
# stay in build/logs/.
set -euo pipefail
cd "$(dirname "$0")/.."

juce_dir=$(bash scripts/setup.sh | tail -n1)
jobs=$(nproc)
# Paths inside the clone are hashed relative to it, so ccache serves any clone.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
tsan=${VAZEZAV_TSAN:-0} asan=${VAZEZAV_ASAN:-0} package=${VAZEZAV_PACKAGE:-0}

logs=build/logs
rm -rf "$logs"
mkdir -p "$logs"
say() { echo "test: $*"; }

# start NAME COMMAND...: runs the command in the background, its output in
# build/logs/NAME.log and its exit status, when it ends, in NAME.status.
start() {
    local name=$1
    shift
    say "started in the background: $name"
    ( set +e; "$@" > "$logs/$name.log" 2>&1; echo $? > "$logs/$name.status" ) &
}
# finish NAME: waits for a background job, prints its output and fails if it did.
finish() {
    local name=$1 status
    until [[ -s "$logs/$name.status" ]]; do sleep 1; done
    status=$(cat "$logs/$name.status")
    sed "s/^/[$name] /" "$logs/$name.log"
    if [[ "$status" != 0 ]]; then
        say "$name failed (exit $status)"
        exit 1
    fi
    say "$name done"
}
# Each background job in a process group of its own, so that one still
# running when this script ends (after a failure) ends with it, whole.
set -m
trap 'for pid in $(jobs -p); do kill -- "-$pid" 2>/dev/null || true; done' EXIT

bash scripts/check-doc-links.sh
start web-setup bash scripts/test-web.sh --prepare

# --- Release: every shipped target and the tests ----------------------------
bash scripts/configure.sh build/tests "$juce_dir" -DCMAKE_BUILD_TYPE=Release -DVAZEZAV_BUILD_TESTS=ON
cmake --build build/tests -j"$jobs" --target vazezav_tests vazezav_host_tests vazezav_lv2_tests \
      VazezavPlugin_VST3 VazezavPlugin_LV2 VazezavPlugin_Standalone vazezav-render vazezav_install_files \
      vazezav-mic vazezav_mic_tests vazezav_mic_manpage

# Debian's python3, whose numpy, scipy and pytest come from apt.
cmake -S python -B build/python -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build build/python -j"$jobs"

# The microphone's end-to-end test plays audio in real time for two minutes,
# at quanta down to 256 samples: a compiler or a render busy beside it, even
# one at the lowest priority, makes its stand-in microphone miss graph
# cycles; the package (which mostly waits on Debian's archive), the Python
# module's tests and the browser's do not, and run beside it, at the lowest
# priority. Nothing else starts until it has passed.
if [[ "$package" == 1 ]]; then
    start package chrt --idle 0 bash -c 'deb=$(bash scripts/package.sh build/tests | tail -n1) && bash scripts/package-check.sh "$deb"'
fi
python_and_web() {
    PYTHONPATH="$PWD/build/python" PYTHONDONTWRITEBYTECODE=1 VAZEZAV_RENDER="$PWD/build/tests/tools/render/vazezav-render" \
        /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests
    # The engine as WebAssembly, its npm package and its page in Chromium,
    # once their packages are in.
    until [[ -s "$logs/web-setup.status" ]]; do sleep 1; done
    [[ "$(cat "$logs/web-setup.status")" == 0 ]] || { echo "the browser's set-up failed (build/logs/web-setup.log)"; return 1; }
    bash scripts/test-web.sh build/tests/tools/render/vazezav-render
}
export logs
export -f python_and_web
start python-and-web chrt --idle 0 bash -c python_and_web
ctest --test-dir build/tests --output-on-failure -R '^MicEndToEnd$'

# The sanitizer builds, one after the other, beside the tests below. One
# clang build serves the AddressSanitizer run and the fuzz target; clang is
# given to CMake rather than through CC, so that the framework's own tool
# (juceaide), built while configuring, is gcc's and comes from ccache.
build_tsan() {
    bash scripts/configure.sh build/tsan "$juce_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAZEZAV_BUILD_TESTS=ON -DVAZEZAV_TSAN=ON
    cmake --build build/tsan --target vazezav_tests -j"$jobs"
}
build_asan() {
    bash scripts/configure.sh build/asan "$juce_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DVAZEZAV_BUILD_TESTS=ON -DVAZEZAV_ASAN=ON -DVAZEZAV_FUZZ=ON
    cmake --build build/asan -j"$jobs" --target vazezav_tests vazezav-render vazezav_failing_io \
          VazezavPlugin_LV2 vazezav_lv2_tests vazezav_state_fuzzer
}
after_asan_build() { [[ "$asan" != 1 ]] || until [[ -s "$logs/asan-build.status" ]]; do sleep 1; done; }
export juce_dir jobs asan logs
export -f build_tsan build_asan after_asan_build
# SCHED_IDLE: they take only the time the tests leave. The AddressSanitizer
# build first: its tests and the fuzzing are the longest, and the
# ThreadSanitizer build fills what they leave of the processor.
[[ "$asan" != 1 ]] || start asan-build chrt --idle 0 bash -c build_asan
[[ "$tsan" != 1 ]] || start tsan-build chrt --idle 0 bash -c 'after_asan_build && build_tsan'

# --- the Release tests ----------------------------------------------------------
ctest --test-dir build/tests --output-on-failure -j"$jobs" -E '^MicEndToEnd$'
finish web-setup
finish python-and-web

# --- the sanitizer runs ----------------------------------------------------------
sanitizers="$PWD/scripts/sanitizers"
if [[ "$asan" == 1 ]]; then
    finish asan-build
    # Not here: the Standalone, whose code the other tests cover, the whole
    # suite in one process (the order check; each test still runs in a
    # process of its own), vazezav-mic's tests (its engine code is the one
    # tested here), the JUCE hosting test (the sanitizer builds host
    # nothing), and the differential test of random files (the tool runs a
    # thousand times there; the file layer's unit tests run here).
    # Each test's time in an earlier run here, so that CTest starts the
    # longest first and no long one is left running alone at the end.
    mkdir -p build/asan/Testing/Temporary
    cp "$sanitizers/asan-test-costs.txt" build/asan/Testing/Temporary/CTestCostData.txt
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
    LSAN_OPTIONS="suppressions=$sanitizers/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$sanitizers/ubsan.supp" \
        ctest --test-dir build/asan --output-on-failure -j"$jobs" -E 'PluginHost|Standalone|Slurm|InOneProcess|Packaging|Mic|vazezav_mic|Differential'
    LSAN_OPTIONS="suppressions=$sanitizers/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$sanitizers/ubsan.supp" \
        bash scripts/fuzz.sh build/asan "${VAZEZAV_FUZZ_SECONDS:-60}"
fi

if [[ "$tsan" == 1 ]]; then
    finish tsan-build
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        ctest --test-dir build/tsan --output-on-failure -j"$jobs" -R 'Concurrency|TimerTeardown|Learning|Tap|Bypass|ProfileLifecycle|SavedProfile|PieceRendering|RenderCli.BatchOverAFolder|RenderCli.AnInterrupted'
fi

[[ "$package" != 1 ]] || finish package
say "all passed"
