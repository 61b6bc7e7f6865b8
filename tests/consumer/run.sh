#!/bin/sh
# Installs the build into a scratch prefix, then builds and runs a consumer
# that finds it with find_package, and one that finds it with pkg-config.
#   run.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -eu
build=$1 source=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
examples="$source/examples/server/ $source/examples/update/"

cmake -S "$source/tests/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
# shellcheck disable=SC2086
"$work/cmake/consumer" $examples 1

PKG_CONFIG_PATH=$(dirname "$(find "$work/prefix" -name vcheck.pc)")
export PKG_CONFIG_PATH
# shellcheck disable=SC2046
cc -o "$work/pkg-config-consumer" "$source/tests/consumer/main.c" $(pkg-config --cflags --libs vcheck)
# shellcheck disable=SC2086
LD_LIBRARY_PATH=$(pkg-config --variable=libdir vcheck) "$work/pkg-config-consumer" $examples 1
echo "both consumers found and called the installed library"
