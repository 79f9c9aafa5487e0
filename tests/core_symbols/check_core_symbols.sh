#!/bin/bash
# Fails when the static library leaves a name undefined that the C library defines and that the
# allowlist does not name: a direct call of the operating system from code that must reach it
# only through the platform interfaces.
# Usage: check_core_symbols.sh NM CXX LIBRARY ALLOWLIST
set -euo pipefail
nm_tool=$1 cxx=$2 library=$3 allowlist=$4

c_library_names() {
    local lib path
    for lib in libc.so.6 libm.so.6; do
        path=$("$cxx" -print-file-name="$lib")
        "$nm_tool" -D --defined-only "$path" | awk '{ sub(/@.*/, "", $NF); print $NF }'
    done | sort -u
}

c_names=$(c_library_names)
# Without the C library's names every library would pass: make sure they were read.
for expected in open read getenv pthread_create; do
    grep -qx "$expected" <<<"$c_names" || { echo "the C library's names could not be read (no $expected)"; exit 2; }
done

undefined=$("$nm_tool" --undefined-only "$library" | awk 'NF >= 2 && $(NF-1) ~ /^[Uw]$/ { print $NF }' | sort -u)
allowed=$(grep -v '^[[:space:]]*\(#\|$\)' "$allowlist" | sort -u)
offending=$(comm -12 <(echo "$undefined") <(echo "$c_names") | comm -23 - <(echo "$allowed"))
if [[ -n "$offending" ]]; then
    echo "undefined C-library names outside the allowlist: $(echo $offending)"
    exit 1
fi
echo "no undefined C-library name outside the allowlist in $library"
