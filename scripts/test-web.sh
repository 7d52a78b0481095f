#!/usr/bin/env bash
# The engine in the browser (web/): installs what it needs from Debian
# (emscripten, Chromium, Node) and npm (playwright-core and typescript, pinned by
# web/package-lock.json), compiles the engine to WebAssembly, checks that
# `npm pack` makes the package, checks its TypeScript types, and runs the
# Node tests and the Chromium test of the page against the tool given.
#   scripts/test-web.sh path/to/vazezav-render
#   scripts/test-web.sh --prepare   only installs what it needs (Debian, npm)
#   VAZEZAV_SCREENSHOTS=1   also rewrites the README's screenshots in docs/
set -euo pipefail
cd "$(dirname "$0")/.."
prepare_only=0
if [[ "${1:-}" == --prepare ]]; then
    prepare_only=1
else
    render=$(realpath "${1:?usage: scripts/test-web.sh path/to/vazezav-render | --prepare}")
fi

log() { echo "test-web: $*" >&2; }
# shellcheck source=debian-packages.sh
source scripts/debian-packages.sh

install_missing emscripten chromium nodejs
# Debian's own Node ships npm apart; a newer repack of nodejs carries it.
command -v npm >/dev/null || install_missing npm
# Debian 12's Node 18 aborts at start without these.
[[ $(node --version) != v18.* ]] || install_missing node-cjs-module-lexer node-undici

cd web
npm ci --no-audit --no-fund --loglevel=error
((prepare_only == 0)) || exit 0
bash build.sh
packed=$(mktemp -d)
trap 'rm -rf "$packed"' EXIT
# What build.sh just made is packed; `npm pack` alone runs build.sh itself (prepack).
npm pack --silent --ignore-scripts --pack-destination "$packed" >/dev/null
tar -tzf "$packed"/vazezav-*.tgz | grep -x 'package/lib/engine.js' >/dev/null || { log "the package lacks the engine"; exit 1; }

export VAZEZAV_RENDER="$render"
npx tsc -p test
node --test test/*.test.js
node --test browser-test/*.test.js
