#!/usr/bin/env python3
"""Writes support/longoptions.cc, the long-option table, to standard output.

    python3 support/longoptions.py > support/longoptions.cc

The rows' names and order are fixed; a few rows have fixed codes, letters
and types.  Every other code, type and help text is the library's own
choice and is made here:

  * rows from index 270 on carry the codes 2000 up in row order (one code
    per row, the reserved row included);
  * every other row without a fixed code takes the next unused code from
    1000 up, in row order;
  * rows without a fixed letter have letter 0, except the first rows named
    yes, no, delete, status, replacement and value, which take the letters
    of the trust command's options (their codes are then those letters);
  * types follow the name: NUMBER_NAMES take "#", VALUE_NAMES ":", the
    rest are flags.

The table is announced with 376 rows but only 375 names are known.  The
codes of the later rows show that one row is missing between `oneline`
(2051) and `script` (2059); it is kept as a reserved row with an empty
name just before `script`, so that every later row keeps its index.
"""

NAMES = """
change port user client preview delete force added input output max quiet
short long all filetype stream shelf diff-flags tags filter parent
inherited shelved show-time brief status client host password charset
command-charset variable help version batchsize blocksize message-type
xargs exclusive progress compress downgrade directory retries no-ignore
central-only replica-only branch reverse full-branch status type update
original new-user template switch temporary owner administrator global type
virtual client label summary global human human-1000 omit-lazy
leave-keywords leave-keywords file input-file archive unload unload-limit
exists content omit-promoted omit-moved keep-client file-charset virtual
generate configure usage job expression no-case-expression increment
fix-status replace shelve-options submit-options shelf reopen description
date tamper-check backgroundXfer stream erase unchanged depot keep-head
purge force-text binary-as-text bypass-flow show-change follow-branch
follow-integ source-file output-flags resolve-flags accept-flags
integ-flags delete-flags restrict-flags sort-flags force-flag use-list
publish safe group user owner verbose line-number invert-match
files-with-matches files-without-match no-messages fixed-strings
basic-regexp extended-regexp perl-regexp regexp after-context
before-context context ignore-case journal-prefix repeat backoff
archive-data status status local-journal journal-position serverid
exclude-tables file revision append sequence counter host print start
encoded log compress-ckp spec max-access group show-files name value
propagating storage add edit delete type modtime local output-base system
service histogram table-not-unlocked table all-clients size transfer update
verify no-archive serverid unified preview-noncontent estimates locked
unload-all keep-have yes no value replacement rebuild equal
attribute-pattern diff-list-flag arguments environment status all-users
promote test active groups users create create-strict update delete create
list mainline movechanges replication-status depot-type global users tab
force-delete rename retry type user owner repo depot reference permission
yes quiesce-wait force ignore-master require-master yes serverid
quiesce-wait verification install start target interval wait
missing-interval missing-wait missing-count local autoreload interval-ms
threshold dated-earlier delete-marker delete-purge move-topology
server-address serverid target-address new-server-address new-serverid
new-target-address creation-date last-seen-date list-addresses no-rejournal
from to parallel parallel pid-file noretransfer forcenoretransfer
durable-only non-acknowledging bypass-exclusive-lock retain-lbr-revisions
java batch enable-dvcs-triggers convert-q9admin-comments remote me aliases
field atomic client-type color show-files discard-archives remote-user
ignore-changeview mirror daemonsafe trigger ignore-have graph-only no-graph
min-size max-size name-only no-ff ff-only exists repo target squash
allow-empty create-index drop-index first-parent index graph one-parent
oneline no-abbrev merges sample undo parent-number package script
script-MaxMem script-MaxTime script-enable-debug path no-sync no-script
script-lang script-lang-version into-only script-api-version run
show-mem-info repair delete sign cert comment allow-unsigned inherit
noinherit source-comments parentview allow-unrelated only show-realtime
purged-only viewmatch obliterate offset size compressed pre-failback
post-failback streamviews use-stream-change stream nostream
preserve-change-numbers limit type result jnum jfield control-tweaks
cache-purge iteration
""".split()

