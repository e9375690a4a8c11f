#!/usr/bin/env bash
# Runs every test binary of a build once the way a developer would: started
# directly (not by ctest), from a scratch directory, with HOME pointing at an
# empty directory and none of ctest's environment. Each must pass on its own.
#
#   tests/run_direct.sh BUILD_DIR [JOBS]
set -u
build=$(cd "${1:?usage: run_direct.sh BUILD_DIR [JOBS]}" && pwd)
jobs=${2:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The output of each failed test, from its "[ RUN ]" line to its
# "[  FAILED  ]" line, and of a test the binary died in; the last 30 lines
# when no test shows why (a failure outside every test).
failing_output() {
  local log=$1 shown
  shown=$(awk '
    /^\[ RUN      \] / { n = 0; inside = 1 }
    inside { kept[++n] = $0 }
    /^\[  FAILED  \] .* \([0-9]+ ms\)$/ && inside {
      for (i = 1; i <= n; ++i) print kept[i]
      inside = 0
    }
    /^\[       OK \] / { inside = 0 }
    END { if (inside) for (i = 1; i <= n; ++i) print kept[i] }
  ' "$log")
  if [ -n "$shown" ]; then
    printf '%s\n' "$shown"
  else
    tail -n 30 "$log"
  fi
}
export -f failing_output

run_one() {
  local binary=$1 work=$2 name
  name=$(basename "$binary")
  mkdir -p "$work/$name/home" "$work/$name/cwd"
  if (cd "$work/$name/cwd" &&
      env -u Q9_SCRATCH -u Q9ENVIRO -u Q9TICKETS -u Q9TRUST -u TEMP -u TMP \
        HOME="$work/$name/home" timeout 900 "$binary" >"$work/$name.log" 2>&1); then
    echo "direct ok   $name"
  else
    echo "direct FAIL $name"
    failing_output "$work/$name.log"
    return 1
  fi
}
export -f run_one

binaries=$(find "$build/tests" -maxdepth 1 -type f -name '*_test' -perm -u+x | sort)
[ -n "$binaries" ] || { echo "no test binaries under $build/tests"; exit 1; }
printf '%s\n' $binaries | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$work" |
  tee "$work/summary"
passed=$(grep -c '^direct ok' "$work/summary")
total=$(printf '%s\n' $binaries | wc -l)
failed=$((total - passed))
echo "direct: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
