#!/usr/bin/env bash
# Builds and runs the consumer program (consumer.cc) the ways an outside
# project takes the library in: installed into a scratch prefix and found
# with find_package, compiled against that prefix by the plain link line
# of the README, and added from the source tree with add_subdirectory.
#
#   tests/embed/run.sh BUILD_DIR [JOBS]
#
# BUILD_DIR is a built tree of this project; it is installed from, and
# the add_subdirectory build is kept under it, so a second run only
# rebuilds what changed.
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR [JOBS]}" && pwd)
jobs=${2:-$(nproc)}
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The ClientApi reads the per-user settings files: keep it off the real
# home.
export HOME=$scratch/home
mkdir -p "$HOME"

run() {  # run NAME PROGRAM: starts PROGRAM in a directory of its own
  mkdir -p "$scratch/run-$1"
  (cd "$scratch/run-$1" && "$2") | sed "s/^/$1: /"
}

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
cmake -S "$here/installed" -B "$scratch/installed" -G Ninja \
      -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/installed" -j "$jobs" >/dev/null
run find_package "$scratch/installed/consumer"

libdir=$(dirname "$(find "$prefix" -name libq9client.a)")
${CXX:-c++} -std=c++17 -o "$scratch/linked" "$here/consumer.cc" \
    -I"$prefix/include/trawlbot" -L"$libdir" \
    -lq9client -lq9rpc -lq9text -lq9session -lq9net -lq9files -lq9charset \
    -lq9support -lssl -lcrypto -lz -pthread
run link_line "$scratch/linked"

cmake -S "$here/bysource" -B "$build/embed-bysource" -G Ninja \
      -DTRAWLBOT_SOURCE="$source" >/dev/null
cmake --build "$build/embed-bysource" -j "$jobs" --target consumer >/dev/null
run add_subdirectory "$build/embed-bysource/consumer"
