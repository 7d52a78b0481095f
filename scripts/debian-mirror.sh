# Sourced by the scripts that reach Debian's archive (scripts/setup.sh,
# scripts/package-check.sh).

# Reads the Debian mirror and keyring that the system's own apt sources use,
# so that no mirror address has to live in this repository.
system_debian_source() {
    local uri="" keyring=""
    if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
        uri=$(awk '/^URIs:/ && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
        keyring=$(awk '/^Signed-By:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
    fi
    if [[ -z "$uri" ]]; then
        local line
        line=$(grep -hE '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
               | grep -v security | grep -E 'debian' | head -n1 || true)
        uri=$(sed -E 's/^deb (\[[^]]*\] )?([^ ]+).*/\2/' <<<"$line")
        keyring=$(sed -nE 's/.*signed-by=([^] ]+).*/\1/p' <<<"$line")
    fi
    [[ -n "$keyring" ]] || keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    if [[ -z "$uri" ]]; then
        echo "$(basename "$0"): cannot find a Debian mirror in the system's apt sources" >&2
        exit 1
    fi
    echo "$uri $keyring"
}
