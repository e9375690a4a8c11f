"""Checks of the test server itself: its codec against hand-made bytes and
one scripted command over loopback."""

import json
import os
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import q9testserver as srv  # noqa: E402

RELEASE_FRAME = bytes.fromhex(
    "1111000000" "66756e6300" "07000000" "72656c65617365" "00")


class CodecTest(unittest.TestCase):
    def test_release_frame_bytes(self):
        payload = srv.encode_message([("func", "release")])
        self.assertEqual(srv.frame(payload), RELEASE_FRAME)

    def test_positional_empty_variable_is_six_zero_bytes(self):
        self.assertEqual(srv.encode_var("", ""), b"\0" * 6)
        self.assertEqual(srv.parse_payload(b"\0" * 6), [(b"", b"")])

    def test_values_keep_nul_bytes_and_duplicates(self):
        pairs = [(b"a", b"x\0y"), (b"a", b""), (b"func", b"f")]
        self.assertEqual(srv.parse_payload(srv.encode_message(pairs)), pairs)

    def test_malformed_payloads_are_refused(self):
        good = srv.encode_var("name", "value")
        for bad in (b"name", good[:-1], good[:-1] + b"x",
                    b"n\0\xff\xff\xff\xff"):
            with self.assertRaises(ValueError):
                srv.parse_payload(bad)


class FaultFrameTest(unittest.TestCase):
    def test_broken_frames_break_the_rule_they_are_named_for(self):
        payload = srv.encode_message([("func", "release")])
        frames = {knob: make(payload)
                  for knob, make in srv.Session.BAD_FRAMES.items()}

        def length(f):
            return int.from_bytes(f[1:5], "little")

        check = frames["bad-check"]
        self.assertNotEqual(check[0], check[1] ^ check[2] ^ check[3] ^ check[4])
        self.assertEqual(length(frames["len10"]), 10)
        self.assertEqual(length(frames["lenmax"]), 0x1FFFFFFF)
        short = frames["short-payload"]
        self.assertGreater(length(short), len(short) - 5)
        for knob in ("len10", "lenmax", "short-payload"):
            f = frames[knob]
            self.assertEqual(f[0], f[1] ^ f[2] ^ f[3] ^ f[4], knob)


class PerConnectionTest(unittest.TestCase):
    def session(self, number):
        conn = srv.Connection.__new__(srv.Connection)
        conn.number = number
        return srv.Session(conn, {}, None, False)

    def test_per_conn_steps_name_their_connection(self):
        step = {"call": "client-OpenFile", "per_conn": True,
                "vars": [["path", "/w/f%conn%"], ["handle", "h"]]}
        self.assertEqual(self.session(3).call_vars(step),
                         [("path", "/w/f3"), ("handle", "h")])
        del step["per_conn"]
        self.assertEqual(self.session(3).call_vars(step),
                         [("path", "/w/f%conn%"), ("handle", "h")])

    def test_learnt_name_fills_later_steps(self):
        session = self.session(1)
        session.learn(r"tmp\.[0-9.]+",
                      [(b"func", b"dm-Add"), (b"file0", b"/w/d/tmp.12.34.5")])
        step = {"call": "client-MoveFile",
                "vars": [["path", "/w/d/%learnt%"], ["path2", "/w/out"]]}
        self.assertEqual(session.call_vars(step),
                         [("path", "/w/d/tmp.12.34.5"), ("path2", "/w/out")])

    def test_every_learnt_match_is_numbered(self):
        session = self.session(1)
        session.learn(r"tmp\.[0-9.]+",
                      [(b"file0", b"/w/d/tmp.1.2.3"), (b"file1", b"/w/d/f"),
                       (b"file2", b"/w/d/tmp.4.5.6")])
        step = {"call": "c", "vars": [["a", "%learnt0%"], ["b", "%learnt1%"],
                                      ["c", "%learnt2%"], ["d", "%learnt%"]]}
        self.assertEqual(session.call_vars(step),
                         [("a", "tmp.1.2.3"), ("b", "tmp.4.5.6"), ("c", ""),
                          ("d", "tmp.1.2.3")])

    def test_roles_follow_the_order_connections_start_a_command(self):
        sent = []
        srv.Session.roles = {}
        script = {"transmit": [{"call": "first", "role": 0},
                               {"call": "second", "role": 1},
                               {"call": "both"}]}
        for number in (1, 2):
            conn = srv.Connection.__new__(srv.Connection)
            conn.number = number
            conn.send_call = lambda f, p=(), flood=0, n=number: \
                sent.append((n, f))
            session = srv.Session(conn, script, None, False)
            session.pipelined = True
            session.run_command("transmit")
        self.assertEqual(sent, [(1, "first"), (1, "both"), (1, "release"),
                                (2, "second"), (2, "both"), (2, "release")])


