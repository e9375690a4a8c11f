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


class LoopbackTest(unittest.TestCase):
    def test_scripted_command_and_log(self):
        with tempfile.TemporaryDirectory() as tmp:
            script = os.path.join(tmp, "script.json")
            log = os.path.join(tmp, "log.jsonl")
            with open(script, "w") as f:
                json.dump({"info": [{"call": "client-Message",
                                     "vars": [["code0", "1"],
                                              ["fmt0", "hello"]]}]}, f)
            proc = subprocess.Popen(
                [sys.executable, srv.__file__, "--script", script,
                 "--log", log, "--once"],
                stdout=subprocess.PIPE, text=True)
            try:
                port = int(proc.stdout.readline().split()[1])
                sock = socket.create_connection(("127.0.0.1", port))
                send = lambda pairs: sock.sendall(
                    srv.frame(srv.encode_message(pairs)))
                send([("client", "96"), ("func", "protocol")])
                send([("", "arg"), ("func", "user-info")])
                stream = sock.makefile("rb")
                funcs = []
                for _ in range(2):
                    header = stream.read(5)
                    length = int.from_bytes(header[1:], "little")
                    pairs = srv.parse_payload(stream.read(length))
                    funcs.append(srv.func_of(pairs))
                self.assertEqual(funcs, ["client-Message", "release"])
                send([("func", "release2")])
                sock.shutdown(socket.SHUT_WR)
                self.assertEqual(stream.read(), b"")
                sock.close()
                self.assertEqual(proc.wait(timeout=10), 0)
            finally:
                proc.kill()
                proc.stdout.close()
            with open(log) as f:
                entries = [json.loads(line) for line in f]
            received = [e["vars"] for e in entries if e["dir"] == "recv"]
            self.assertEqual(received[0], [["client", "96"],
                                           ["func", "protocol"]])
            self.assertEqual(received[1], [["", "arg"], ["func", "user-info"]])


if __name__ == "__main__":
    unittest.main()
