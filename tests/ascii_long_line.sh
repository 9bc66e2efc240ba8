#!/usr/bin/env bash
# One 100 MB line in an ASCII file fails with its line number at a small fraction of the
# memory that splitting it into numbers would take (1.15 GB before the bound).
# Usage: ascii_long_line.sh VORREL
set -u
vorrel=$1
command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time not installed: skipped"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
. "$(dirname "$0")/checks.sh"

{
    printf 'Caligari V00.01ALH             \nGrou V0.01 Id 1 Parent 0 Size 00000001\nName g\ncenter '
    head -c 100000000 /dev/zero | tr '\0' '0' | sed 's/00/0 /g'
    printf '\nEND  V1.00 Id 0 Parent 0 Size        0'
} >"$dir/long_ascii.cob"
/usr/bin/time -f '%M' -o "$dir/kilobytes" "$vorrel" -o "$dir/long.x" "$dir/long_ascii.cob" 2>"$dir/err"
expect "the long line fails" "$?" 1
expect "the failure names the line" "$(cat "$dir/err")" \
    "vorrel: $dir/long_ascii.cob:4: a line of at most 1048576 bytes (this one has 100000007)"
check "no output is left" test ! -e "$dir/long.x"
kilobytes=$(tail -1 "$dir/kilobytes")
echo "peak resident memory: $kilobytes KB for a file of 100 MB"
check "the long line costs less than 400 MB" test "$kilobytes" -lt 400000
finish
