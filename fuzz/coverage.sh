#!/usr/bin/env bash
# Replays each fuzz target's seed corpus once (no mutations) in a build
# made with clang's source-based coverage, and prints the line and
# function coverage of the library's sources that the corpus reaches.
#
#   CC=clang CXX=clang++ cmake -S . -B build-fuzzcov -G Ninja -DQ9_FUZZ=ON \
#     -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
#     -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate
#   cmake --build build-fuzzcov --target fuzz_all
#   fuzz/coverage.sh build-fuzzcov/fuzz [corpus-root] [llvm-cov args...]
#
# corpus-root defaults to fuzz/corpus; the further arguments go to
# `llvm-cov report` (source files to show, say client/clientfile.cc).
# The merged profile stays in <bindir>/coverage/all.profdata, for
# `llvm-cov show` or `llvm-cov report -show-functions`.
#
# Read several targets together, a function whose code differs between
# them (an inline one, say) counts as mismatched and is left out. To see
# whether one target's seeds execute a function, build that target alone
# in its own directory (--target fuzz_client) and run this there:
#
#   fuzz/coverage.sh build-fuzzcov/fuzz fuzz/corpus -show-functions \
#     files/linklead.cc door/pathguard.cc
#
# and look for the function's missed regions (all of them: never run).
set -euo pipefail
bindir=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
corpora=$(cd "${2:-$here/corpus}" && pwd)
shift $(($# < 2 ? $# : 2))
work="$bindir/coverage"
rm -rf "$work"
mkdir -p "$work/raw"

objects=()
for binary in "$bindir"/fuzz_*; do
  [ -x "$binary" ] && [ -f "$binary" ] || continue
  target=$(basename "$binary")
  name=${target#fuzz_}
  objects+=(-object "$binary")
  [ -d "$corpora/$name" ] || continue
  # A copy: the target may add to the corpus directory it is given.
  cp -r "$corpora/$name" "$work/$name"
  LLVM_PROFILE_FILE="$work/raw/$name-%p.profraw" \
    "$binary" -runs=0 -timeout=30 -rss_limit_mb=2048 -max_len=8192 \
    "$work/$name" >"$work/$name.log" 2>&1 ||
    echo "FAIL  $name (see $work/$name.log)"
  echo "$name: $(grep -o 'cov: [0-9]* ft: [0-9]*' "$work/$name.log" | tail -n 1)"
done
llvm-profdata merge -sparse -o "$work/all.profdata" "$work"/raw/*.profraw
# The first object is named alone, the others after -object. A build
# whose compiler launcher makes paths relative (ccache's base directory)
# names the sources from the build directory, as <root>/<build>/../fuzz/.
# Such names are mapped back to the root, so that the sources given match.
root=$(dirname "$here")
llvm-cov report -instr-profile="$work/all.profdata" "${objects[@]:1}" \
  -ignore-filename-regex="^($root/([^/]+/\.\./)?(fuzz|tests|third_party)|/usr)/" \
  -path-equivalence="$(dirname "$bindir")/..,$root" "$@"
