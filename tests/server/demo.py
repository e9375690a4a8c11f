#!/usr/bin/env python3
"""Runs trawlbot against the test server on loopback and summarises what
the server served.

Usage: demo.py TRAWLBOT [trawlbot options...]

Starts q9testserver.py with the bundled sample depot tree (scripts/
depots.json) on 127.0.0.1, runs TRAWLBOT with "-p" pointing at it (default
options: -n 300), prints the commands the server received by kind and the
number of connections, and stops the server.  The run's settings files
live in a temporary directory, not in the real home.
"""

import collections
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def summarise(log_path):
    commands = collections.Counter()
    conns = set()
    with open(log_path, encoding="utf-8") as log:
        for line in log:
            entry = json.loads(line)
            if entry["dir"] != "recv":
                continue
            conns.add(entry["conn"])
            funcs = [v for n, v in entry["vars"] if n == "func"]
            if funcs and funcs[0].startswith("user-"):
                args = [v for n, v in entry["vars"] if n == ""]
                kind = funcs[0][5:]
                if kind == "client" and args:
                    kind += " " + args[0]
                commands[kind] += 1
    return commands, len(conns)


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    tool = os.path.abspath(argv[1])
    options = argv[2:] or ["-n", "300"]
    with tempfile.TemporaryDirectory(prefix="trawlbot-demo-") as scratch:
        log_path = os.path.join(scratch, "server.jsonl")
        server = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "q9testserver.py"),
             "--depots", os.path.join(HERE, "scripts", "depots.json"),
             "--log", log_path],
            stdout=subprocess.PIPE, text=True)
        try:
            port = int(server.stdout.readline().split()[1])
            env = dict(os.environ, HOME=scratch, TMP=scratch, TEMP=scratch,
                       Q9ENVIRO=os.path.join(scratch, ".q9enviro"),
                       Q9TICKETS=os.path.join(scratch, ".q9tickets"),
                       Q9TRUST=os.path.join(scratch, ".q9trust"),
                       Q9CONFIG="")
            command = [tool, "-p", "127.0.0.1:%d" % port] + options
            print("$ " + " ".join(command), flush=True)
            status = subprocess.call(command, env=env, cwd=scratch,
                                     timeout=600)
        finally:
            server.terminate()
            server.wait(timeout=10)
        commands, connections = summarise(log_path)
    print("trawlbot exit status: %d" % status)
    print("server served %d commands on %d connections:"
          % (sum(commands.values()), connections))
    for kind, count in sorted(commands.items()):
        print("  %-10s %6d" % (kind, count))
    return 0 if status == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