ROW_COUNT = 376
RESERVED_BEFORE = "script"  # the unnamed row sits just before this name
SECOND_BLOCK_START = 270    # first row of the codes from 2000 up

# Fixed rows, (name, occurrence) -> (code, letter, type).  An occurrence
# counts the rows of that name from 0.
FIXED = {
    ("change", 0): (99, "c", ":"),
    ("port", 0): (112, "p", ":"),
    ("user", 0): (117, "u", ":"),
    ("client", 0): (1002, "c", ":"),
    ("force", 0): (102, "f", 0),
    ("max", 0): (109, "m", "#"),
    ("quiet", 0): (113, "q", 0),
    ("client", 1): (1006, 0, ":"),
    ("host", 0): (1015, "H", ":"),
    ("password", 0): (1016, "P", ":"),
    ("progress", 0): (1018, "I", "?"),
    ("client", 2): (1051, 0, ":"),
    ("user", 1): (1101, 0, ":"),
    ("tab", 0): (1199, "T", "?"),
    ("user", 2): (1204, 0, ":"),
    ("pid-file", 0): (2007, 0, "?"),
    ("oneline", 0): (2051, 0, "?"),
    ("script", 0): (2059, 0, "$"),
    ("run", 0): (2070, 0, "$"),
    ("use-stream-change", 0): (2094, 0, "?"),
    # The trust command's long forms.
    ("yes", 0): (ord("y"), "y", 0),
    ("no", 0): (ord("n"), "n", 0),
    ("delete", 0): (ord("d"), "d", 0),
    ("status", 0): (ord("l"), "l", 0),
    ("replacement", 0): (ord("r"), "r", 0),
    ("value", 0): (ord("i"), "i", ":"),
}

NUMBER_NAMES = set("""
batchsize blocksize retries unload-limit after-context before-context
context repeat backoff journal-position quiesce-wait interval wait
missing-interval missing-wait missing-count interval-ms threshold min-size
max-size parent-number script-MaxMem script-MaxTime offset size limit jnum
retry sample iteration
""".split())

VALUE_NAMES = set("""
input output filetype stream shelf diff-flags filter parent charset
command-charset variable message-type directory branch type new-user
template owner label file input-file archive file-charset job expression
no-case-expression fix-status shelve-options submit-options description
date depot source-file output-flags resolve-flags accept-flags integ-flags
delete-flags restrict-flags sort-flags force-flag group regexp
journal-prefix serverid exclude-tables revision sequence counter host log
spec max-access name value storage modtime output-base service table
replacement attribute-pattern diff-list-flag arguments environment
depot-type repo reference permission target server-address target-address
new-server-address new-serverid new-target-address creation-date
last-seen-date from to parallel field client-type color remote-user
trigger index package path script-lang script-lang-version
script-api-version cert comment viewmatch result jfield control-tweaks
remote aliases dated-earlier
""".split())

# Help texts of the rows that have one, (name, occurrence) -> text.
HELP = {
    ("change", 0): "\t--change (-c) <change>: the numbered change to work on.",
    ("port", 0): "\t--port (-p) <address>: the server address to connect to.",
    ("user", 0): "\t--user (-u) <name>: the user name to work as.",
    ("client", 0): "\t--client (-c) <name>: the client workspace to use.",
    ("force", 0): "\t--force (-f): go ahead where the command would refuse.",
    ("max", 0): "\t--max (-m) <count>: at most this many results.",
    ("quiet", 0): "\t--quiet (-q): suppress informational output.",
    ("host", 0): "\t--host (-H) <name>: the host name to present.",
    ("password", 0): "\t--password (-P) <password>: the password to use.",
    ("progress", 0): "\t--progress (-I)[=<kind>]: show progress indicators.",
    ("tab", 0): "\t--tab (-T)[=<width>]: align fields with tabs.",
    ("pid-file", 0): "\t--pid-file[=<file>]: write the process id to a file.",
    ("oneline", 0): "\t--oneline[=<format>]: one line per entry.",
    ("run", 0): "\t--run <command>: run the command; options end here.",
    ("use-stream-change", 0):
        "\t--use-stream-change[=<change>]: use the stream's change.",
    ("yes", 0): "\t--yes (-y): accept the prompt.",
    ("no", 0): "\t--no (-n): refuse the prompt.",
    ("delete", 0): "\t--delete (-d): remove the entries.",
    ("status", 0): "\t--status (-l): list the entries.",
    ("replacement", 0): "\t--replacement (-r): work on replacement entries.",
    ("value", 0): "\t--value (-i) <value>: install the given value.",
}

