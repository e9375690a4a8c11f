#!/usr/bin/env python3
"""Independent encoder of the two binary error forms.

Prints one fixture per line: name, the number of messages an unpacker
should keep, and the bytes in hex.  Fixtures whose name starts with "f_"
are in the expanded-text form; the others are in the form with formats.
"""
import struct


def code(sev, args, gen, sub, subcode):
    value = sev << 28 | args << 24 | gen << 16 | sub << 10 | subcode
    return struct.unpack('<i', struct.pack('<I', value))[0]


NOPARM = code(4, 1, 33, 1, 9)
PAIR = code(3, 2, 38, 3, 500)
NOPARM_FMT = b"Required parameter '%arg%' not set!"
PAIR_FMT = b"%a% then %b%"


def i32(v):
    return struct.pack('<i', v)


def s32(b, length=None):
    return i32(len(b) if length is None else length) + b


def binary(sev, gen, count, messages, args, nul=b'\0'):
    out = i32(sev)
    if sev == 0:
        return out
    out += i32(gen) + i32(count)
    for c, fmt, *rest in messages:
        length = rest[0] if rest else None
        out += i32(c) + s32(fmt, length) + nul
    for name, value in args:
        out += s32(name) + s32(value)
    return out


def dec(v):
    return str(v).encode() + b'\0'


def formatted(sev, gen, codes, texts, offsets=None, count=None,
              block_length=None):
    out = dec(sev)
    if sev == 0:
        return out
    block = b''
    own = []
    for t in texts:
        own.append(len(block))
        block += t + b'\0'
    offsets = own if offsets is None else offsets
    out += dec(gen) + dec(len(codes) if count is None else count)
    for c, off in zip(codes, offsets):
        out += dec(c & ~(0xf << 24)) + dec(off)
    out += dec(len(block) if block_length is None else block_length) + block
    return out


MESSAGES = [(NOPARM, NOPARM_FMT), (PAIR, PAIR_FMT)]
ARGS = [(b'arg', b'user'), (b'a', b'A'), (b'errorMarshall2WalkOffset', b'3')]

fixtures = [
    ('binary', 2, binary(4, 33, 2, MESSAGES, ARGS)),
    ('empty', 0, binary(0, 0, 0, [], [])),
    ('bad_severity', 2, binary(5, 33, 2, MESSAGES, ARGS)),
    ('negative_length', 1,
     binary(4, 33, 2, [MESSAGES[0], (PAIR, PAIR_FMT, -1)], ARGS)),
    ('oversized_length', 1,
     binary(4, 33, 2, [MESSAGES[0], (PAIR, PAIR_FMT, 1 << 30)], ARGS)),
    ('missing_nul', 0, binary(4, 33, 1, MESSAGES[:1], ARGS, nul=b'X')),
    ('message_severity', 2,
     binary(4, 33, 2, [MESSAGES[0], (code(9, 0, 0, 3, 1), b'x')], ARGS)),
    ('too_many', 20, binary(4, 33, 25, MESSAGES * 13, ARGS)),
    ('negative_count', 0, binary(4, 33, -7, [], ARGS)),
    ('bad_walk', 2,
     binary(4, 33, 2, MESSAGES,
            ARGS[:2] + [(b'errorMarshall2WalkOffset', b'99')])),
    ('cut_argument', 2,
     binary(4, 33, 2, MESSAGES, ARGS)[:-3]),
    ('f_formatted', 2,
     formatted(4, 33, [NOPARM, PAIR],
               [b"Required parameter 'user' not set!", b'A then 50%% done'])),
    ('f_substituted', 1,
     formatted(3, 1, [PAIR], [b'copy %s to %s\0/a\0/b'])),
    ('f_bad_severity', 1, formatted(7, 1, [PAIR], [b'x'])),
    ('f_bad_offset', 1,
     formatted(3, 1, [PAIR, PAIR], [b'one', b'two'], offsets=[0, 400])),
    ('f_negative_offset', 0,
     formatted(3, 1, [PAIR], [b'one'], offsets=[-2])),
    ('f_count_big', 0, formatted(3, 1, [PAIR], [b'one'], count=1000)),
    ('f_negative_block', 0,
     formatted(3, 1, [PAIR], [b'one'], block_length=-5)),
    ('f_long_block', 1,
     formatted(3, 1, [PAIR], [b'one'], block_length=1 << 30)),
]

for name, keep, data in fixtures:
    print(name, keep, data.hex())
