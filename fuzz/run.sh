#!/usr/bin/env bash
# Runs every fuzz target in a build directory for a few seconds each, from
# a copy of its seed corpus, two at a time. Fails when any target reports
# a crash, a leak, a hang or running out of memory; its log is printed.
# A target's dictionary is fuzz/<name>.dict; a line "#include other.dict"
# in it brings in the words of another.
#
#   fuzz/run.sh build-fuzz/fuzz [seconds] [jobs]
set -uo pipefail
bindir=$(cd "$1" && pwd)
seconds=${2:-20}
jobs=${3:-2}
here=$(cd "$(dirname "$0")" && pwd)
work="$bindir/run"
rm -rf "$work"
mkdir -p "$work"

run_one() {
  local target=$1 name=${1#fuzz_}
  local dir="$work/$name"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  # A crash inside the client target may be written while the client runs
  # as an unprivileged user.
  chmod 1777 "$dir/artifacts"
  [ -d "$here/corpus/$name" ] && cp -r "$here/corpus/$name/." "$dir/corpus/"
  local dict=()
  if [ -f "$here/$name.dict" ]; then
    # "#include other.dict" in a dictionary stands for that one's words.
    while IFS= read -r line; do
      case $line in
        "#include "*) cat "$here/${line#"#include "}" ;;
        *) printf '%s\n' "$line" ;;
      esac
    done <"$here/$name.dict" >"$dir/dict"
    dict=("-dict=$dir/dict")
  fi
  if "$bindir/$target" "${dict[@]}" -max_total_time="$seconds" -timeout=30 \
      -rss_limit_mb=2048 -max_len=8192 -print_final_stats=0 \
      -artifact_prefix="$dir/artifacts/" "$dir/corpus" >"$dir/log" 2>&1; then
    echo "ok    $name ($(grep -o 'Done [0-9]* runs' "$dir/log"))"
  else
    echo "FAIL  $name"
    tail -n 60 "$dir/log"
    return 1
  fi
}
export -f run_one
export bindir seconds here work

targets=$(cd "$bindir" && ls fuzz_* | grep -v '\.')
printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run_one {}'
