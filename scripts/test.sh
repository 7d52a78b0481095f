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
# WebAssembly, its npm package and its page in Chromium (scripts/test-web.sh).
#   VAZEZAV_TSAN=1   also builds and runs the concurrency tests under ThreadSanitizer.
#   VAZEZAV_ASAN=1   also builds with clang under AddressSanitizer and
#                    UndefinedBehaviorSanitizer, runs the unit tests and the lilv
#                    tests there, and fuzzes the saved state for
#                    VAZEZAV_FUZZ_SECONDS (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."

juce_dir=$(bash scripts/setup.sh | tail -n1)
jobs=$(nproc)
# Paths inside the clone are hashed relative to it, so ccache serves any clone.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true

bash scripts/configure.sh build/tests "$juce_dir" -DCMAKE_BUILD_TYPE=Release -DVAZEZAV_BUILD_TESTS=ON
cmake --build build/tests -j"$jobs" --target vazezav_tests vazezav_host_tests vazezav_lv2_tests \
      VazezavPlugin_VST3 VazezavPlugin_LV2 VazezavPlugin_Standalone vazezav-render vazezav_install_files \
      vazezav-mic vazezav_mic_tests vazezav_mic_manpage
ctest --test-dir build/tests --output-on-failure -j"$jobs"

# Debian's python3, whose numpy, scipy and pytest come from apt.
cmake -S python -B build/python -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build build/python -j"$jobs"
PYTHONPATH="$PWD/build/python" PYTHONDONTWRITEBYTECODE=1 VAZEZAV_RENDER="$PWD/build/tests/tools/render/vazezav-render" \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests

# The engine as WebAssembly, its npm package and its page in Chromium.
bash scripts/test-web.sh build/tests/tools/render/vazezav-render

if [[ "${VAZEZAV_TSAN:-0}" == 1 ]]; then
    bash scripts/configure.sh build/tsan "$juce_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAZEZAV_BUILD_TESTS=ON -DVAZEZAV_TSAN=ON
    cmake --build build/tsan --target vazezav_tests -j"$jobs"
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        ctest --test-dir build/tsan --output-on-failure -R 'Concurrency|TimerTeardown|Learning|Tap|Bypass|ProfileLifecycle|SavedProfile|PieceRendering|RenderCli.BatchOverAFolder|RenderCli.AnInterrupted'
fi

if [[ "${VAZEZAV_ASAN:-0}" == 1 ]]; then
    # One clang build serves the sanitizer run and the fuzz target.
    CC=clang CXX=clang++ bash scripts/configure.sh build/asan "$juce_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVAZEZAV_BUILD_TESTS=ON -DVAZEZAV_ASAN=ON -DVAZEZAV_FUZZ=ON
    cmake --build build/asan -j"$jobs" --target vazezav_tests vazezav-render vazezav_failing_io \
          VazezavPlugin_LV2 vazezav_lv2_tests vazezav_state_fuzzer
    # Not here: the JUCE hosting test (a second framework build), the
    # Standalone, whose code the other tests cover, the whole suite in one
    # process (the order check; each test still runs in a process of its own),
    # and vazezav-mic's tests (its engine code is the one tested here).
    sanitizers="$PWD/scripts/sanitizers"
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
    LSAN_OPTIONS="suppressions=$sanitizers/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$sanitizers/ubsan.supp" \
        ctest --test-dir build/asan --output-on-failure -j"$jobs" -E 'PluginHost|Standalone|Slurm|InOneProcess|Packaging|Mic|vazezav_mic'
    LSAN_OPTIONS="suppressions=$sanitizers/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$sanitizers/ubsan.supp" \
        bash scripts/fuzz.sh build/asan "${VAZEZAV_FUZZ_SECONDS:-60}"
fi
