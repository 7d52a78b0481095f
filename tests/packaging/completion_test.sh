#!/usr/bin/env bash
# The built bash completion of vazezav-render knows the built program's
# options, as its --help lists them, and completes each option's value by
# its kind; and its generator follows --help when options come and go.
#   completion_test.sh PROGRAM COMPLETION GENERATOR
set -uo pipefail
program=$(realpath "$1")
completion=$(realpath "$2")
generator=$(realpath "$3")
source "$(dirname "$0")/help_options.sh"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Something to complete: a file whose name has a space, and a folder.
mkdir -p "$work/files/day1" && touch "$work/files/take one.wav"

# Completes the command line given as words, the last being the one typed
# so far; prints the candidates one per line, sorted.
complete_words() { # COMPLETION WORD...
    local file=$1
    shift
    (
        cd "$work/files" || exit 1
        source "$file"
        COMP_WORDS=("$@")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMPREPLY=()
        _vazezav_render 2>/dev/null
        printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
    )
}
sorted() { tr ' ' '\n' | grep -v '^$' | LC_ALL=C sort; }
expect() { # NAME EXPECTED ACTUAL
    [[ "$2" == "$3" ]] || fail "$1: expected [$(echo $2)], got [$(echo $3)]"
}

mapfile -t options < <(help_options "$program")
((${#options[@]} > 0)) || { echo "FAIL: '$program --help' lists no options"; exit 1; }
long_options=$(printf '%s\n' "${options[@]}" | cut -f1 | tr ' ' '\n' | grep -- '^--' | LC_ALL=C sort)
# The output types, from the table of formats in --help.
extensions=$("$program" --help | grep -oE '^  (\.[a-z0-9]+ ?)+' | tr -d '.' | sorted)
files=$(printf '%s\n' "day1" "take one.wav")

expect "every long option after --" "$long_options" "$(complete_words "$completion" vazezav-render --)"
[[ "$(complete_words "$completion" vazezav-render -)" == *"-h"* ]] || fail "-h is not offered after -"

# Each option that takes a value completes it by the kind --help names.
for option in "${options[@]}"; do
    IFS=$'\t' read -r names value <<<"$option"
    [[ -n "$value" ]] || continue
    name=${names##* }
    got=$(complete_words "$completion" vazezav-render "$name" "")
    case "$value" in
        DIR) expect "$name $value" "day1" "$got" ;;
        FILE*) expect "$name $value" "$files" "$got" ;;
        EXT) expect "$name $value" "$extensions" "$got" ;;
        *\|*) expect "$name $value" "$(tr '|' '\n' <<<"${value%%=*}" | grep -vE '^[A-Z:]+$' | sorted)" "$got" ;;  # less the default
        *) expect "$name $value (a number: nothing to offer)" "" "$got" ;;
    esac
done

# --option=value, which bash splits at "=".
expect "--format=w" "$(grep '^w' <<<"$extensions")" "$(complete_words "$completion" vazezav-render --format = w)"
# After a flag come the files; a name with a space stays one candidate.
expect "a file after --quiet" "take one.wav" "$(complete_words "$completion" vazezav-render --quiet ta)"
# "-" (standard input) is an argument, not an option that takes a number.
expect "the files after -" "$files" "$(complete_words "$completion" vazezav-render - "")"

# Rows (and help) that cannot be written fail, so a generator is not fed half of them.
for option in --help-rows --help --version; do
    "$program" "$option" >/dev/full 2>/dev/null && fail "$option into a full disk exits 0"
done

# The generator follows the program's rows: an option added (a flag and one
# with a number) is offered, and one taken away is not.
mkdir -p "$work/changed"
cat > "$work/changed/vazezav-render" <<STUB
#!/bin/sh
if [ "\$1" = --help-rows ]; then
    "$program" --help-rows | grep -v -- '	--float	' | sed 's/^\(option	--quiet	.*\)\$/\1\noption	--no-dither	\noption	--seed	N/'
else
    exec "$program" "\$@"
fi
STUB
chmod +x "$work/changed/vazezav-render"
if bash "$generator" "$work/changed/vazezav-render" "$work/changed.bash"; then
    offered=$(complete_words "$work/changed.bash" vazezav-render --)
    grep -qx -- --no-dither <<<"$offered" || fail "a new --no-dither in --help is not offered"
    grep -qx -- --seed <<<"$offered" || fail "a new --seed in --help is not offered"
    grep -qx -- --float <<<"$offered" && fail "--float, gone from --help, is still offered"
    expect "--seed takes a number" "" "$(complete_words "$work/changed.bash" vazezav-render --seed "")"
else
    fail "the generator failed on rows with a new option"
fi

if ((failures > 0)); then
    echo "$failures failed"
    exit 1
fi
echo "bash completion: ${#options[@]} options and their values as --help has them"
