#!/usr/bin/env bash
# The set-up's choice of JUCE source package, against made-up archive
# indexes: the archive keeps only the newest Debian revision of a package,
# so the set-up must take whichever revision of the pinned upstream version
# is there, and refuse another upstream version in one line. Also checks
# that trees unpacked by an earlier set-up are kept without a download.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
setup="$here/../../scripts/setup.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Sourcing gives the functions only; the cache is a scratch one all the same.
export VAZEZAV_CACHE="$tmp/cache"
# shellcheck source=../../scripts/setup.sh
source "$setup"
set +e

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

stanza() { # PACKAGE VERSION
    printf 'Package: %s\nBinary: %s-tools\nVersion: %s\nFiles:\n 0f1177f770fdda2e357f42ca390a4c58 12786164 juce_%s.orig.tar.xz\n\n' \
        "$1" "$1" "$2" "$JUCE_UPSTREAM"
}

# name | index (stanzas as PACKAGE=VERSION) | chosen version, or "fail:" and words the one line must hold
cases=(
    "today's revision|juce=8.0.6+ds-2|8.0.6+ds-2"
    "-2 gone, -3 there|juce=8.0.6+ds-3|8.0.6+ds-3"
    "both revisions listed|juce=8.0.6+ds-2 juce=8.0.6+ds-3|8.0.6+ds-3"
    "revision 10 is newer than 9|juce=8.0.6+ds-10 juce=8.0.6+ds-9|8.0.6+ds-10"
    "an epoch added|juce=1:8.0.6+ds-4|1:8.0.6+ds-4"
    "another package's version is not juce's|juce=8.0.6+ds-3 juce-extras=8.0.6+ds-7 libjuce=8.0.6+ds-8|8.0.6+ds-3"
    "a backport of the same upstream|juce=8.0.6+ds-3~bpo12+1 juce=8.0.6+ds-2|8.0.6+ds-3~bpo12+1"
    "only 8.0.7 left|juce=8.0.7+ds-1|fail:8.0.7+ds-1 8.0.6+ds"
    "8.0.6 without the +ds repack|juce=8.0.6-1|fail:8.0.6-1"
    "8.0.60 is not 8.0.6|juce=8.0.60+ds-1|fail:8.0.60+ds-1"
    "no juce at all|juce-extras=8.0.6+ds-2|fail:no juce"
)

for case in "${cases[@]}"; do
    IFS='|' read -r name index expected <<<"$case"
    input=""
    for entry in $index; do
        input+=$(stanza "${entry%%=*}" "${entry#*=}")$'\n\n'
    done
    out=$(choose_juce_version <<<"$input" 2>"$tmp/stderr")
    status=$?
    err=$(cat "$tmp/stderr")
    if [[ "$expected" == fail:* ]]; then
        lines=$(grep -c '' <<<"$err")
        if ((status == 0)); then
            fail "$name: chose '$out' instead of failing"
        elif [[ -n "$out" || "$lines" != 1 ]]; then
            fail "$name: expected one line on stderr and nothing on stdout, got stdout '$out' and stderr '$err'"
        else
            for word in ${expected#fail:}; do
                [[ "$err" == *"$word"* ]] || fail "$name: the line does not say '$word': $err"
            done
        fi
    elif ((status != 0)) || [[ "$out" != "$expected" ]]; then
        fail "$name: expected $expected, got '$out' (status $status, $err)"
    fi
done

# The upstream tarball is checked against the pinned hash.
echo "not the tarball" > "$tmp/juce_$JUCE_UPSTREAM.orig.tar.xz"
err=$(verify_orig_tarball "$tmp/juce_$JUCE_UPSTREAM.orig.tar.xz" 2>&1) && fail "a tarball with another hash was accepted"
[[ $(grep -c '' <<<"$err") == 1 && "$err" == *"$JUCE_ORIG_SHA256"* ]] || fail "the hash mismatch is not one line naming the expected hash: $err"

# Trees that an earlier set-up unpacked and patched (its completion stamp was
# empty then) are used as they are: no download, no new copy, same paths.
mkdir -p "$tmp/bin" "$CACHE_DIR/$JUCE_DIRNAME" "$CACHE_DIR/$JUCE_DIRNAME-lv2"
for tool in apt-get apt-cache dpkg-source cp patch; do
    printf '#!/bin/sh\necho "%s was run" >> "%s/ran"\nexit 1\n' "$tool" "$tmp" > "$tmp/bin/$tool"
    chmod +x "$tmp/bin/$tool"
done
touch "$CACHE_DIR/$JUCE_DIRNAME/CMakeLists.txt" "$CACHE_DIR/$JUCE_DIRNAME/.vazezav-complete" "$CACHE_DIR/$JUCE_DIRNAME-lv2/CMakeLists.txt"
sha256sum "$LV2_PATCH" | cut -d' ' -f1 > "$CACHE_DIR/$JUCE_DIRNAME-lv2/.vazezav-lv2-patch"
pristine=$(PATH="$tmp/bin:$PATH" fetch_juce)
patched=$(PATH="$tmp/bin:$PATH" patch_juce "$pristine")
[[ "$pristine" == "$CACHE_DIR/juce-8.0.6+ds" ]] || fail "the unpacked tree moved: $pristine"
[[ "$patched" == "$CACHE_DIR/juce-8.0.6+ds-lv2" ]] || fail "the patched tree moved: $patched"
[[ ! -e "$tmp/ran" ]] || fail "an existing tree was fetched or patched again: $(cat "$tmp/ran")"

if ((failures > 0)); then
    echo "$failures failed"
    exit 1
fi
echo "JUCE source choice: ${#cases[@]} indexes, the tarball check and the kept trees as expected"
