#!/usr/bin/env python3
"""System calls and instructions a file, client and plain program.

Runs a file benchmark (recvfiles_bench, sendfiles_bench) one shape at a
time with one pair of runs, under strace -c -f (system calls) and
valgrind --tool=callgrind (instructions; perf stat where valgrind is
missing), each at two file counts: the difference divided by the
difference of the counts leaves the start-up out.

  bench/filebench_costs.py BUILD/bench/recvfiles_bench [--files 1000,3000]
      [--shapes New_OwnDir_4deep,...]
  bench/filebench_costs.py BUILD/bench/sendfiles_bench
      [--shapes SendFile_Small,...] [--count-setting FILES]

The benchmark's settings prefix (Q9_RECV, Q9_SEND) and the shapes' names
follow from its file name; --count-setting names the setting the counts
go to (BIG_FILES for sendfiles_bench's large files).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

# Per benchmark: its settings prefix, its benchmarks' prefix and shapes.
KINDS = {
    "recvfiles_bench": ("Q9_RECV", "BM_Recv_", [
        "New_OwnDir_4deep", "Replaced_OwnDir_4deep", "New_10a_4deep",
        "Replaced_10a_4deep", "New_100a_4deep", "Replaced_100a_4deep",
        "New_100a_8deep_ClientPath", "Replaced_100a_8deep_ClientPath"
    ]),
    "sendfiles_bench": ("Q9_SEND", "BM_Send_", [
        "SendFile_Small", "CheckFile_Digest", "ReconcileEdit_Digest",
        "GuardCallsOnly"
    ]),
}
ROLES = ("client", "plain")


def run_shape(bench, shape, files, wrap, count_setting):
    prefix, names, _ = KINDS[os.path.basename(bench)]
    env = dict(os.environ, **{
        prefix + "_" + count_setting: str(files),
        prefix + "_ITERATIONS": "1",
        prefix + "_WRAP": wrap
    })
    done = subprocess.run(
        [bench, "--benchmark_filter=^%s%s/" % (names, shape)],
        env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if (done.returncode != 0 or "ERROR" in done.stdout or
            "Failed to match" in done.stdout):
        sys.exit("%s failed:\n%s" % (shape, done.stdout))


def strace_counts(path):
    """{syscall: (calls, errors)} from a strace -c summary."""
    counts = {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if len(words) < 5 or not words[0][0].isdigit():
                continue
            calls = int(words[3])
            errors = int(words[4]) if len(words) > 5 else 0
            counts[words[-1]] = (calls, errors)
    return counts


def instruction_count(path):
    with open(path) as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
            words = line.split(",")
            if len(words) > 2 and words[2].startswith("instructions"):
                return int(words[0])
    sys.exit("no instruction count in " + path)


def measure(bench, shape, files, out, tools):
    """{role: (strace counts, instructions)} at one file count."""
    run_shape(bench, shape, files,
              "strace -c -f -o %s/%%role.strace" % out, tools["count"])
    run_shape(bench, shape, files, tools["instructions"] % out,
              tools["count"])
    return {
        role: (strace_counts("%s/%s.strace" % (out, role)),
               instruction_count("%s/%s.instructions" % (out, role)))
        for role in ROLES
    }


def instruction_tool():
    if shutil.which("valgrind"):
        return ("valgrind --tool=callgrind --callgrind-out-file="
                "%s/%%role.instructions")
    probe = subprocess.run(["perf", "stat", "-e", "instructions:u", "true"],
                           stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL) if shutil.which(
                               "perf") else None
    if probe and probe.returncode == 0:
        return "perf stat -x, -e instructions:u -o %s/%%role.instructions"
    sys.exit("neither valgrind nor a working perf stat")


def report(shape, low, high, span):
    print(shape)
    totals = {}
    for role in ROLES:
        calls = {}
        for name, (n, err) in high[role][0].items():
            m, merr = low[role][0].get(name, (0, 0))
            calls[name] = ((n - m) / span, (err - merr) / span)
        total = calls.pop("total", (0, 0))
        top = sorted(calls.items(), key=lambda item: -item[1][0])[:5]
        instructions = (high[role][1] - low[role][1]) / span
        totals[role] = (total[0], instructions)
        print("  %-6s %6.1f calls (%5.1f failing) %9.0f instructions a file;"
              " %s" % (role, total[0], total[1], instructions, ", ".join(
                  "%s %.1f" % (name, n) for name, (n, _) in top if n >= 0.05)))
    client, plain = totals["client"], totals["plain"]
    if plain[0] > 0 and plain[1] > 0:
        print("  client/plain %.2fx calls, %.2fx instructions" %
              (client[0] / plain[0], client[1] / plain[1]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bench")
    parser.add_argument("--files", default="1000,3000")
    parser.add_argument("--shapes")
    parser.add_argument("--count-setting", default="FILES")
    args = parser.parse_args()
    kind = KINDS.get(os.path.basename(args.bench))
    if not kind:
        sys.exit("not a file benchmark: " + args.bench)
    if not args.shapes:
        args.shapes = ",".join(kind[2])
    if not shutil.which("strace"):
        sys.exit("strace is missing (apt-get install strace)")
    low_files, high_files = (int(n) for n in args.files.split(","))
    tools = {"instructions": instruction_tool(),
             "count": args.count_setting}
    for shape in args.shapes.split(","):
        with tempfile.TemporaryDirectory() as out:
            low = measure(args.bench, shape, low_files, out, tools)
            high = measure(args.bench, shape, high_files, out, tools)
        report(shape, low, high, high_files - low_files)


if __name__ == "__main__":
    main()
