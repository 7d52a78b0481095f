#!/usr/bin/env bash
# Writes the bash completion for vazezav-render from the program's own
# --help-rows (its options and output types as tab-separated rows, with no
# layout to guess at), so that it knows exactly the options of the build it
# ships with:
#   make-completion.sh PROGRAM OUTPUT
# An option's value is completed from its kind: FILE as files, DIR as
# folders, EXT as the output types, a choice written A|B as its words;
# numbers (N, SECONDS) are left to the user.
set -euo pipefail
program=$1
output=$2

rows=$("$program" --help-rows)
name=$(basename "$program")
function_name="_${name//[^A-Za-z0-9]/_}"

# "option<TAB>NAMES<TAB>VALUE", VALUE empty for a flag.
options=$(awk -F'\t' '$1 == "option" { print $2 "\t" $3 }' <<<"$rows")
if [[ -z "$options" ]]; then
    echo "make-completion: '$program --help-rows' lists no options" >&2
    exit 1
fi

# "types<TAB>wav<TAB>w64…": the output types.
extensions=$(awk -F'\t' '$1 == "types" { $1 = ""; print }' <<<"$rows" | xargs)

all_names=$(cut -f1 <<<"$options" | xargs)
files="" folders="" numbers="" cases=""
while IFS=$'\t' read -r names value; do
    [[ -n "$value" ]] || continue
    pattern=${names// /|}
    case "$value" in
        DIR) folders+="${folders:+|}$pattern" ;;
        FILE* ) files+="${files:+|}$pattern" ;;
        EXT) cases+="        $pattern) words=\"$extensions\" ;;"$'\n' ;;
        *\|*) cases+="        $pattern) words=\"$(tr '|' '\n' <<<"$value" | grep -vE '^[A-Z:]+$' | xargs)\" ;;"$'\n' ;;
        *) numbers+="${numbers:+|}$pattern" ;;
    esac
done <<<"$options"

{
    cat <<HEADER
# bash completion for $name, generated from \`$name --help\` when it was built.

$function_name()
{
    local cur=\${COMP_WORDS[COMP_CWORD]} prev=""
    ((COMP_CWORD > 0)) && prev=\${COMP_WORDS[COMP_CWORD - 1]}
    # --option=value arrives as three words: the option, "=" and the value.
    if [[ \$cur == "=" ]]; then
        cur=""
    elif [[ \$prev == "=" ]] && ((COMP_CWORD > 1)); then
        prev=\${COMP_WORDS[COMP_CWORD - 2]}
    fi

    local words=""
    case \$prev in
HEADER
    [[ -z "$files" ]] || printf '        %s)\n            _%s_paths -f "$cur"\n            return ;;\n' "$files" "${function_name#_}"
    [[ -z "$folders" ]] || printf '        %s)\n            _%s_paths -d "$cur"\n            return ;;\n' "$folders" "${function_name#_}"
    [[ -z "$numbers" ]] || printf '        %s)\n            return ;;\n' "$numbers"
    printf '%s' "$cases"
    cat <<FOOTER
    esac
    if [[ -n \$words ]]; then
        mapfile -t COMPREPLY < <(compgen -W "\$words" -- "\$cur")
    elif [[ \$cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$all_names" -- "\$cur")
    else
        _${function_name#_}_paths -f "\$cur"
    fi
}

# Files (-f) or folders (-d), names with spaces kept whole.
_${function_name#_}_paths()
{
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen "\$1" -- "\$2")
}

complete -F $function_name $name
FOOTER
} > "$output.tmp"
mv "$output.tmp" "$output"
