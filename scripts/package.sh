#!/usr/bin/env bash
# Makes the Debian package: sets up, builds the shipped targets in Release
# and runs CPack on the project's install rules.
#   bash scripts/package.sh [BUILD_DIR]
# BUILD_DIR defaults to build/release, the folder scripts/run.sh builds in
# (a new folder is set up without the tests, as scripts/run.sh sets it up);
# CI passes build/tests, which scripts/test.sh has just built. The package's
# path is the last line printed.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
juce_dir=$(bash scripts/setup.sh | tail -n1)
jobs=$(nproc)
# Paths inside the clone are hashed relative to it, so ccache serves any clone.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true

options=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr)
[[ -f "$build/CMakeCache.txt" ]] || options+=(-DVAZEZAV_BUILD_TESTS=OFF)
bash scripts/configure.sh "$build" "$juce_dir" "${options[@]}"
cmake --build "$build" -j"$jobs" --target \
      VazezavPlugin_VST3 VazezavPlugin_LV2 VazezavPlugin_Standalone vazezav-render vazezav_install_files \
      vazezav-mic vazezav_mic_manpage

rm -f "$build"/qen-vazezav_*.deb
(cd "$build" && cpack -G DEB) >&2
ls "$PWD/$build"/qen-vazezav_*.deb
