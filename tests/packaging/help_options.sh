# Sourced by the packaging tests: the options that `PROGRAM --help` lists
# after its usage line (the description above it has a table of formats
# whose last row starts with "-"), read here on their own terms (not with
# the generators' code), one per line as "NAMES<TAB>VALUE", e.g.
# "-h --help<TAB>" or "--amount<TAB>N=70".
help_options() {
    "$1" --help | sed -n '/^Usage:/,$p' | grep -E '^ +-' | sed -E 's/^ +//; s/ {2,}.*//' | while read -r names value; do
        printf '%s\t%s\n' "${names//,/ }" "$value"
    done
}
