#!/usr/bin/env bash
# `cmake --install` with DESTDIR puts every file where the hosts, the shell,
# man and the desktop look, under the configured prefix and nowhere else:
# the bundles in lib/lv2 and lib/vst3 (not the multiarch library folder),
# the Standalone as bin/qen-vazezav, vazezav-mic's user unit in
# lib/systemd/user and its menu entry's wrapper in libexec; with --strip
# every binary is stripped.
#   install_test.sh BUILD_DIR PREFIX
set -uo pipefail
build=$1
prefix=$2

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

destdir=$(mktemp -d)
trap 'rm -rf "$destdir"' EXIT
if ! DESTDIR="$destdir" cmake --install "$build" --strip > "$destdir.log" 2>&1; then
    cat "$destdir.log"; rm -f "$destdir.log"
    echo "FAIL: cmake --install failed"
    exit 1
fi
rm -f "$destdir.log"

root="$destdir$prefix"
# path | mode | what it is
expected=(
    "lib/lv2/QEN VAZEZAV.lv2/manifest.ttl|644|"
    "lib/lv2/QEN VAZEZAV.lv2/dsp.ttl|644|"
    "lib/lv2/QEN VAZEZAV.lv2/ui.ttl|644|"
    "lib/lv2/QEN VAZEZAV.lv2/libQEN VAZEZAV.so|644|shared object"
    "lib/vst3/QEN VAZEZAV.vst3/Contents/x86_64-linux/QEN VAZEZAV.so|644|shared object"
    "lib/vst3/QEN VAZEZAV.vst3/Contents/Resources/moduleinfo.json|644|"
    "bin/qen-vazezav|755|executable"
    "bin/vazezav-render|755|executable"
    "bin/vazezav-mic|755|executable"
    "libexec/qen-vazezav/vazezav-mic-learn|755|shell script"
    "lib/systemd/user/vazezav-mic.service|644|"
    "share/man/man1/vazezav-render.1.gz|644|gzip"
    "share/man/man1/qen-vazezav.1.gz|644|gzip"
    "share/man/man1/vazezav-mic.1.gz|644|gzip"
    "share/bash-completion/completions/vazezav-render|644|"
    "share/applications/qen-vazezav.desktop|644|"
    "share/applications/vazezav-mic-learn.desktop|644|"
    "share/icons/hicolor/scalable/apps/qen-vazezav.svg|644|"
    "share/doc/qen-vazezav/copyright|644|"
    "share/doc/qen-vazezav/changelog.gz|644|gzip"
)
[[ "$(uname -m)" == x86_64 ]] || expected=("${expected[@]/x86_64-linux/$(uname -m)-linux}")

for entry in "${expected[@]}"; do
    IFS='|' read -r path mode kind <<<"$entry"
    file="$root/$path"
    if [[ ! -f "$file" ]]; then
        fail "not installed: $prefix/$path"
        continue
    fi
    [[ "$(stat -c %a "$file")" == "$mode" ]] || fail "$prefix/$path has mode $(stat -c %a "$file"), not $mode"
    if [[ -n "$kind" ]]; then
        description=$(file -b "$file")
        [[ "$description" == *"$kind"* ]] || fail "$prefix/$path is not a $kind: $description"
        if [[ "$kind" != gzip && "$kind" != "shell script" && "$description" != *", stripped"* ]]; then
            fail "$prefix/$path is not stripped: $description"
        fi
    fi
done

# Nothing else, and nothing outside the prefix.
unexpected=$(cd "$destdir" && find . -type f | sed "s|^\./||; s|^${prefix#/}/||" | LC_ALL=C sort \
    | grep -vxF -f <(printf '%s\n' "${expected[@]}" | cut -d'|' -f1) || true)
[[ -z "$unexpected" ]] || fail "installed besides: $unexpected"

# The installed programs run, and the desktop entry starts the installed one.
"$root/bin/vazezav-render" --version > /dev/null || fail "the installed vazezav-render does not run"
grep -qx "Exec=qen-vazezav" "$root/share/applications/qen-vazezav.desktop" || fail "the desktop entry does not start qen-vazezav"
desktop-file-validate "$root/share/applications/qen-vazezav.desktop" || fail "desktop-file-validate refuses the desktop entry"
grep -qx "Exec=$prefix/libexec/qen-vazezav/vazezav-mic-learn" "$root/share/applications/vazezav-mic-learn.desktop" \
    || fail "the menu entry \"Learn microphone noise\" does not run the installed wrapper"
desktop-file-validate "$root/share/applications/vazezav-mic-learn.desktop" || fail "desktop-file-validate refuses the microphone's menu entry"
"$root/bin/vazezav-mic" --version > /dev/null || fail "the installed vazezav-mic does not run"
# The Standalone's page names the folders the bundles went to.
grep -qF "$prefix/lib/lv2/QEN VAZEZAV.lv2" <<<"$(zcat "$root/share/man/man1/qen-vazezav.1.gz")" \
    || fail "qen-vazezav(1) does not name $prefix/lib/lv2"

if ((failures > 0)); then
    echo "$failures failed"
    exit 1
fi
echo "cmake --install: ${#expected[@]} files under $prefix, stripped where binary"
