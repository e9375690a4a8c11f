#!/usr/bin/env python3
"""Writes charset/eastasiantables.cc, the East Asian code tables, to standard output.

    python3 charset/eastasiantables.py > charset/eastasiantables.cc

Every table is a sorted list of {key, value} pairs, taken from the Python
codecs of the same character sets:

Shift-JIS: code page 932 (codec cp932) from 0x20 up (single bytes 20-7F,
A1-DF and the vendor bytes A0 and FD-FF), without the user-defined rows
F0-F9, which the converters compute.  The reverse table
picks the lowest code of a character, except that the IBM extension rows
FA-FC win over the NEC-selected rows ED-EE, and accepts eight characters
as their JIS X 0208 counterparts (SJIS_EXTRA).

EUC-JP: JIS X 0208 as code page 932 reads it (the rows of 932 moved to
EUC codes), the NEC special row 13 as EUC row AD, the NEC-selected IBM
extensions (932 rows ED-EE) as EUC rows F9-FC, half-width katakana, and
JIS X 0212 (codec euc_jp, with its broken bar read as U+FFE4).  The IBM
extensions (932 rows FA-FC) that are in neither JIS X 0208 nor the kanji
of JIS X 0212 take the codes 8F F3F3 up to 8F F4FE in Shift-JIS order.
Keys: a byte for itself (0x20-0x7E), 0xA0-0xDF for 8E and that byte, the
JIS X 0212 code (top bits clear) for 8F and the code, and the two bytes
for JIS X 0208 and the NEC rows.  The reverse table prefers a single byte
or JIS X 0208 code, then row AD, then the 8F codes, then rows F9-FC, and
accepts nine further characters (EUCJP_EXTRA).

cp949, cp936 and cp950: the two-byte codes of the codecs cp949, gbk and
cp950, with 0x80 as the euro sign in cp936.  cp950 is read from A140 to
F9FE without the user-defined rows C6A1-C8FE; where a character has two
codes the higher one is written.
"""

import codecs

SJIS_EXTRA = {0x00A2: 0x8191, 0x00A3: 0x8192, 0x00A5: 0x5C, 0x00AC: 0x81CA,
              0x2016: 0x8161, 0x203E: 0x7E, 0x2212: 0x817C, 0x301C: 0x8160}
EUCJP_EXTRA = {0x00A2: 0xA1F1, 0x00A3: 0xA1F2, 0x00A5: 0x5C, 0x00A6: 0x2243,
               0x00AC: 0xA2CC, 0x2016: 0xA1C2, 0x203E: 0x7E, 0x2212: 0xA1DD,
               0x301C: 0xA1C1}


def decode(codec, data):
    """The one code point the bytes decode to, or None."""
    try:
        text = codecs.decode(data, codec)
    except UnicodeDecodeError:
        return None
    return ord(text) if len(text) == 1 else None


def double_bytes(codec, leads, trails=range(0x40, 0x100)):
    table = {}
    for lead in leads:
        for trail in trails:
            point = decode(codec, bytes([lead, trail]))
            if point is not None:
                table[lead << 8 | trail] = point
    return table


def invert(table, prefer):
    """Code point to code; among several codes the one `prefer` ranks lowest."""
    reverse = {}
    for code, point in table.items():
        if point not in reverse or prefer(code) < prefer(reverse[point]):
            reverse[point] = code
    return reverse


# ---- Shift-JIS ----

def shiftjis():
    leads = [lead for lead in list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD))
             if not 0xF0 <= lead <= 0xF9]
    forward = double_bytes("cp932", leads)
    for byte in list(range(0x20, 0x80)) + list(range(0xA0, 0xE0)) + [0xFD, 0xFE, 0xFF]:
        point = decode("cp932", bytes([byte]))
        if point is not None:
            forward[byte] = point

    def rank(code):
        # The NEC-selected rows lose to every other code, else the lowest wins.
        return (1 if code >> 8 in (0xED, 0xEE) else 0, code)

    reverse = invert(forward, rank)
    reverse.update(SJIS_EXTRA)
    return forward, reverse


# ---- EUC-JP ----

def sjis_to_euc(code):
    """The EUC-JP code of a two-byte Shift-JIS code (rows 1-94)."""
    lead, trail = code >> 8, code & 0xFF
    if lead >= 0xE0:
        lead -= 0x40
    row = 2 * (lead - 0x81) + 1
    if trail >= 0x9F:
        row, cell = row + 1, trail - 0x9E
    else:
        cell = trail - 0x3F - (1 if trail >= 0x80 else 0)
    return (row + 0xA0) << 8 | (cell + 0xA0)


