#!/bin/sh
# Writes the example module root and version folder into DIR:
#   DIR/server/system/korlam.nlm  an installed module at version 4.2.7
#   DIR/update/korlam.ver         a version file naming 4.3.0
#   DIR/media/korlam.nlm          the module that an update ships, 4.3.0
#                                 (vcheck --make-version-file writes its korlam.ver)
# With --check, compares DIR's files with freshly made ones instead.
set -eu

# A module: a header and some code-like bytes, then the record (the marker,
# then major, minor and revision as little-endian 32-bit numbers, each given
# as its first byte's octal escape) and a trailer.
module() {
    printf 'Korlam Module Image KMI\032'
    printf '\004\000\000\000korlam\000\000'
    i=0
    while [ $i -lt 40 ]; do printf '\125\211\345\203\354\020\213\105'; i=$((i + 1)); done
    printf "VeRsIoN#\\$1\\000\\000\\000\\$2\\000\\000\\000\\$3\\000\\000\\000"
    printf 'Korlam server module, %s.\000' "$4"
}

make_examples() {
    mkdir -p "$1/server/system" "$1/update" "$1/media"
    module 004 002 007 "example build" >"$1/server/system/korlam.nlm"
    module 004 003 000 "example update" >"$1/media/korlam.nlm"
    printf 'Korlam server module, update package\r\nVeRsIoN# major::4 minor::3 revision::0\r\n' \
        >"$1/update/korlam.ver"
}

if [ "${1:-}" = "--check" ]; then
    fresh=$(mktemp -d)
    trap 'rm -rf "$fresh"' EXIT
    make_examples "$fresh"
    cmp "$fresh/server/system/korlam.nlm" "$2/server/system/korlam.nlm"
    cmp "$fresh/update/korlam.ver" "$2/update/korlam.ver"
    cmp "$fresh/media/korlam.nlm" "$2/media/korlam.nlm"
    echo "examples match"
else
    make_examples "${1:-$(dirname "$0")}"
fi
