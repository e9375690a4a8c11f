#!/usr/bin/env python3
"""Independent encoder for the RPC golden-byte tests.

Arguments are NAMEHEX:VALUEHEX pairs; prints the framed message as hex:
check byte (XOR of the four length bytes), u32 LE payload length, and the
variables (name, NUL, u32 LE value length, value, NUL).
"""
import struct
import sys

payload = b""
for arg in sys.argv[1:]:
    name, value = (bytes.fromhex(part) for part in arg.split(":"))
    payload += name + b"\0" + struct.pack("<I", len(value)) + value + b"\0"
length = struct.pack("<I", len(payload))
check = length[0] ^ length[1] ^ length[2] ^ length[3]
print((bytes([check]) + length + payload).hex())
