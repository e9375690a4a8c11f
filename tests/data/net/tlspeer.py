"""A TLS peer for the transport tests, over Python's ssl module.

  tlspeer.py [--keylog=PATH] [--tls12] server CERT KEY [COUNT [quiet]]
                               listen on 127.0.0.1, print the port, serve
                               COUNT connections (1) one after another: send
                               "sni=<name>\\n" (not when quiet), echo what
                               arrives until the client closes, then answer
                               its close notification.  --keylog writes
                               the session secrets to PATH (Python's
                               keylog_filename); --tls12 caps the version
                               at TLS 1.2.
  tlspeer.py cut
                               listen on 127.0.0.1, print the port, read
                               the client's first flight, send the first ten
                               bytes of a server hello and close.
  tlspeer.py client PORT TEXT [CIPHERS]
                               connect (no certificate check), send TEXT,
                               read the reply up to a newline, send a close
                               notification, then print the cipher, the
                               protocol and the reply.
"""
import socket
import ssl
import sys


def serve(cert, key, count, quiet, keylog=None, tls12=False):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    if keylog:
        context.keylog_filename = keylog
    if tls12:
        context.maximum_version = ssl.TLSVersion.TLSv1_2
    names = []
    context.sni_callback = lambda sock, name, ctx: names.append(name)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    for _ in range(count):
        serve_one(context, listener, names, quiet)


def serve_one(context, listener, names, quiet):
    conn, _ = listener.accept()
    conn.settimeout(20)
    # A client that goes away early ends its own connection, not the peer.
    try:
        tls = context.wrap_socket(conn, server_side=True)
        if not quiet:
            tls.sendall(("sni=%s\n" % (names[-1] if names else "")).encode())
    except (ssl.SSLError, OSError):
        conn.close()
        return
    while True:
        try:
            data = tls.recv(65536)
        except (ssl.SSLError, OSError):
            break
        if not data:
            break
        tls.sendall(data)
    try:
        tls.unwrap()
    except (ssl.SSLError, OSError):
        pass
    tls.close()


def connect(port, text, ciphers):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_ciphers(ciphers)
    context.maximum_version = ssl.TLSVersion.TLSv1_2
    raw = socket.create_connection(("127.0.0.1", int(port)), timeout=20)
    tls = context.wrap_socket(raw)
    tls.sendall(text.encode())
    reply = b""
    while not reply.endswith(b"\n"):
        data = tls.recv(65536)
        if not data:
            break
        reply += data
    cipher = tls.cipher()
    version = tls.version()
    try:
        tls.unwrap()
    except (ssl.SSLError, OSError):
        pass
    print(cipher[0], version, reply.decode(), end="", flush=True)


def cut():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    conn.settimeout(20)
    conn.recv(65536)
    # A handshake record of 80 bytes announced, and 5 of them sent.
    conn.sendall(b"\x16\x03\x03\x00\x50\x02\x00\x00\x4c\x03")
    conn.close()


if __name__ == "__main__":
    options = [a for a in sys.argv[1:] if a.startswith("--")]
    sys.argv[1:] = [a for a in sys.argv[1:] if not a.startswith("--")]
    keylog = None
    for option in options:
        if option.startswith("--keylog="):
            keylog = option[len("--keylog="):]
    if sys.argv[1] == "cut":
        cut()
    elif sys.argv[1] == "server":
        serve(sys.argv[2], sys.argv[3],
              int(sys.argv[4]) if len(sys.argv) > 4 else 1,
              len(sys.argv) > 5 and sys.argv[5] == "quiet",
              keylog, "--tls12" in options)
    else:
        connect(sys.argv[2], sys.argv[3],
                sys.argv[4] if len(sys.argv) > 4 else "AES256-SHA")
