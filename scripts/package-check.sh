#!/usr/bin/env bash
# Checks a package made by scripts/package.sh as a user of it would meet it:
#   bash scripts/package-check.sh PACKAGE.deb [OUT_DIR]
# 1. lintian, which must report no error;
# 2. on a fresh minimal Debian 12 root (mmdebstrap, from the mirror the
#    system's apt sources use): `apt install ./PACKAGE.deb` pulls in
#    what it needs; vazezav-render --demo runs; lv2ls lists the plug-in
#    without LV2_PATH; pluginval (../shared/bin/pluginval beside the clone,
#    or $PLUGINVAL; skipped with a line where it is missing) passes
#    strictness 10 on the installed VST3 and LV2; the Standalone shows its
#    window on an Xvfb display before anything but the package and its
#    dependencies is in the root (screenshot in OUT_DIR, default
#    package-check/ beside the package); removing and purging the package
#    leaves none of its files and nothing else changed; vazezav-mic's user
#    unit passes systemd-analyze --user verify.
# Step 2 is skipped with one line where Debian's archive cannot be reached.
# Needs root (or sudo) for the root file system.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

log() { echo "package-check: $*"; }
# shellcheck source=debian-packages.sh
source "$here/debian-packages.sh"
seconds() { echo "$((SECONDS - $1)) s"; }