HELP_SUBSYSTEM = 1
HELP_FIRST_SUBCODE = 900


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') \
        .replace("\t", "\\t").replace("\n", "\\n") + '"'


def rows():
    names = list(NAMES)
    names.insert(names.index(RESERVED_BEFORE), "")
    assert len(names) == ROW_COUNT, len(names)
    seen = {}
    keyed = []
    for name in names:
        occurrence = seen.get(name, 0)
        seen[name] = occurrence + 1
        keyed.append((name, occurrence))
    fixed_codes = {v[0] for v in FIXED.values()}
    next_code = 1000
    result = []
    for index, key in enumerate(keyed):
        name = key[0]
        if key in FIXED:
            code, letter, kind = FIXED[key]
        else:
            letter = 0
            kind = "#" if name in NUMBER_NAMES else (
                ":" if name in VALUE_NAMES else 0)
            if index >= SECOND_BLOCK_START:
                code = 2000 + index - SECOND_BLOCK_START
            else:
                while next_code in fixed_codes:
                    next_code += 1
                code = next_code
                next_code += 1
        result.append((key, code, letter, kind))
    codes = [r[1] for r in result]
    assert len(set(codes)) == len(codes), "codes must be unique"
    assert all(c < 2000 for i, c in enumerate(codes)
               if i < SECOND_BLOCK_START), "first block overflows"
    return result


def help_ids():
    order = [key for key, _, _, _ in rows() if key in HELP]
    return {key: "kHelp%d" % i for i, key in enumerate(order)}


def field(value):
    if value == 0:
        return "0"
    return "'%s'" % value


def main():
    table = rows()
    ids = help_ids()
    out = []
    out.append("// The long-option table.  Written by support/longoptions.py;")
    out.append("// edit the script, not this file.")
    out.append("//")
    out.append("// Codes from 1000 up, the letters of rows that have no fixed"
               " letter, the")
    out.append("// types and the help texts are the library's own choices;"
               " so are the help")
    out.append("// records' codes (subsystem %d, subcodes %d up)."
               % (HELP_SUBSYSTEM, HELP_FIRST_SUBCODE))
    out.append("// Row %d is a reserved row with an empty name: the table has"
               % [k for k, _, _, _ in table].index(("", 0)))
    out.append("// one row more than it has known names, and the codes around"
               " it show where")
    out.append("// that row stands.")
    out.append("")
    out.append('#include "support/commandoptions.h"')
    out.append("")
    out.append("// clang-format off")
    out.append("namespace q9 {")
    out.append("")
    out.append("namespace {")
    out.append("")
    for n, (key, name) in enumerate(sorted(ids.items(),
                                           key=lambda kv: int(kv[1][5:]))):
        out.append("const MessageId %s = {" % name)
        out.append("    CheckedMessageCode<1, 0, 0, %d, %d>::value,"
                   % (HELP_SUBSYSTEM, HELP_FIRST_SUBCODE + n))
        out.append("    %s};" % c_string(HELP[key]))
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("const LongOption LongOptionTable[LongOptionCount + 1] = {")
    for key, code, letter, kind in table:
        help_ref = "&" + ids[key] if key in ids else "nullptr"
        out.append("    {%s, %d, %s, %s, %s},"
                   % (c_string(key[0]), code, field(letter), field(kind),
                      help_ref))
    out.append("    {nullptr, 0, 0, 0, nullptr},")
    out.append("};")
    out.append("")
    out.append("}  // namespace q9")
    print("\n".join(out))


if __name__ == "__main__":
    main()
