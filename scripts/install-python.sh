#!/usr/bin/env bash
# Builds the `vazezav` Python module and installs it into the machine's
# Python, as root or as a user with sudo:
#
#   bash scripts/install-python.sh              # build and install
#   bash scripts/install-python.sh --uninstall  # remove what it installed
#
# Debian marks its Python as externally managed (PEP 668): pip may not
# install into it, and neither does this script. It builds a Debian package,
# python3-vazezav, and installs it with apt, which then owns its files (in
# /usr/lib/python3/dist-packages, beside Debian's own numpy) and pulls in
# python3-numpy. No package index is needed: only Debian's packages.
#
# When `python3` on the PATH is another CPython of Debian's version (a
# pyenv or self-built 3.11, say), a one-line .pth file in its own
# site-packages lets it see the module and Debian's numpy too; a numpy of
# its own still comes first. Nothing else of that interpreter changes.
# A python3 of another version is left alone: the module's compiled part
# fits only the version it was built for.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGE=python3-vazezav
DEBIAN_PYTHON=/usr/bin/python3
BUILD=build/python
# Links to the module and to Debian's numpy, for other interpreters' .pth files.
LINKS_ROOT=/usr/lib/vazezav
PTH_NAME=vazezav-debian.pth
BUILD_PACKAGES=(build-essential cmake ccache pkg-config dpkg-dev python3-dev pybind11-dev python3-pybind11 python3-numpy)

log() { echo "install-python: $*" >&2; }

# shellcheck source=debian-packages.sh
source "$(dirname "${BASH_SOURCE[0]}")/debian-packages.sh"

python_version() { "$1" -c 'import sys; print("%d.%d" % sys.version_info[:2])'; }

# The python3 the user's PATH finds, when it is not Debian's own: its real
# executable, or nothing.
other_python3() {
    local found
    found=$(command -v python3 || true)
    [[ -n "$found" ]] || return 0
    local real debian_real
    real=$("$found" -c 'import os, sys; print(os.path.realpath(sys.executable))' 2>/dev/null || true)
    debian_real=$(readlink -f "$DEBIAN_PYTHON")
    [[ -n "$real" && "$real" != "$debian_real" ]] && echo "$real"
    return 0
}

pth_file_of() {
    "$1" -c 'import os, sysconfig; print(os.path.join(sysconfig.get_paths()["purelib"], "'"$PTH_NAME"'"))'
}

build_package() {
    local version arch pyver stage deb
    version=$(sed -nE 's/^project\(QenVazezav VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
    arch=$(dpkg --print-architecture)
    pyver=$(python_version "$DEBIAN_PYTHON")

    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
    cmake -S python -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$DEBIAN_PYTHON" >/dev/null
    cmake --build "$BUILD" -j"$(nproc)" >&2

    stage="$BUILD/package"
    rm -rf "$stage"
    DESTDIR="$PWD/$stage" cmake --install "$BUILD" --prefix /usr >/dev/null
    mkdir -p "$stage$LINKS_ROOT/python$pyver" "$stage/DEBIAN"
    ln -s /usr/lib/python3/dist-packages/vazezav "$stage$LINKS_ROOT/python$pyver/vazezav"
    ln -s /usr/lib/python3/dist-packages/numpy "$stage$LINKS_ROOT/python$pyver/numpy"

    cat > "$stage/DEBIAN/control" <<EOF
Package: $PACKAGE
Version: $version
Architecture: $arch
Maintainer: Qen Audio <vazezav@qen.invalid>
Section: python
Priority: optional
Depends: python3 (>= $pyver~), python3 (<< ${pyver%.*}.$((${pyver#*.} + 1))), python3-numpy, libc6, libstdc++6, libgcc-s1
Description: QEN VAZEZAV noise reducer for Python
 The plug-in's own spectral noise reducer over numpy arrays: learn a
 noise profile, find the noise, denoise files or streams with the same
 samples as the plug-in and vazezav-render.
EOF
    # Byte-compiled files are made and removed with the package, as Debian's
    # own Python packages do it.
    printf '#!/bin/sh\nset -e\nif command -v py3compile >/dev/null 2>&1; then py3compile -p %s; fi\n' "$PACKAGE" > "$stage/DEBIAN/postinst"
    printf '#!/bin/sh\nset -e\nif command -v py3clean >/dev/null 2>&1; then py3clean -p %s; fi\n' "$PACKAGE" > "$stage/DEBIAN/prerm"
    chmod 0755 "$stage/DEBIAN/postinst" "$stage/DEBIAN/prerm"

    deb="$BUILD/${PACKAGE}_${version}_${arch}.deb"
    dpkg-deb --root-owner-group --build "$stage" "$deb" >/dev/null
    echo "$deb"
}

link_other_python() {
    local other pyver pth
    other=$(other_python3)
    [[ -n "$other" ]] || return 0
    pyver=$(python_version "$DEBIAN_PYTHON")

    if [[ "$("$other" -c 'import sys; print(sys.implementation.name)')" != cpython \
          || "$(python_version "$other")" != "$pyver" ]]; then
        log "python3 on your PATH ($other) is not CPython $pyver; the module is for $DEBIAN_PYTHON"
        return 0
    fi

    pth=$(pth_file_of "$other")
    if ! { mkdir -p "$(dirname "$pth")" && echo "$LINKS_ROOT/python$pyver" > "$pth"; } 2>/dev/null; then
        log "cannot write $pth; as its owner, run: echo $LINKS_ROOT/python$pyver > $pth"
        return 0
    fi
    log "python3 on your PATH ($other) sees the module and Debian's numpy through $pth"
}

uninstall() {
    local other
    other=$(other_python3)
    if [[ -n "$other" ]]; then
        local pth
        pth=$(pth_file_of "$other" 2>/dev/null || true)
        [[ -n "$pth" && -f "$pth" ]] && rm -f "$pth" && log "removed $pth"
    fi
    if dpkg-query -W -f='${Status}' "$PACKAGE" 2>/dev/null | grep -q "ok installed"; then
        as_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq "$PACKAGE" >/dev/null
        log "removed $PACKAGE"
    fi
}

if [[ "${1:-}" == "--uninstall" ]]; then
    uninstall
    exit 0
fi

install_missing "${BUILD_PACKAGES[@]}"
deb=$(build_package)
# apt installs a package file given by its path, with its dependencies.
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall "$PWD/$deb" >/dev/null
link_other_python
log "installed $PACKAGE $(cd / && "$DEBIAN_PYTHON" -c 'import vazezav; print(vazezav.__version__)') for $DEBIAN_PYTHON"
