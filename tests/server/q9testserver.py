#!/usr/bin/env python3
"""A small stand-in server for the client library's tests.

It speaks the framed RPC protocol the client uses, written here from the
byte layout alone and sharing no code with the library:

  variable: name, NUL, value length (u32 little-endian), value, NUL
  frame:    check byte (XOR of the four length bytes), payload length
            (u32 little-endian), payload

Each connection reads the client's "protocol" message, then runs a scripted
command for every "user-<name>" call, ends it with "release" and waits for
"release2" or the end of the stream. It answers "flush1" with "flush2" and
the "compress1" handshake. Every message received and every call sent is
logged as a JSON line: {"conn": n, "dir": "recv"|"send", "vars": [[name,
value], ...]} with names and values as Latin-1 text (one character a byte).

Usage:
  q9testserver.py [--stdio] [--port-file F] [--log F] [--script F]
                  [--fault KNOB] [--compress] [--once] [--pipelined] [--depots F]
                  [--max-conns N]

With --depots, the depot browsing commands are served over the tree of
that fixture (see depotbrowse.py); other commands still follow the script.

Without --stdio it listens on 127.0.0.1 on an ephemeral port and prints
"PORT <n>" (and writes it to --port-file) when ready.

The script is JSON: {"<command>": [step, ...], ...}. A step is
  {"call": "<func>", "vars": [[name, value], ...]}   send a call
  {"call": ..., "vars": ..., "flood": n}              the same after n empty
                                                     positional arguments
                                                     (logged as ["flood", n])
  {"await": "<func>"}                                read until that call
  {"await": "<func>", "learn": "<regex>"}            the same, keeping the
                                                     matches of the
                                                     pattern in its values
  {"await": "<func>", "if_sent": true}               read until that call
                                                     or until the client
                                                     has handled every
                                                     call sent before
                                                     without sending it
                                                     (an answer it is not
                                                     owed)
  {"barrier": "<name>", "count": n}                  wait until n connections
                                                     reach the barrier
  {"symlink": "<path>", "to": "<target>"}            make a link at path, as
                                                     another process on the
                                                     client's machine would
                                                     (after an await, to act
                                                     between two calls)
  {"hangup": true}                                   end the stream here, in
                                                     the middle of the
                                                     command, as a server
                                                     that went away would
An "if_sent" await sends "flush1" carrying "awaitMark" and reads on to
the "flush2" that echoes it: the client handles calls in order, so
whatever it answers to the calls before comes ahead of that. An answer
that did not come is logged as {"conn": n, "dir": "unanswered", "vars":
[["func", "<func>"]]}; the "flush2" carries whatever the client had
queued for its next message.
The command "*" serves any command without a script of its own. A call
step with "per_conn": true has "%conn%" in its values replaced by the
connection's number, so that the connections of a parallel transfer
write different files. Every call step has "%learnt%" in its values
replaced by the first match the last "learn" kept (a name the client
chose, such as a temporary file's), and "%learnt<i>%" by its i-th match
(from 0; empty when there are fewer). A step with "role": k runs only on
the k-th connection (from 0) to start the command, so that the workers of
one parallel transfer can play different parts. A barrier proves that its connections run at the
same time: it waits at most BARRIER_WAIT seconds and logs
{"conn": n, "dir": "barrier", "vars": [["name", ...], ["met", "1"|"0"]]}.

With --max-conns the server serves that many connections and ends every
later one's stream as soon as it is accepted, sending nothing (a client
that connects one connection after another sees which of them are turned
away, however the kernel times the handshakes); each is logged as
{"conn": n, "dir": "turned-away", "vars": []}.

Fault knobs:
  close-on-accept    end the stream right after accepting
  bad-check          a frame with a wrong check byte
  len10, lenmax      frames claiming 10 and 0x1FFFFFFF payload bytes
  short-payload      a frame whose payload ends early, then end of stream
  bad-deflate        "compress2", then bytes that are no deflate stream
  unknown-func       call a function no client has
  silence            send nothing at all (for receive time limits)
  close-mid-command  end the stream in the middle of a command
After a broken frame the server sends nothing more and ends its side of
the stream; it never closes before the client does.
"""

import argparse
import json
import os
import queue
import re
import socket
import struct
import sys
import threading
import zlib

MAX_PAYLOAD = 0x1FFFFFFE
BARRIER_WAIT = 30


# ---- codec --------------------------------------------------------------

def encode_var(name, value):
    """One variable: name, NUL, u32 LE length, value, NUL."""
    if isinstance(name, str):
        name = name.encode("latin-1")
    if isinstance(value, str):
        value = value.encode("latin-1")
    return name + b"\0" + struct.pack("<I", len(value)) + value + b"\0"


def encode_message(pairs):
    return b"".join(encode_var(n, v) for n, v in pairs)


