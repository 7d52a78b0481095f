#!/usr/bin/env bash
# Writes the manual page of vazezav-render (or vazezav-mic) from the program's own --help and
# --version (help2man), with the sections that --help has no room for from
# an include file, compressed as man pages are shipped:
#   make-manpage.sh PROGRAM INCLUDE.h2m OUTPUT.1.gz
set -euo pipefail
program=$1
include=$2
output=$3

# The usage lines at the top of --help are a list, not a paragraph: keep
# their line breaks.
help2man --no-info --no-discard-stderr --include="$include" "$program" \
    | awk '
        pending && /^vazezav\\-render / { print ".nf"; inside = 1 }
        inside && !/^vazezav\\-render / { print ".fi"; inside = 0 }
        { print; pending = ($0 == ".IP") }
        END { if (inside) print ".fi" }' \
    | gzip -9n > "$output.tmp"
mv "$output.tmp" "$output"
