"""Python's verdict on TLS servers' certificates.

  verdict.py CAFILE ADDRESS PORT NAME [ADDRESS PORT NAME ...]
      for each server, connect to ADDRESS:PORT with
      ssl.create_default_context(cafile=CAFILE), check the certificate
      against NAME, and print a line "trusted" or "refused: <reason>".
"""
import socket
import ssl
import sys


def verdict(context, address, port, name):
    try:
        with socket.create_connection((address, int(port)), timeout=20) as raw:
            with context.wrap_socket(raw, server_hostname=name):
                return "trusted"
    except ssl.SSLCertVerificationError as error:
        return "refused: " + error.verify_message
    except (ssl.SSLError, OSError) as error:
        return "refused: " + str(error)


context = ssl.create_default_context(cafile=sys.argv[1])
servers = sys.argv[2:]
for i in range(0, len(servers) - 2, 3):
    print(verdict(context, *servers[i:i + 3]), flush=True)