def frame(payload, length=None, check=None):
    """The five-byte header and the payload. `length` and `check` may be
    forced for fault tests."""
    if length is None:
        length = len(payload)
    header = struct.pack("<I", length)
    if check is None:
        check = header[0] ^ header[1] ^ header[2] ^ header[3]
    return bytes([check]) + header + payload


def parse_payload(payload):
    """The (name, value) pairs of one payload, as bytes; raises ValueError
    on a malformed payload."""
    pairs = []
    pos = 0
    end = len(payload)
    while pos < end:
        nul = payload.find(b"\0", pos)
        if nul < 0 or nul + 5 > end:
            raise ValueError("name runs past the payload")
        (length,) = struct.unpack_from("<I", payload, nul + 1)
        start = nul + 5
        if length & 0x80000000 or start + length + 1 > end:
            raise ValueError("value runs past the payload")
        if payload[start + length] != 0:
            raise ValueError("value not terminated")
        pairs.append((payload[pos:nul], payload[start:start + length]))
        pos = start + length + 1
    return pairs


def text(b):
    return b.decode("latin-1")


# ---- one connection -----------------------------------------------------

class Connection:
    """A duplex stream with a writer thread, so that reading never waits
    for a write to finish and large transfers cannot deadlock."""

    def __init__(self, rfile, wfile, number, log, close):
        self.rfile = rfile
        self.wfile = wfile
        self.number = number
        self.log = log
        self.close_stream = close
        self.inflater = None
        self.deflater = None
        self.inbuf = b""
        self.outq = queue.Queue()
        self.writer = threading.Thread(target=self._write_loop, daemon=True)
        self.writer.start()

    # -- writing
    def _write_loop(self):
        while True:
            data = self.outq.get()
            if data is None:
                return
            try:
                self.wfile.write(data)
                self.wfile.flush()
            except OSError:
                return

    def send_raw(self, data):
        if self.deflater is not None:
            data = (self.deflater.compress(data) +
                    self.deflater.flush(zlib.Z_FULL_FLUSH))
        self.outq.put(data)

    def send_call(self, func, pairs=(), flood=0):
        pairs = list(pairs) + [("func", func)]
        self.log_msg("send", ([("flood", str(flood))] if flood else []) + pairs)
        # An empty name and an empty value encode as six zero bytes.
        self.send_raw(frame(b"\0" * 6 * flood + encode_message(pairs)))

    def finish(self):
        self.outq.put(None)
        self.writer.join(timeout=5)

    # -- reading
    def _fill(self, n):
        while len(self.inbuf) < n:
            chunk = self.rfile.read1(65536) if hasattr(self.rfile, "read1") \
                else self.rfile.read(65536)
            if not chunk:
                return False
            if self.inflater is not None:
                chunk = self.inflater.decompress(chunk)
            self.inbuf += chunk
        return True

    def _take(self, n):
        data, self.inbuf = self.inbuf[:n], self.inbuf[n:]
        return data

    def read_message(self):
        """The next message's pairs, or None at the end of the stream."""
        if not self._fill(5):
            return None
        header = self._take(5)
        (length,) = struct.unpack_from("<I", header, 1)
        if header[0] != header[1] ^ header[2] ^ header[3] ^ header[4]:
            raise ValueError("bad check byte")
        if not 11 <= length <= MAX_PAYLOAD:
            raise ValueError("bad payload length %d" % length)
        if not self._fill(length):
            raise ValueError("partial message")
        pairs = parse_payload(self._take(length))
        self.log_msg("recv", pairs)
        return pairs

    def log_msg(self, direction, pairs):
        if self.log is None:
            return
        entry = {"conn": self.number, "dir": direction,
                 "vars": [[text(n) if isinstance(n, bytes) else n,
                           text(v) if isinstance(v, bytes) else v]
                          for n, v in pairs]}
        self.log(entry)


def func_of(pairs):
    for name, value in pairs:
        if name == b"func":
            return text(value)
    return None


