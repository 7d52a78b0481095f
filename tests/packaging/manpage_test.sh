#!/usr/bin/env bash
# The built manual page of vazezav-render says what the built program's
# --help says: every option with its value, and each option's text, and no
# option that --help no longer has; its version is the program's.
#   manpage_test.sh PROGRAM MANPAGE.1.gz
set -uo pipefail
program=$1
manpage=$2
source "$(dirname "$0")/help_options.sh"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

[[ -s "$manpage" ]] || { echo "FAIL: no manual page at $manpage"; exit 1; }
# One line per paragraph: no wrapping, hyphenation or justification to undo.
page=$(LC_ALL=C MANWIDTH=2000 man --no-hyphenation --no-justification -l "$manpage" 2>&1)
squeeze() { tr -s ' \n' '  '; }
flat_page=$(squeeze <<<"$page")
trimmed_page=$(sed 's/^ *//' <<<"$page")

mapfile -t options < <(help_options "$program")
((${#options[@]} > 0)) || { echo "FAIL: '$program --help' lists no options"; exit 1; }

# Each option as an entry: its names and value as --help writes them.
for option in "${options[@]}"; do
    IFS=$'\t' read -r names value <<<"$option"
    entry="${names// /,}${value:+ $value}"
    grep -qxF -- "$entry" <<<"$trimmed_page" || fail "no entry '$entry' in the manual page"
done

# Each option's text (its lines in --help, joined) appears in the page.
while IFS= read -r text; do
    [[ "$flat_page" == *"$text"* ]] || fail "the manual page lacks: $text"
done < <("$program" --help | awk '
    /^ +-/ { if (text != "") print text; line = $0; sub(/^ +[^ ]+( [^ ]+)?  +/, "", line); text = line; next }
    text != "" && /^ {10,}[^ ]/ { line = $0; sub(/^ +/, "", line); text = text " " line; next }
    { if (text != "") print text; text = "" }
    END { if (text != "") print text }' | tr -s ' ')

# No entry for an option --help does not have (a page made from an older build).
known=" $(printf '%s\n' "${options[@]}" | cut -f1 | tr '\n' ' ') "
while read -r entry; do
    for name in ${entry//,/ }; do
        [[ "$known" == *" $name "* ]] || fail "the manual page has '$name', which --help does not list"
    done
done < <(grep -E '^ {7}-[-a-zA-Z]' <<<"$page" | sed -E 's/^ +//; s/ .*//')

# The formats table: the types written as .wav is share its row, whole (a
# page that made .au .raw a row of their own gave them the second half of
# the .wav row's text).
wav_tag=$(grep -m1 -E '^\.wav ' <<<"$trimmed_page")
for type in .w64 .aif .aiff .caf .au .raw; do
    [[ " $wav_tag " == *" $type "* ]] || fail "the manual page's .wav row '$wav_tag' lacks $type"
done
wav_text=$("$program" --help | grep -A1 -E '^  \.wav ' | sed -E '1s/^ +[^ ].*[^ ]  +//; 2s/^ +//' | tr -s ' \n' '  ')
[[ "$flat_page" == *"$wav_tag $wav_text"* ]] || fail "the manual page's .wav row does not read '$wav_tag $wav_text'"

version=$("$program" --version)
[[ "$page" == *"$version"* ]] || fail "the manual page does not name '$version'"

if ((failures > 0)); then
    echo "$failures failed"
    exit 1
fi
echo "vazezav-render(1): ${#options[@]} options, their texts and '$version' as --help has them"
