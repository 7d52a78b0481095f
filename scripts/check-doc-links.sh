#!/usr/bin/env bash
# Checks the links in README.md and docs/*.md. Every markdown link [text](target)
# and image ![alt](target) that is not http:, https: or mailto: must name a file
# or folder that exists, relative to the file that holds the link (a leading /
# means the repository's root); any #fragment is left off for that. A #fragment
# into a .md file, or a bare #anchor, must also match one of that file's
# headings as GitHub makes its anchors (lower case, punctuation but - and _
# dropped, spaces to -, -1, -2... after repeats). Links inside code are not links.
# Prints each broken link as "FILE: TARGET" and exits 1 if there is any.
#
#   bash scripts/check-doc-links.sh      (from any folder)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
export LC_ALL=C

# FILE<TAB>TARGET for every link outside code blocks and code spans.
links() {
    awk '
        FNR == 1 { fence = "" }
        {
            line = $0
            if (match(line, /^[ \t]*(```|~~~)/)) {
                mark = substr(line, RSTART + RLENGTH - 3, 3)
                if (fence == "") fence = mark; else if (mark == fence) fence = ""
                next
            }
            if (fence != "") next
            gsub(/`[^`]*`/, "", line)
            while (match(line, /\[[^]]*\]\([^)]*\)/)) {
                link = substr(line, RSTART, RLENGTH)
                line = substr(line, RSTART + RLENGTH)
                target = substr(link, index(link, "](") + 2)
                target = substr(target, 1, length(target) - 1)
                sub(/^[ \t]+/, "", target)
                sub(/[ \t].*$/, "", target)          # a title after the target
                gsub(/^<|>$/, "", target)
                if (target != "") print FILENAME "\t" target
            }
        }' "$@"
}

# The anchors GitHub gives the headings of one markdown file, one a line.
anchors() {
    awk '
        BEGIN { punct = "!\"#$%&\047()*+,./:;<=>?@[\\]^`{|}~" }
        {
            if (match($0, /^[ \t]*(```|~~~)/)) {
                mark = substr($0, RSTART + RLENGTH - 3, 3)
                if (fence == "") fence = mark; else if (mark == fence) fence = ""
                next
            }
            if (fence != "") next
        }
        /^#+[ \t]/ {
            text = $0
            sub(/^#+[ \t]+/, "", text); sub(/[ \t]+#+[ \t]*$/, "", text); sub(/[ \t]+$/, "", text)
            text = tolower(text); slug = ""
            for (i = 1; i <= length(text); i++) {
                c = substr(text, i, 1)
                if (c == " ") slug = slug "-"
                else if (index(punct, c) == 0) slug = slug c
            }
            if (slug in seen) { seen[slug]++; print slug "-" seen[slug] } else { seen[slug] = 0; print slug }
        }' "$1"
}

shopt -s nullglob
files=(README.md docs/*.md)
checked=0
broken=0
while IFS=$'\t' read -r file target; do
    case $target in
        http://* | https://* | mailto:*) continue ;;
    esac
    checked=$((checked + 1))
    path=${target%%#*}
    fragment=
    [[ $target == *#* ]] && fragment=${target#*#}
    path=${path//%20/ }
    if [[ -z $path ]]; then
        dest=$file
    elif [[ $path == /* ]]; then
        dest=.$path
    else
        dest=$(dirname "$file")/$path
    fi
    if [[ ! -e $dest ]]; then
        echo "$file: $target"
        broken=$((broken + 1))
        continue
    fi
    if [[ -n $fragment && $dest == *.md && -f $dest ]] && ! anchors "$dest" | grep -qxF -- "$fragment"; then
        echo "$file: $target"
        broken=$((broken + 1))
    fi
done < <(links "${files[@]}")

if ((broken > 0)); then
    echo "doc links: $checked checked, $broken broken" >&2
    exit 1
fi
echo "doc links: $checked checked, all present"