class Session:
    """Runs the protocol for one connection."""

    def __init__(self, conn, script, fault, compress, browse=None):
        self.conn = conn
        self.script = script
        self.fault = fault
        self.compress = compress
        self.browse = browse  # a depotbrowse.BrowseSession, or None

    def handle_builtin(self, func, pairs):
        """Answers the calls every peer answers; True when handled."""
        if func == "flush1":
            echo = [(n, v) for n, v in pairs if n not in (b"func", b"data")]
            self.conn.send_call("flush2", echo)
            return True
        if func == "compress1":
            self.start_inflating()
            self.conn.send_call("compress2")
            if self.conn.deflater is None:
                self.conn.deflater = zlib.compressobj(-1, zlib.DEFLATED, -15)
            return True
        if func == "compress2":
            self.start_inflating()
            return True
        return False

    def start_inflating(self):
        if self.conn.inflater is not None:
            return
        self.conn.inflater = zlib.decompressobj(-15)
        # Bytes already read past the handshake frame were compressed.
        if self.conn.inbuf:
            self.conn.inbuf = self.conn.inflater.decompress(self.conn.inbuf)

    def await_call(self, wanted):
        while True:
            pairs = self.conn.read_message()
            if pairs is None:
                return None
            func = func_of(pairs)
            if func == wanted:
                return pairs
            if not self.handle_builtin(func, pairs):
                continue

    marks = 0

    def await_if_sent(self, wanted):
        """The wanted call's pairs, [] when the client handled every call
        sent so far without sending it, None at the end of the stream."""
        self.marks += 1
        mark = b"%d" % self.marks
        self.conn.send_call("flush1", [("awaitMark", mark)])
        found = None
        while True:
            pairs = self.conn.read_message()
            if pairs is None:
                return None
            func = func_of(pairs)
            if func == "flush2" and (b"awaitMark", mark) in pairs:
                break
            if func == wanted and found is None:
                found = pairs
            elif func != wanted:
                self.handle_builtin(func, pairs)
        if found is None:
            self.conn.log_msg("unanswered", [("func", wanted)])
            return []
        return found

    def run_command(self, name):
        steps = self.script.get(name, self.script.get("*", []))
        if self.fault == "unknown-func":
            self.conn.send_call("client-NoSuchService")
        if self.fault == "close-mid-command":
            return False
        if self.fault == "silence":
            return self.await_call("release2") is not None
        if self.compress and self.conn.deflater is None:
            # Once per connection: the streams cannot be restarted.
            self.conn.send_call("compress1")
            self.conn.deflater = zlib.compressobj(-1, zlib.DEFLATED, -15)
        role = self.take_role(name)
        for step in steps:
            if step.get("role", role) != role:
                continue
            if "call" in step:
                self.conn.send_call(step["call"], self.call_vars(step),
                                    step.get("flood", 0))
            elif "barrier" in step:
                self.meet(step["barrier"], step["count"])
            elif "symlink" in step:
                os.symlink(step["to"], step["symlink"])
            elif "hangup" in step:
                return False
            elif "await" in step:
                pairs = (self.await_if_sent(step["await"])
                         if step.get("if_sent") else
                         self.await_call(step["await"]))
                if pairs is None:
                    return False
                if "learn" in step:
                    self.learn(step["learn"], pairs)
        if self.send_fault_frame():
            return False
        self.conn.send_call("release")
        return self.after_release()

    learnt = ()

    def learn(self, pattern, pairs):
        found = []
        for _, value in pairs:
            text = value.decode("latin-1") if isinstance(value, bytes) \
                else value
            found += [m.group(0) for m in re.finditer(pattern, text)]
        if found:
            self.learnt = tuple(found)

    def fill_learnt(self, value):
        def nth(match):
            i = int(match.group(1) or 0)
            return self.learnt[i] if i < len(self.learnt) else ""
        return re.sub(r"%learnt([0-9]*)%", nth, value)

    # -- the order in which connections start each command
    roles = {}
    roles_lock = threading.Lock()

    def take_role(self, name):
        with self.roles_lock:
            role = self.roles.get(name, 0)
            self.roles[name] = role + 1
        return role

    def call_vars(self, step):
        pairs = [(n, self.fill_learnt(v))
                 for n, v in (tuple(p) for p in step.get("vars", []))]
        if not step.get("per_conn"):
            return pairs
        number = str(self.conn.number)
        return [(n, v.replace("%conn%", number)) for n, v in pairs]

    # -- connections that must run at the same time
    barriers = {}
    barriers_lock = threading.Lock()

    def meet(self, name, count):
        with self.barriers_lock:
            barrier = self.barriers.setdefault(
                name, threading.Barrier(count, timeout=BARRIER_WAIT))
        try:
            barrier.wait()
            met = "1"
        except threading.BrokenBarrierError:
            met = "0"
        self.conn.log_msg("barrier", [("name", name), ("met", met)])

    # -- several commands on one connection (--pipelined)
    pipelined = False

    def after_release(self):
        """Without --pipelined a command's "release" is answered by
        "release2", which ends the connection's script; with it the client
        may post its next commands at once and "release2" comes at the
        end."""
        if self.pipelined:
            return True
        return self.await_call("release2") is not None

    def run_user_call(self, name, pairs):
        """Depot browsing commands when a depot tree is loaded, else the
        script."""
        if self.browse is not None and self.browse.handles(name):
            return self.browse.run(self, name, pairs)
        return self.run_command(name)

    BAD_FRAMES = {
        "bad-check": lambda p: frame(p, check=frame(p)[0] ^ 0x55),
        "len10": lambda p: frame(p[:10], length=10),
        "lenmax": lambda p: frame(p, length=0x1FFFFFFF),
        "short-payload": lambda p: frame(p, length=len(p) + 100),
        # Block type 3 is reserved: an inflater fails on the first byte.
        "bad-deflate": lambda p: (frame(encode_message([("func", "compress2")]))
                                  + b"\xff" * 32),
    }

    def send_fault_frame(self):
        """Sends the broken frame of the fault knob; True when it did."""
        make = self.BAD_FRAMES.get(self.fault)
        if make is None:
            return False
        payload = encode_message([("func", "release")])
        self.conn.log_msg("send", [("fault", self.fault)])
        self.conn.send_raw(make(payload))
        return True

    def run(self):
        try:
            while True:
                pairs = self.conn.read_message()
                if pairs is None:
                    return
                func = func_of(pairs)
                if func is None or self.handle_builtin(func, pairs):
                    continue
                if func.startswith("user-"):
                    if not self.run_user_call(func[len("user-"):], pairs):
                        return
                # "protocol", "release2" and anything else: nothing to do.
        except (ValueError, OSError) as err:
            self.conn.log_msg("error", [("error", str(err))])
        finally:
            self.conn.finish()
            self.conn.close_stream()


