#!/usr/bin/env python3
"""A scripted alt-sync agent for the tests.

Usage: altsync_agent.py REPLIES LOG [WORD...]

On start the agent appends "<start>" and the JSON list of the extra words
to LOG.  Every line it reads is appended to LOG as it came.  Each request
is answered with the first line of REPLIES, which is then removed from the
file, so that an agent started again goes on where the last one stopped.
Some replies make the agent end:
  <exit>    it ends at once without answering;
  <close>   it closes its output (standard output and error) without
            answering, sleeps 0.3 s and ends;
  <linger>  it closes its output without answering and sleeps a minute,
            paying no heed to its input; SIGTERM ends it, and it appends
            "<terminated>";
  <last>R   it writes R without a line end, closes its output, sleeps
            0.3 s and ends.
  <fork>    it starts a child that holds its input and output open and
            sleeps half a minute, appends "<fork>" with its own process
            id and the child's ("<fork>P C"), and ends without answering;
  <silent>  it appends "<silent>" and sleeps half a minute, its output
            open, paying no heed to its input; SIGTERM ends it, and it
            appends "<terminated>";
  <part>R   it writes R without a line end and goes on as <silent>.
  <flood>R  it answers R, and when told to quit it writes 4 MB to its
            output (more than a pipe holds) before it ends, appending
            "<flood cut>" when its output is gone first; it is ended
            after half a minute all the same.
The quit line ends the agent, which then appends "<end>".
"""
import json
import os
import signal
import subprocess
import sys
import time

STAY = 30  # seconds an agent or its child holds on without answering


def log(path, data):
    with open(path, "ab") as out:
        out.write(data)


def take_reply(path):
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    with open(path, "wb") as f:
        f.write(b"\n".join(lines[1:]))
    return lines[0]


def terminated(log_path):
    log(log_path, b"<terminated>\n")
    os._exit(0)


def flood(log_path):
    signal.alarm(STAY)
    # Raw writes: a buffered write blocked on a full pipe whose reader then
    # goes returns short without a word, and only the next write fails.
    data = memoryview(b"x" * (4 << 20))
    try:
        while data:
            data = data[os.write(1, data):]
    except BrokenPipeError:
        log(log_path, b"<flood cut>\n")
        os._exit(0)


def main():
    replies, log_path = sys.argv[1], sys.argv[2]
    log(log_path, b"<start>" + json.dumps(sys.argv[3:]).encode() + b"\n")
    flooding = False
    for line in sys.stdin.buffer:
        log(log_path, line)
        if json.loads(line) == {"altSync": "quit"}:
            log(log_path, b"<end>\n")
            if flooding:
                flood(log_path)
            return
        reply = take_reply(replies)
        if reply.startswith(b"<flood>"):
            flooding = True
            reply = reply[len(b"<flood>"):]
        if reply == b"<exit>":
            return
        if reply == b"<fork>":
            child = subprocess.Popen(["sleep", str(STAY)])
            log(log_path, b"<fork>%d %d\n" % (os.getpid(), child.pid))
            os._exit(0)
        if reply == b"<silent>" or reply.startswith(b"<part>"):
            signal.signal(signal.SIGTERM, lambda *_: terminated(log_path))
            sys.stdout.buffer.write(reply[len(b"<part>"):]
                                    if reply.startswith(b"<part>") else b"")
            sys.stdout.flush()
            log(log_path, b"<silent>\n")
            time.sleep(STAY)
            os._exit(0)
        if reply in (b"<close>", b"<linger>") or reply.startswith(b"<last>"):
            if reply == b"<linger>":
                signal.signal(signal.SIGTERM,
                              lambda *_: terminated(log_path))
            if reply.startswith(b"<last>"):
                sys.stdout.buffer.write(reply[len(b"<last>"):])
                sys.stdout.flush()
            os.close(1)
            os.close(2)
            time.sleep(60 if reply == b"<linger>" else 0.3)
            os._exit(0)
        sys.stdout.buffer.write(reply + b"\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
