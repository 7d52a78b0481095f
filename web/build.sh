#!/usr/bin/env bash
# Compiles the engine (dsp/, and the offline/ helpers it shares with the
# Python module and the render tool) to WebAssembly with Debian's emscripten,
# into lib/engine.js: an ES module holding the WebAssembly inline, so that it
# loads the same way in Node, a page, a Worker and an AudioWorklet (which has
# no fetch()).
#   -ffp-contract=off   no fused multiply-adds: the samples stay the native build's
#   -msimd128           WebAssembly SIMD: the same results, faster
#   -fexceptions        the refusals (std::invalid_argument) come back as
#                       messages; only the checking code has it, so the engine's
#                       own calls (dsp/) run without exception-catching wrappers
set -euo pipefail
cd "$(dirname "$0")"
root=..
command -v em++ >/dev/null || { echo "web/build.sh: em++ not found: install Debian's emscripten (apt-get install --no-install-recommends emscripten)" >&2; exit 1; }

# em++ runs JavaScript under the machine's node, which may not search
# Debian's own module folder, where acorn lives.
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
mkdir -p lib build
engine=("$root/dsp/NoiseProfile.cpp" "$root/dsp/NoiseReducer.cpp" "$root/dsp/ProfileHandoff.cpp" "$root/dsp/SimpleFFT.cpp" "$root/dsp/SmoothGain.cpp")
checking=(
    "$root/common/ProfileReader.cpp" "$root/common/ProfileText.cpp"
    "$root/offline/EngineRecipe.cpp" "$root/offline/NoiseFinder.cpp" "$root/offline/ProfileLearner.cpp" "$root/offline/ArrayRender.cpp"
    src/Exports.cpp
)
flags=(-std=c++20 -O3 -ffp-contract=off -fno-math-errno -msimd128 -I"$root")
objects=()
compile() {
    local source=$1 object
    shift
    object="build/$(basename "${source%.cpp}").o"
    em++ "${flags[@]}" "$@" -c "$source" -o "$object"
    objects+=("$object")
}
for source in "${engine[@]}"; do compile "$source"; done
for source in "${checking[@]}"; do compile "$source" -fexceptions; done
link=(
    -fexceptions -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=loadEngine -sSINGLE_FILE=1 -sWASM_ASYNC_COMPILATION=0
    -sENVIRONMENT=web,worker,shell -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=2GB -sFILESYSTEM=0
    -sEXPORTED_FUNCTIONS=_malloc,_free -sEXPORTED_RUNTIME_METHODS=UTF8ToString,stringToUTF8
)
temporary=$(mktemp lib/.engine.XXXXXX.js)
trap 'rm -f "$temporary"' EXIT
em++ "${flags[@]}" "${objects[@]}" "${link[@]}" -o "$temporary"
mv "$temporary" lib/engine.js
trap - EXIT
echo "web/lib/engine.js: $(stat -c %s lib/engine.js) bytes"
