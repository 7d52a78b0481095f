# Sourced by the packaging tests: the options that `PROGRAM --help` lists,
# read here on their own terms (not with the generators' code), one per
# line as "NAMES<TAB>VALUE", e.g. "-h --help<TAB>" or "--amount<TAB>N=70".
help_options() {
    "$1" --help | grep -E '^ +-' | sed -E 's/^ +//; s/ {2,}.*//' | while read -r names value; do
        printf '%s\t%s\n' "${names//,/ }" "$value"
    done
}
