#!/usr/bin/env bash
# Installs the built runtime into a fresh prefix, then builds a small consumer against it twice: once with
# find_package(quorvelind-runtime) and once with pkg-config. A sanitizer build's library needs its sanitizer
# runtime: the fourth argument carries those flags to the consumer.
set -euo pipefail
build_dir=$1
work=$2
generator=$3
extra_flags=${4:-}
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work"
cmake --install "$build_dir" --prefix "$work/prefix" --component quorvelind-runtime >/dev/null

cmake -S "$here/consumer" -B "$work/consumer" -G "$generator" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_C_FLAGS="$extra_flags" -DCMAKE_EXE_LINKER_FLAGS="$extra_flags" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer"

pcdir=$(dirname "$(find "$work/prefix" -name quorvelind-runtime.pc | head -n1)")
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs quorvelind-runtime)
cc -std=c11 -Wall -Wextra -Werror $extra_flags "$here/consumer/consumer.c" $flags -o "$work/consumer-pc"
"$work/consumer-pc"
