#!/usr/bin/env python3
"""Predicts the commands of trawlbot's browse phase for a seed.

Draws from the C library's srandom()/random() through ctypes, walks the
fixture's depot tree the way the tool's walk is described, and prints one
JSON list per command: ["dirs", "-C", path], ["fstat", ...],
["filelog", "-L", target].

Usage: walkpredict.py FIXTURE SEED BROWSES fstat-dirs|dirs
"""

import ctypes
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "server"))
import depotbrowse  # noqa: E402

libc = ctypes.CDLL(None)
libc.random.restype = ctypes.c_long
libc.srandom.argtypes = [ctypes.c_uint]


def pick(items):
    return items[(libc.random() * len(items)) >> 31]


def walk(tree, browses, fstat_dirs):
    depots = [d["name"] for d in tree.depots if d["type"] == "local"]
    commands = []
    for _ in range(browses if depots else 0):
        path = "//" + pick(depots) + "/*"
        while True:
            dirs, files = tree.listing(path)
            if fstat_dirs:
                commands.append(["fstat", "-P", "-C", "-Olh", "-Dc", path])
            else:
                commands.append(["dirs", "-C", path])
                commands.append(["fstat", "-P", "-C", "-Olh", path])
            if not dirs:
                target = pick(files) if files else path
                break
            if files and (libc.random() * 10) >> 31 == 0:
                target = pick(files)
                break
            path = pick(dirs) + "/*"
        commands.append(["filelog", "-L", target])
    return commands


def main(argv):
    fixture, seed, browses, mode = argv[1:5]
    tree = depotbrowse.load_tree(fixture)
    libc.srandom(int(seed) & 0xFFFFFFFF)
    for command in walk(tree, int(browses), mode == "fstat-dirs"):
        print(json.dumps(command))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
