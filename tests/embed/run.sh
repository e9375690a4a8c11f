#!/usr/bin/env bash
# Builds and runs the consumer program (consumer.cc) the ways an outside
# project takes the library in: installed into a scratch prefix and found
# with find_package at the tool's version (every installed header compiled
# alone on the way), compiled against that prefix by the plain link line
# of the README, and added from the source tree with add_subdirectory
# beside a target of the consumer's named trawlbot, whose install holds the
# consumer's program only. Each build warns as strictly as a project may
# (-Wshadow -Werror). A build prints nothing unless it fails, and then
# everything it said: a copy of the install with a private header planted
# in a public one must fail with the compiler's message shown. Last, a
# configure that misses a package must name the Debian package and
# `make deps`.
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
  # A program that hangs is stopped, so that the stage fails instead.
  local status=0
  (cd "$scratch/run-$1" && timeout 300 "$2") | sed "s/^/$1: /" || status=$?
  [ "$status" != 124 ] || echo "$1: stopped after 300 seconds" >&2
  return "$status"
}

quietly() {  # quietly COMMAND...: runs COMMAND with its output held back,
  # and fails showing the command and all it said when COMMAND fails.
  local held=$scratch/held-output
  if ! "$@" >"$held" 2>&1; then
    printf 'failed: %s\n' "$*" >&2
    cat "$held" >&2
    return 1
  fi
}

build_installed() {  # build_installed PREFIX DIR: the find_package build
  quietly cmake -S "$here/installed" -B "$2" -G Ninja \
          -DCMAKE_PREFIX_PATH="$1" -DQ9_PREFIX="$1" \
          -DQ9_VERSION="$version" &&
    quietly cmake --build "$2" -j "$jobs"
}

strict="-Wall -Wextra -Wshadow -Werror"

# The release the tool reports: "Rev. TRAWLBOT/<platform>/<release>/...".
version=$("$build/trawlbot" -V | sed -n 's|^Rev\. [^/]*/[^/]*/\([^/]*\)/.*|\1|p')
[ -n "$version" ] || { echo "no release in the tool's -V" >&2; exit 1; }

prefix=$scratch/prefix
quietly cmake --install "$build" --prefix "$prefix"
build_installed "$prefix" "$scratch/installed"
run find_package "$scratch/installed/consumer"

# A public header that includes a private one with <...> passes the
# configure's check of "..." includes and fails the compile of the
# headers alone: the failure must carry the compiler's message.
planted=$scratch/planted
cp -a "$prefix" "$planted"
private=net/nettransport.h
echo "#include <$private>" >>"$planted/include/trawlbot/text/regex.h"
if said=$(build_installed "$planted" "$scratch/planted-build" 2>&1); then
  echo "a public header including <$private> built" >&2
  exit 1
fi
if [[ "$said" != *"error"*"$private"* ]]; then
  printf 'a public header including <%s> failed without the reason:\n%s\n' \
         "$private" "$said" >&2
  exit 1
fi
echo "planted private include: failed with the compiler's message"

libdir=$(dirname "$(find "$prefix" -name libq9client.a)")
# shellcheck disable=SC2086
${CXX:-c++} -std=c++17 $strict -o "$scratch/linked" "$here/consumer.cc" \
    -I"$prefix/include/trawlbot" -L"$libdir" \
    -lq9client -lq9rpc -lq9text -lq9session -lq9net -lq9door -lq9files -lq9charset \
    -lq9support -lssl -lcrypto -lz -pthread
run link_line "$scratch/linked"

bysource=$build/embed-bysource
quietly cmake -S "$here/bysource" -B "$bysource" -G Ninja \
        -DTRAWLBOT_SOURCE="$source"
quietly cmake --build "$bysource" -j "$jobs"
quietly cmake --install "$bysource" --prefix "$scratch/consumer-prefix"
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
