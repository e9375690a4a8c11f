
import base64, binascii, sys, urllib.parse
for line in sys.stdin.read().split("\n")[:-1]:
    b = binascii.unhexlify(line)
    print(base64.b64encode(b).decode().rstrip("="), binascii.hexlify(b).decode().upper(),
          urllib.parse.quote(b, safe=""), sep="\t")