# --- inside the root: mmdebstrap runs this as its customize hook ----------
if [[ "${1:-}" == --in-root ]]; then
    root=$2
    in_root() {
        chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
            DEBIAN_FRONTEND=noninteractive "$@"
    }
    deb="/tmp/$(basename "$PACKAGE_CHECK_DEB")"
    out=$PACKAGE_CHECK_OUT
    passed=0 failed=0
    check() { # NAME COMMAND...: runs the check, reports it, counts it
        local name=$1 start=$SECONDS
        shift
        if "$@"; then
            log "ok: $name ($(seconds $start))"; passed=$((passed + 1))
        else
            log "FAILED: $name"; failed=$((failed + 1))
        fi
    }
    # Every path of the root but those that apt, dpkg and the checks churn.
    listing() {
        (cd "$root" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./run -o -path ./tmp \
            -o -path ./var/cache -o -path ./var/log -o -path ./var/lib/dpkg -o -path ./var/lib/apt -o -path ./root \) -prune \
            -o -print | sed 's|^\.||' | LC_ALL=C sort)
    }

    install_package() {
        cp "$PACKAGE_CHECK_DEB" "$root/tmp/"
        # The README's command, as a user types it.
        in_root sh -c "cd /tmp && apt install -y './$(basename "$deb")'" > "$out/install.log" 2>&1 \
            || { cat "$out/install.log"; return 1; }
        grep -E "newly installed" "$out/install.log" | sed 's/^/    /'
    }
    demo() {
        in_root vazezav-render --demo /tmp/demo | sed 's/^/    /'
        [[ -s "$root/tmp/demo/denoised.wav" && -s "$root/tmp/demo/spectrogram.png" ]]
    }
    documented() {
        local f
        for f in /usr/share/man/man1/vazezav-render.1.gz /usr/share/man/man1/qen-vazezav.1.gz \
                 /usr/share/bash-completion/completions/vazezav-render /usr/share/applications/qen-vazezav.desktop \
                 /usr/share/icons/hicolor/scalable/apps/qen-vazezav.svg /usr/share/doc/qen-vazezav/copyright; do
            [[ -s "$root$f" ]] || { echo "    missing: $f"; return 1; }
        done
    }
    # The checking tools, and the libraries pluginval links (looked up on
    # this machine, where it runs).
    install_tools() {
        local tools=(lilv-utils xvfb xauth x11-utils systemd)
        if [[ -n "${PACKAGE_CHECK_PLUGINVAL:-}" ]]; then
            local library
            for library in $(ldd "$PACKAGE_CHECK_PLUGINVAL" | awk '$3 ~ /^\// { print $3 }'); do
                # dpkg knows a library by one of its two paths on a merged /usr.
                tools+=("$( (dpkg -S "$library" || dpkg -S "/usr$library") 2>/dev/null | head -n1 | cut -d: -f1)")
            done
            cp "$PACKAGE_CHECK_PLUGINVAL" "$root/tmp/pluginval"
        fi
        in_root apt-get install -y --no-install-recommends "${tools[@]}" > "$out/tools.log" 2>&1 || { cat "$out/tools.log"; return 1; }
    }
    # vazezav-mic: the program runs, its user unit passes systemd's offline
    # check (which needs a private runtime folder), and with no service
    # running a command says so in one line.
    mic_service() {
        local f
        for f in /usr/bin/vazezav-mic /usr/libexec/qen-vazezav/vazezav-mic-learn /usr/lib/systemd/user/vazezav-mic.service \
                 /usr/share/applications/vazezav-mic-learn.desktop /usr/share/man/man1/vazezav-mic.1.gz; do
            [[ -s "$root$f" ]] || { echo "    missing: $f"; return 1; }
        done
        in_root sh -c 'd=$(mktemp -d) && XDG_RUNTIME_DIR=$d systemd-analyze --user verify /usr/lib/systemd/user/vazezav-mic.service' || return 1
        local said
        said=$(in_root sh -c 'd=$(mktemp -d) && XDG_RUNTIME_DIR=$d vazezav-mic status 2>&1' && echo "    exit 0") || true
        echo "    vazezav-mic status with none running: $said"
        [[ $(wc -l <<<"$said") -eq 1 && "$said" == *"not running"* ]]
    }
    lv2ls_lists_it() {
        local listed
        listed=$(in_root lv2ls)
        echo "    lv2ls: $listed"
        grep -qxF "urn:qen:vazezav" <<<"$listed"
    }
    pluginval() { # BUNDLE
        local logfile
        logfile="$out/pluginval-$(basename "$1" | tr ' ' '-').log"
        in_root xvfb-run -a -s "-screen 0 1280x800x24" /tmp/pluginval --strictness-level 10 --validate-in-process \
            --random-seed 578 --validate "$1" > "$logfile" 2>&1
        local status=$?
        grep -E "^(SUCCESS|FAILURE|ALL TESTS PASSED)|!!!" "$logfile" | sed 's/^/    /' | head -5
        return $status
    }
    # The window opens with what the package brought and nothing else: the
    # display is an Xvfb on this machine, which the root reaches through its
    # abstract socket, so no X package is installed in the root for it.
    standalone_window() {
        local fb display pid shown="" status=0
        fb=$(mktemp -d)
        Xvfb -displayfd 3 -screen 0 1024x768x24 -fbdir "$fb" -nolisten tcp 3> "$fb/display" 2> /dev/null &
        local server=$!
        for _ in $(seq 1 50); do [[ -s "$fb/display" ]] && break; sleep 0.1; done
        display=":$(cat "$fb/display")"
        mkdir -p "$root/tmp/home"
        chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp/home LC_ALL=C.UTF-8 DISPLAY="$display" \
            qen-vazezav > "$out/standalone.log" 2>&1 &
        pid=$!
        for _ in $(seq 1 30); do
            sleep 0.5
            shown=$(DISPLAY=$display xwininfo -root -tree 2> /dev/null | grep '"QEN VAZEZAV"' | head -n1)
            [[ -n "$shown" ]] && break
        done
        sleep 2
        if ! kill -0 "$pid" 2> /dev/null; then
            echo "    the Standalone exited:"; sed 's/^/    /' "$out/standalone.log"; status=1
        elif [[ -z "$shown" ]]; then
            echo "    no window titled QEN VAZEZAV"; status=1
        else
            echo "    window:$shown"
        fi
        if command -v convert > /dev/null && convert "xwd:$fb/Xvfb_screen0" "$out/standalone.png" 2> /dev/null; then
            echo "    screenshot: $out/standalone.png"
        else
            cp "$fb/Xvfb_screen0" "$out/standalone.xwd"
            echo "    screenshot: $out/standalone.xwd (no ImageMagick here to make a PNG)"
        fi
        kill "$pid" 2> /dev/null; wait "$pid" 2> /dev/null
        kill "$server"; wait "$server" 2> /dev/null
        rm -rf "$fb"
        return $status
    }
    # Removing takes away every file the package brought (its folders too,
    # unless another package owns them) and changes nothing else, and
    # purging leaves no trace in dpkg's records. The package runs no
    # maintainer script, so nothing else of it can be left: a script would
    # make files that dpkg does not list, so one is refused here until this
    # check learns to follow it.
    removal() {
        local files before after problems="" script
        for script in preinst postinst prerm postrm; do
            [[ ! -e "$root/var/lib/dpkg/info/qen-vazezav.$script" ]] || problems+="    has a $script script"$'\n'
        done
        files=$(in_root dpkg -L qen-vazezav)
        before=$(listing)
        in_root apt-get remove -y qen-vazezav > "$out/remove.log" 2>&1 || { cat "$out/remove.log"; return 1; }
        in_root dpkg --purge qen-vazezav >> "$out/remove.log" 2>&1 || { cat "$out/remove.log"; return 1; }
        after=$(listing)
        local path
        while read -r path; do
            [[ -n "$path" && "$path" != /. && -e "$root$path" ]] || continue
            [[ -d "$root$path" ]] && in_root dpkg -S "$path" > /dev/null 2>&1 && continue
            problems+="    left behind: $path"$'\n'
        done <<<"$files"
        local gone new
        gone=$(comm -23 <(echo "$before") <(echo "$after") | grep -vxF -f <(echo "$files") || true)
        new=$(comm -13 <(echo "$before") <(echo "$after"))
        [[ -z "$gone" ]] || problems+="    also removed: $gone"$'\n'
        [[ -z "$new" ]] || problems+="    appeared: $new"$'\n'
        if in_root dpkg -s qen-vazezav > /dev/null 2>&1; then problems+="    dpkg still knows the package"$'\n'; fi
        echo "    removed $(comm -23 <(echo "$before") <(echo "$after") | wc -l) paths; dpkg no longer lists the package"
        [[ -z "$problems" ]] || { printf '%s' "$problems"; return 1; }
    }

    check "apt install ./$(basename "$deb") on a bare Debian 12" install_package
    check "vazezav-render --demo" demo
    check "manual pages, completion, desktop entry, icon, copyright in place" documented
    check "the Standalone opens its window (no other package in the root)" standalone_window
    check "checking tools installed" install_tools
    check "lv2ls lists urn:qen:vazezav without LV2_PATH" lv2ls_lists_it
    check "vazezav-mic and its user unit (systemd-analyze --user verify)" mic_service
    if [[ -n "${PACKAGE_CHECK_PLUGINVAL:-}" ]]; then
        check "pluginval strictness 10 on /usr/lib/vst3/QEN VAZEZAV.vst3" pluginval "/usr/lib/vst3/QEN VAZEZAV.vst3"
        check "pluginval strictness 10 on /usr/lib/lv2/QEN VAZEZAV.lv2" pluginval "/usr/lib/lv2/QEN VAZEZAV.lv2"
    else
        log "skipped: pluginval (not found; set PLUGINVAL)"
        skipped=2
    fi
    check "removing and purging leave nothing" removal
    echo "$passed $failed ${skipped:-0}" > "$out/counts"
    ((failed == 0))
    exit
