#!/usr/bin/env bash
# Configures a build folder against a JUCE tree:
#   scripts/configure.sh BUILD_DIR JUCE_DIR [more cmake arguments]
# A folder configured against another JUCE tree (an older setup, or the tree
# before our LV2 changes) cannot switch trees in place, so it starts afresh.
set -euo pipefail
cd "$(dirname "$0")/.."

build="$1"
juce_dir="$2"
shift 2

# (The framework's own tool, juceaide, is configured in a folder of its own.)
uses_tree() { [[ ! -f "$1" ]] || grep -qxF "$2" "$1"; }
if ! uses_tree "$build/CMakeCache.txt" "VAZEZAV_JUCE_DIR:PATH=$juce_dir" \
    || ! uses_tree "$build/juce/tools/CMakeCache.txt" "JUCE_SOURCE_DIR:STATIC=$juce_dir"; then
    echo "configure: $build was set up with another JUCE tree; starting it afresh" >&2
    rm -rf "$build"
fi

cmake -S . -B "$build" -DVAZEZAV_JUCE_DIR="$juce_dir" "$@" >/dev/null
