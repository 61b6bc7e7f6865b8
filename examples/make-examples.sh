#!/bin/sh
# Writes the example module root and version folder into DIR:
#   DIR/server/system/korlam.nlm  an installed module at version 4.2.7
#   DIR/update/korlam.ver         a version file naming 4.3.0
# With --check, compares DIR's files with freshly made ones instead.
set -eu

make_examples() {
    mkdir -p "$1/server/system" "$1/update"
    {
        # A module header and some code-like bytes before the record.
        printf 'Korlam Module Image KMI\032'
        printf '\004\000\000\000korlam\000\000'
        i=0
        while [ $i -lt 40 ]; do printf '\125\211\345\203\354\020\213\105'; i=$((i + 1)); done
        # The record: marker, then major 4, minor 2, revision 7, little-endian.
        printf 'VeRsIoN#\004\000\000\000\002\000\000\000\007\000\000\000'
        printf 'Korlam server module, example build.\000'
    } >"$1/server/system/korlam.nlm"
    printf 'Korlam server module, update package\r\nVeRsIoN# major::4 minor::3 revision::0\r\n' \
        >"$1/update/korlam.ver"
}

if [ "${1:-}" = "--check" ]; then
    fresh=$(mktemp -d)
    trap 'rm -rf "$fresh"' EXIT
    make_examples "$fresh"
    cmp "$fresh/server/system/korlam.nlm" "$2/server/system/korlam.nlm"
    cmp "$fresh/update/korlam.ver" "$2/update/korlam.ver"
    echo "examples match"
else
    make_examples "${1:-$(dirname "$0")}"
fi