fi

# --- outside: lintian, then the fresh root -----------------------------
deb=$(realpath "${1:?usage: package-check.sh PACKAGE.deb [OUT_DIR]}")
out=$(realpath -m "${2:-$(dirname "$deb")/package-check}")
mkdir -p "$out"
start=$SECONDS

# The last line counts the checks in the form test runners close with.
summary() { # PASSED FAILED SKIPPED
    echo "package-check: $1 passed, $2 failed${3:+, $3 skipped}"
}

if ! lintian --fail-on error "$deb" > "$out/lintian.log" 2>&1; then
    cat "$out/lintian.log"
    log "FAILED: lintian reports errors"
    summary 0 1
    exit 1
fi
log "ok: lintian reports no error ($(grep -cE '^W:' "$out/lintian.log" || true) warnings)"

# shellcheck source=debian-mirror.sh
source "$here/debian-mirror.sh"
read -r uri keyring < <(system_debian_source)
if ! timeout 30 /usr/lib/apt/apt-helper download-file "$uri/dists/bookworm/InRelease" "$out/InRelease" > /dev/null 2>&1; then
    log "skipped: the clean-root check (Debian's archive at $uri is unreachable)"
    summary 1 0 1
    exit 0
fi
rm -f "$out/InRelease"

pluginval=${PLUGINVAL:-$here/../../shared/bin/pluginval}
[[ -x "$pluginval" ]] && pluginval=$(realpath "$pluginval") || pluginval=""

log "a fresh Debian 12 root from $uri"
rm -f "$out/counts"
status=0
as_root env PACKAGE_CHECK_DEB="$deb" PACKAGE_CHECK_OUT="$out" PACKAGE_CHECK_PLUGINVAL="$pluginval" \
    mmdebstrap --quiet --mode=root --variant=apt --keyring="$keyring" \
    --customize-hook="bash '$here/package-check.sh' --in-root \"\$1\"" \
    bookworm /dev/null "$uri" || status=1
log "done in $(seconds $start)"
# lintian, then the root's checks (none counted if the root was not made).
read -r passed failed skipped < "$out/counts" 2> /dev/null || { passed=0 failed=1 skipped=0; }
((status == 0 || failed > 0)) || failed=1
((skipped > 0)) || skipped=""
summary $((passed + 1)) "$failed" $skipped
exit $status