# ---- depot browsing (tests/server/depotbrowse.py) -------------------------

def load_depot_tree(args):
    """Reads the --depots tree once, before any connection is served."""
    args.depot_tree = None
    if args.depots:
        import depotbrowse
        args.depot_tree = depotbrowse.load_tree(args.depots)


def browse_session(args):
    """A browse session over the --depots tree for one connection, or
    None."""
    if args.depot_tree is None:
        return None
    import depotbrowse
    return depotbrowse.BrowseSession(args.depot_tree)


# ---- serving ------------------------------------------------------------

class JsonLog:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, "a", encoding="utf-8") if path else None

    def __call__(self, entry):
        if self.file is None:
            return
        with self.lock:
            self.file.write(json.dumps(entry) + "\n")
            self.file.flush()


def tls_wrap(sock, args):
    """The socket behind a TLS server handshake, or None when it failed."""
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.tls_cert, args.tls_key)
    try:
        return context.wrap_socket(sock, server_side=True)
    except (ssl.SSLError, OSError):
        sock.close()
        return None


def serve_socket(sock, number, args, script, log, turned_away=False):
    if args.tls_cert:
        sock = tls_wrap(sock, args)
        if sock is None:
            return
    rfile = sock.makefile("rb", buffering=0)
    wfile = sock.makefile("wb", buffering=0)

    def close():
        nonlocal sock
        if args.tls_cert:
            try:
                sock = sock.unwrap()  # close notification, then plain TCP
            except (OSError, ValueError):
                pass
        try:
            sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        # Never close first: wait for the client to go away.
        try:
            while sock.recv(65536):
                pass
        except OSError:
            pass
        sock.close()

    if turned_away:
        log({"conn": number, "dir": "turned-away", "vars": []})
    if turned_away or args.fault == "close-on-accept":
        close()
        return
    conn = Connection(rfile, wfile, number, log, close)
    Session(conn, script, args.fault, args.compress,
            browse_session(args)).run()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--stdio", action="store_true")
    parser.add_argument("--port-file")
    parser.add_argument("--log")
    parser.add_argument("--script")
    parser.add_argument("--fault")
    parser.add_argument("--compress", action="store_true")
    parser.add_argument("--depots",
                        help="serve the browse commands over this depot tree")
    parser.add_argument("--once", action="store_true",
                        help="serve one connection, then exit")
    parser.add_argument("--pipelined", action="store_true",
                        help="serve several commands per connection")
    parser.add_argument("--tls-cert",
                        help="serve TLS with this certificate (PEM)")
    parser.add_argument("--tls-key", help="the certificate's key (PEM)")
    parser.add_argument("--max-conns", type=int,
                        help="turn away every connection after this many")
    args = parser.parse_args(argv)
    Session.pipelined = args.pipelined
    script = {}
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            script = json.load(f)
    load_depot_tree(args)
    log = JsonLog(args.log)

    if args.stdio:
        conn = Connection(sys.stdin.buffer, sys.stdout.buffer, 0, log,
                          lambda: None)
        Session(conn, script, args.fault, args.compress,
                browse_session(args)).run()
        return 0

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    port = listener.getsockname()[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.rename(tmp, args.port_file)
    print("PORT %d" % port, flush=True)
    number = 0
    while True:
        sock, _ = listener.accept()
        if args.once:
            serve_socket(sock, number, args, script, log)
            return 0
        turned_away = args.max_conns is not None and number >= args.max_conns
        threading.Thread(target=serve_socket,
                         args=(sock, number, args, script, log, turned_away),
                         daemon=True).start()
        number += 1


if __name__ == "__main__":
    sys.exit(main())
