"""Compressed-stream peer for the NetBuffer tests.

Connects to 127.0.0.1:PORT and, in one write, sends the uncompressed line
"compress\n" followed by a raw-deflate stream (window bits -15, full flush)
of SIZE_A pattern bytes. Then inflates what comes back until it holds
SIZE_B bytes, and answers (compressed) with "<length> <crc32>\n" of them.
"""
import socket
import sys
import zlib


def pattern(n):
    return bytes((i * 7) % 251 for i in range(n))


def main():
    port, size_a, size_b = (int(a) for a in sys.argv[1:4])
    sock = socket.create_connection(("127.0.0.1", port), timeout=20)
    out = zlib.compressobj(6, zlib.DEFLATED, -15)
    data = out.compress(pattern(size_a)) + out.flush(zlib.Z_FULL_FLUSH)
    sock.sendall(b"compress\n" + data)

    inflater = zlib.decompressobj(-15)
    got = b""
    while len(got) < size_b:
        chunk = sock.recv(65536)
        if not chunk:
            break
        got += inflater.decompress(chunk)
    answer = b"%d %08x\n" % (len(got), zlib.crc32(got) & 0xFFFFFFFF)
    sock.sendall(out.compress(answer) + out.flush(zlib.Z_FULL_FLUSH))
    sock.close()


if __name__ == "__main__":
    main()