class StdioTest(unittest.TestCase):
    def test_stdio_session_runs_a_command(self):
        proc = subprocess.Popen([sys.executable, srv.__file__, "--stdio"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            for pairs in ([("func", "protocol")], [("func", "user-info")]):
                proc.stdin.write(srv.frame(srv.encode_message(pairs)))
            proc.stdin.flush()
            header = proc.stdout.read(5)
            length = int.from_bytes(header[1:], "little")
            pairs = srv.parse_payload(proc.stdout.read(length))
            self.assertEqual(srv.func_of(pairs), "release")
            proc.stdin.write(srv.frame(srv.encode_message(
                [("func", "release2")])))
            proc.stdin.close()
            self.assertEqual(proc.wait(timeout=10), 0)
        finally:
            proc.kill()
            proc.stdout.close()


class FakeClient:
    """A loopback connection to the server, speaking as a client."""

    def __init__(self, sock):
        self.sock = sock
        self.stream = sock.makefile("rb")

    def send(self, pairs):
        self.sock.sendall(srv.frame(srv.encode_message(pairs)))

    def receive(self):
        header = self.stream.read(5)
        length = int.from_bytes(header[1:], "little")
        return srv.parse_payload(self.stream.read(length))


def serve_once(test, script, play):
    """Runs a --once server on the script and lets play(client) talk to
    it; then ends the connection as a client does ("release2", the end of
    the stream) and returns the server's log entries."""
    with tempfile.TemporaryDirectory() as tmp:
        script_path = os.path.join(tmp, "script.json")
        log = os.path.join(tmp, "log.jsonl")
        with open(script_path, "w") as f:
            json.dump(script, f)
        proc = subprocess.Popen(
            [sys.executable, srv.__file__, "--script", script_path,
             "--log", log, "--once"],
            stdout=subprocess.PIPE, text=True)
        try:
            port = int(proc.stdout.readline().split()[1])
            sock = socket.create_connection(("127.0.0.1", port))
            sock.settimeout(30)  # a server that waits fails the test
            client = FakeClient(sock)
            play(client)
            client.send([("func", "release2")])
            sock.shutdown(socket.SHUT_WR)
            test.assertEqual(client.stream.read(), b"")
            sock.close()
            test.assertEqual(proc.wait(timeout=10), 0)
        finally:
            proc.kill()
            proc.stdout.close()
        with open(log) as f:
            return [json.loads(line) for line in f]


class LoopbackTest(unittest.TestCase):
    def test_scripted_command_and_log(self):
        funcs = []

        def play(client):
            client.send([("client", "96"), ("func", "protocol")])
            client.send([("", "arg"), ("func", "user-info")])
            for _ in range(2):
                funcs.append(srv.func_of(client.receive()))

        entries = serve_once(self, {"info": [
            {"call": "client-Message",
             "vars": [["code0", "1"], ["fmt0", "hello"]]}]}, play)
        self.assertEqual(funcs, ["client-Message", "release"])
        received = [e["vars"] for e in entries if e["dir"] == "recv"]
        self.assertEqual(received[0], [["client", "96"],
                                       ["func", "protocol"]])
        self.assertEqual(received[1], [["", "arg"], ["func", "user-info"]])


class AwaitIfSentTest(unittest.TestCase):
    """An "if_sent" await reads on past an answer the client does not
    send, and finds one it does send, without waiting for either."""

    def test_answer_not_owed_is_logged_and_one_sent_is_found(self):
        funcs = []

        def play(client):
            client.send([("func", "protocol")])
            client.send([("func", "user-cmd")])
            queued = []
            while not funcs or funcs[-1] != "release":
                pairs = client.receive()
                func = srv.func_of(pairs)
                funcs.append(func)
                if func == "client-Quiet":  # not answered; queued
                    queued = [("status", "fail")]
                if func == "client-Loud":
                    client.send([("status", "pass"), ("func", "dm-Ok")])
                if func == "flush1":
                    echo = [p for p in pairs if p[0] != b"func"]
                    client.send(queued + echo + [("func", "flush2")])
                    queued = []

        entries = serve_once(self, {"cmd": [
            {"call": "client-Quiet"},
            {"await": "dm-Ok", "if_sent": True},
            {"call": "client-Loud"},
            {"await": "dm-Ok", "if_sent": True}]}, play)
        self.assertEqual(funcs, ["client-Quiet", "flush1", "client-Loud",
                                 "flush1", "release"])
        unanswered = [e["vars"] for e in entries if e["dir"] == "unanswered"]
        self.assertEqual(unanswered, [[["func", "dm-Ok"]]])
        flushes = [e["vars"] for e in entries if e["dir"] == "recv"
                   and ["func", "flush2"] in e["vars"]]
        self.assertEqual(flushes, [
            [["status", "fail"], ["awaitMark", "1"], ["func", "flush2"]],
            [["awaitMark", "2"], ["func", "flush2"]]])


if __name__ == "__main__":
    unittest.main()