def ibm_slot(index):
    """The JIS X 0212 key of the index-th IBM extension: 7373 to 747E."""
    return 0x7373 + index if index < 12 else 0x7421 + index - 12


def eucjp():
    jis0208, nec_row13, nec_selected, ibm = {}, {}, {}, []
    sjis_forward, _ = shiftjis()
    for code, point in sorted(sjis_forward.items()):
        lead = code >> 8
        if lead == 0:
            continue
        if lead >= 0xFA:
            ibm.append(point)
        elif lead == 0x87:
            nec_row13[sjis_to_euc(code)] = point
        elif lead in (0xED, 0xEE):
            nec_selected[sjis_to_euc(code)] = point
        else:
            jis0208[sjis_to_euc(code)] = point
    jis0212 = {}
    for lead in range(0xA1, 0xFF):
        for trail in range(0xA1, 0xFF):
            point = decode("euc_jp", bytes([0x8F, lead, trail]))
            if point is not None:
                jis0212[(lead << 8 | trail) & 0x7F7F] = point
    jis0212[0x2243] = 0xFFE4
    kanji0212 = {point for code, point in jis0212.items() if code >= 0x3021}
    known = set(jis0208.values()) | kanji0212 | {0xFFE4}
    ibm_area = {ibm_slot(i): point
                for i, point in enumerate(p for p in ibm if p not in known)}

    forward = {byte: byte for byte in range(0x20, 0x7F)}
    for byte in range(0xA1, 0xE0):
        forward[byte] = decode("euc_jp", bytes([0x8E, byte]))
    forward[0xA0] = 0xF8F0
    forward.update({0xFD: 0xF8F1, 0xFE: 0xF8F2, 0xFF: 0xF8F3})
    for part in (jis0208, nec_row13, nec_selected, jis0212, ibm_area):
        forward.update(part)

    def rank(code):
        # Single bytes and JIS X 0208, then row AD, then the 8F codes (keys
        # below A1A1), then the NEC-selected rows F9-FC.
        if code <= 0xFF or (code >= 0xA1A1 and code >> 8 != 0xAD and code < 0xF9A1):
            return (0, code)
        if code >> 8 == 0xAD:
            return (1, code)
        if code < 0xA1A1:
            return (2, code)
        return (3, code)

    reverse = invert(forward, rank)
    reverse.update(EUCJP_EXTRA)
    return forward, reverse


# ---- Korean and Chinese ----

def cp949():
    forward = double_bytes("cp949", range(0x81, 0xFF))
    return forward, invert(forward, lambda code: code)


def cp936():
    forward = double_bytes("gbk", range(0x81, 0xFF))
    forward[0x80] = 0x20AC
    return forward, invert(forward, lambda code: code)


def cp950():
    forward = {code: point
               for code, point in double_bytes("cp950", range(0xA1, 0xFA)).items()
               if 0xA140 <= code <= 0xF9FE and not 0xC6A1 <= code <= 0xC8FE}
    return forward, invert(forward, lambda code: -code)


# ---- Output ----

TABLES = [
    ("ShiftJis", shiftjis),
    ("EucJp", eucjp),
    ("Cp949", cp949),
    ("Cp936", cp936),
    ("Cp950", cp950),
]


def emit(name, table):
    pairs = ["{0x%X,0x%X}," % item for item in sorted(table.items())]
    lines = ["const CodePair k%s[] = {" % name]
    for i in range(0, len(pairs), 8):
        lines.append("".join(pairs[i:i + 8]))
    lines.append("};")
    lines.append("const int k%sCount = sizeof k%s / sizeof k%s[0];" % (name, name, name))
    return lines


def main():
    out = [
        "// Generated by charset/eastasiantables.py from the Python codecs; do not edit.",
        "",
        '#include "charset/eastasiantables.h"',
        "",
        "namespace q9 {",
        "",
        "// clang-format off",
    ]
    for name, build in TABLES:
        forward, reverse = build()
        assert all(0 <= k <= 0xFFFF and 0 <= v <= 0xFFFF
                   for table in (forward, reverse) for k, v in table.items())
        out += emit(name + "ToUnicode", forward)
        out += emit("UnicodeTo" + name, reverse)
    out += ["", "}  // namespace q9"]
    print("\n".join(out))


if __name__ == "__main__":
    main()
