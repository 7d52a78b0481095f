#!/usr/bin/env bash
# Fuzzes what the plug-in reads from outside (saved states, profile files)
# for a bounded time:
#   scripts/fuzz.sh BUILD_DIR [SECONDS]
# BUILD_DIR is a clang build configured with -DVAZEZAV_FUZZ=ON (scripts/test.sh
# makes one in build/asan with VAZEZAV_ASAN=1). The inputs that once crashed
# it (tests/fuzz/regressions) and the seeds (tests/fuzz/corpus) are replayed
# first; the run then starts from the seeds, keeps what it discovers in a
# scratch folder, and writes any input that crashes it into
# tests/fuzz/regressions, to be committed with its fix.
set -euo pipefail
cd "$(dirname "$0")/.."

fuzzer="$1/tests/fuzz/vazezav_state_fuzzer"
seconds="${2:-60}"
here=tests/fuzz

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$fuzzer" -runs=0 "$here/regressions" "$here/corpus"

if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -dict="$here/state.dict" \
        -artifact_prefix="$here/regressions/" -print_final_stats=1 "$scratch" "$here/corpus"; then
    echo "fuzz: an input crashed the target; it is kept in $here/regressions/ (commit it with the fix)" >&2
    exit 1
fi
