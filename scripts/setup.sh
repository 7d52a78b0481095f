#!/usr/bin/env bash
# Prepares a Debian 12 machine to build and test the plug-in:
#   1. installs the system packages the build needs (only the missing ones),
#   2. unpacks JUCE 8 from Debian 13's `juce` source package into a cache
#      outside the repository: whichever Debian revision of the pinned
#      upstream version the archive holds, its upstream tarball checked
#      against the SHA-256 below,
#   3. applies our changes to JUCE's LV2 client (scripts/juce-lv2-client.patch)
#      to a copy of that tree, marked with the patch's hash; the unpacked
#      tree itself is never altered.
# Safe to run again: when everything is in place it returns in a second.
# Prints the path of the JUCE tree to build with as its last line of output.
set -euo pipefail

# The archive keeps only the current Debian revision of a source package, so
# the upstream version is pinned and the revision is whatever is there. Every
# revision of one upstream version ships the same upstream tarball.
JUCE_UPSTREAM="8.0.6+ds"
JUCE_ORIG_SHA256="4126ec8066866a1ccbc9cdd2beac712fd51e55ac7f24d8fdc45077b187a358ef"
# Neither folder name holds the Debian revision: the build folders, ccache
# and scripts/configure.sh key on the patched tree's path.
JUCE_DIRNAME="juce-$JUCE_UPSTREAM"
CACHE_DIR="${VAZEZAV_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vazezav}"
LV2_PATCH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/juce-lv2-client.patch"

PACKAGES=(
    build-essential cmake ninja-build pkg-config dpkg-dev patch ca-certificates ccache
    libasound2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
    zlib1g-dev libpng-dev libjpeg-dev
    libsndfile1-dev libcli11-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    lilv-utils liblilv-dev libxtst-dev xvfb xauth x11-utils xdotool fonts-dejavu-core fonts-liberation
    help2man file mmdebstrap lintian desktop-file-utils
    python3-dev pybind11-dev python3-pybind11 python3-numpy python3-scipy python3-pytest
    clang libclang-rt-dev
    libpipewire-0.3-dev pipewire pipewire-bin pipewire-pulse wireplumber dbus-user-session pulseaudio-utils systemd
)
# The conformance corpus reads every input as sox reads it.
PACKAGES+=(sox libsox-fmt-base)
PACKAGES+=(${VAZEZAV_EXTRA_PACKAGES:-})

log() { echo "setup: $*" >&2; }

# shellcheck source=debian-mirror.sh
source "$(dirname "${BASH_SOURCE[0]}")/debian-mirror.sh"
# shellcheck source=debian-packages.sh
source "$(dirname "${BASH_SOURCE[0]}")/debian-packages.sh"

