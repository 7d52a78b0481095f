#!/usr/bin/env bash
# Configures a build folder against a JUCE tree:
#   scripts/configure.sh BUILD_DIR JUCE_DIR [more cmake arguments]
# A folder configured against another JUCE tree (an older setup, or the tree
# before our LV2 changes), or by another generator, cannot switch in place,
# so it starts afresh. Ninja where it is installed: it keeps both cores busy
# across targets, and builds the framework's own tool (juceaide, made while
# configuring) in parallel too.
set -euo pipefail
cd "$(dirname "$0")/.."

build="$1"
juce_dir="$2"
shift 2

generator="Unix Makefiles"
command -v ninja >/dev/null && generator=Ninja

# (The framework's own tool, juceaide, is configured in a folder of its own.)
uses() { [[ ! -f "$1" ]] || grep -qxF "$2" "$1"; }
if ! uses "$build/CMakeCache.txt" "VAZEZAV_JUCE_DIR:PATH=$juce_dir" \
    || ! uses "$build/juce/tools/CMakeCache.txt" "JUCE_SOURCE_DIR:STATIC=$juce_dir" \
    || ! uses "$build/CMakeCache.txt" "CMAKE_GENERATOR:INTERNAL=$generator"; then
    echo "configure: $build was set up with another JUCE tree or generator; starting it afresh" >&2
    rm -rf "$build"
fi

cmake -S . -B "$build" -G "$generator" -DVAZEZAV_JUCE_DIR="$juce_dir" "$@" >/dev/null
