#!/usr/bin/env bash
# Builds and runs the consumer program (consumer.cc) the ways an outside
# project takes the library in: installed into a scratch prefix and found
# with find_package at the tool's version (every installed header compiled
# alone on the way), compiled against that prefix by the plain link line
# of the README, and added from the source tree with add_subdirectory
# beside a target of the consumer's named trawlbot, whose install holds the
# consumer's program only. Each build warns as strictly as a project may
# (-Wshadow -Werror). Last, a configure that misses a package must name
# the Debian package and `make deps`.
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

strict="-Wall -Wextra -Wshadow -Werror"

# The release the tool reports: "Rev. TRAWLBOT/<platform>/<release>/...".
version=$("$build/trawlbot" -V | sed -n 's|^Rev\. [^/]*/[^/]*/\([^/]*\)/.*|\1|p')
[ -n "$version" ] || { echo "no release in the tool's -V" >&2; exit 1; }

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
cmake -S "$here/installed" -B "$scratch/installed" -G Ninja \
      -DCMAKE_PREFIX_PATH="$prefix" -DQ9_PREFIX="$prefix" \
      -DQ9_VERSION="$version" >/dev/null
cmake --build "$scratch/installed" -j "$jobs" >/dev/null
run find_package "$scratch/installed/consumer"

libdir=$(dirname "$(find "$prefix" -name libq9client.a)")
# shellcheck disable=SC2086
${CXX:-c++} -std=c++17 $strict -o "$scratch/linked" "$here/consumer.cc" \
    -I"$prefix/include/trawlbot" -L"$libdir" \
    -lq9client -lq9rpc -lq9text -lq9session -lq9net -lq9door -lq9files -lq9charset \
    -lq9support -lssl -lcrypto -lz -pthread
run link_line "$scratch/linked"

bysource=$build/embed-bysource
cmake -S "$here/bysource" -B "$bysource" -G Ninja \
      -DTRAWLBOT_SOURCE="$source" >/dev/null
cmake --build "$bysource" -j "$jobs" >/dev/null
cmake --install "$bysource" --prefix "$scratch/consumer-prefix" >/dev/null
installed=$(cd "$scratch/consumer-prefix" && find . -type f | sort)
if [ "$installed" != "./bin/trawlbot" ]; then
  printf 'the consumer installed more than its program:\n%s\n' "$installed" >&2
  exit 1
fi
run add_subdirectory "$scratch/consumer-prefix/bin/trawlbot"

# A configure without each package in turn; it stops with a message that
# names the Debian package and `make deps`. One tree for all, so the
# compiler is looked at once.
missing=$scratch/missing
while read -r package debian; do
  configured=0
  cmake -S "$source" -B "$missing" -G Ninja -DQ9_BENCH=ON \
        -U'CMAKE_DISABLE_FIND_PACKAGE_*' \
        -DCMAKE_DISABLE_FIND_PACKAGE_"$package"=ON >"$missing.out" 2>&1 ||
    configured=$?
  said=$(tr -s ' \n' '  ' <"$missing.out")  # CMake wraps its messages
  if [ "$configured" = 0 ] || [[ "$said" != *"install the package"*" $debian"* ]] ||
     [[ "$said" != *'run `make deps`'* ]]; then
    echo "a configure without $package:" >&2
    cat "$missing.out" >&2
    exit 1
  fi
done <<'PACKAGES'
OpenSSL libssl-dev
ZLIB zlib1g-dev
nlohmann_json nlohmann-json3-dev
GTest libgtest-dev
Python3 python3
benchmark libbenchmark-dev
PACKAGES
echo "missing packages: each named with make deps"