# Reads source stanzas (Sources index or `apt-cache showsrc` output) on
# standard input and prints the newest Debian revision of the pinned upstream
# version of `juce`. When the archive has moved on to another upstream
# version, says so in one line and fails.
choose_juce_version() {
    local versions chosen="" v
    versions=$(awk 'BEGIN { RS = ""; FS = "\n" }
        {
            package = ""; version = ""
            for (i = 1; i <= NF; i++) {
                if ($i ~ /^Package:[ \t]/) { package = $i; sub(/^Package:[ \t]+/, "", package); sub(/[ \t]+$/, "", package) }
                if ($i ~ /^Version:[ \t]/) { version = $i; sub(/^Version:[ \t]+/, "", version); sub(/[ \t]+$/, "", version) }
            }
            if (package == "juce" && version != "") print version
        }')
    if [[ -z "$versions" ]]; then
        log "the archive lists no juce source package"
        return 1
    fi
    while read -r v; do
        local upstream=${v#*:}
        [[ "${upstream%-*}" == "$JUCE_UPSTREAM" && "$upstream" == *-* ]] || continue
        if [[ -z "$chosen" ]] || dpkg --compare-versions "$v" gt "$chosen"; then
            chosen=$v
        fi
    done <<<"$versions"
    if [[ -z "$chosen" ]]; then
        log "the archive now has juce $(tr '\n' ' ' <<<"$versions" | sed 's/ $//;s/ /, /g'), not upstream $JUCE_UPSTREAM: move JUCE_UPSTREAM and JUCE_ORIG_SHA256 in scripts/setup.sh to it"
        return 1
    fi
    echo "$chosen"
}

# The upstream tarball must be the one this project was built and tested with.
verify_orig_tarball() {
    local tarball=$1 actual
    actual=$(sha256sum "$tarball" | cut -d' ' -f1)
    if [[ "$actual" != "$JUCE_ORIG_SHA256" ]]; then
        log "$(basename "$tarball") has SHA-256 $actual, not the expected $JUCE_ORIG_SHA256"
        return 1
    fi
}

# A tree that an earlier run completed is kept whatever Debian revision it
# came from, so an update of the archive rebuilds nothing.
fetch_juce() {
    local tree="$CACHE_DIR/$JUCE_DIRNAME"
    if [[ -f "$tree/CMakeLists.txt" && -f "$tree/.vazezav-complete" ]]; then
        echo "$tree"
        return
    fi

    local apt_dir="$CACHE_DIR/apt"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
    local uri keyring
    read -r uri keyring < <(system_debian_source)
    echo "deb-src [signed-by=$keyring] $uri trixie main" > "$apt_dir/sources.list"

    local apt_opts=(
        -o "Dir::Etc::sourcelist=$apt_dir/sources.list"
        -o "Dir::Etc::sourceparts=$apt_dir/parts"
        -o "Dir::State::Lists=$apt_dir/lists"
        -o "Dir::Cache=$apt_dir/cache"
    )
    apt-get "${apt_opts[@]}" update -qq >&2

    local version
    version=$( (apt-cache "${apt_opts[@]}" showsrc juce 2>/dev/null || true) | choose_juce_version) || exit 1
    log "fetching JUCE $version source package into $CACHE_DIR"

    local work="$CACHE_DIR/download"
    rm -rf "$work" "$tree"
    mkdir -p "$work"
    (cd "$work" && apt-get "${apt_opts[@]}" source --download-only "juce=$version" >&2)
    verify_orig_tarball "$work/juce_$JUCE_UPSTREAM.orig.tar.xz" || exit 1
    (cd "$work" && dpkg-source --no-check -x "juce_${version#*:}.dsc" "$tree" >&2)
    rm -rf "$work"
    echo "$version" > "$tree/.vazezav-complete"
    echo "$tree"
}

# The patched copy keeps one path (so ccache keeps serving the framework's
# objects across changes to the patch) and records the hash of the patch it
# carries. A changed patch is applied to a fresh copy of the unpacked tree,
# built under a temporary name and swapped in when complete, so an
# interrupted run leaves nothing half-patched.
patch_juce() {
    local pristine=$1
    local tree="$CACHE_DIR/$JUCE_DIRNAME-lv2"
    local stamp=".vazezav-lv2-patch"
    local hash
    hash=$(sha256sum "$LV2_PATCH" | cut -d' ' -f1)
    if [[ -f "$tree/CMakeLists.txt" && "$(cat "$tree/$stamp" 2>/dev/null)" == "$hash" ]]; then
        echo "$tree"
        return
    fi

    log "applying $(basename "$LV2_PATCH") to a copy of $pristine"
    local work="$tree.partial.$$"
    rm -rf "$work"
    cp -a "$pristine" "$work"
    if ! patch -d "$work" -p1 --forward --batch --quiet < "$LV2_PATCH" >&2; then
        rm -rf "$work"
        log "$(basename "$LV2_PATCH") does not apply to $pristine"
        exit 1
    fi
    echo "$hash" > "$work/$stamp"
    rm -rf "$tree"
    mv -T "$work" "$tree"
    echo "$tree"
}

main() {
    install_missing "${PACKAGES[@]}"
    local pristine
    pristine=$(fetch_juce)
    patch_juce "$pristine"
}

# The tests source this file for its functions.
if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
    main
fi
