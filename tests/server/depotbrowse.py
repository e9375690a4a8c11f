"""Depot browsing for the test server.

A depot tree loaded from a fixture file, and the commands a browsing
client sends: "discover", "client -o/-i/-d", "user -d", "depots",
"dirs -C", "fstat -P -C -Olh [-Dc]" and "filelog -L".  Each command ends
with "release".  Fixture (JSON):

  {
    "level": 33,                          server level sent as "server2"
    "depots": [{"name": "depot", "type": "local"}, ...],
    "files": {"//depot/a/b.c": [{"rev": "2", "action": "edit", ...}],
              "//depot/a/c.c": []},       [] gets one default revision
    "faults": {
      "warn-dirs": true,                  "dirs" draws a warning
      "error-on": "fstat",                any command draws an error
      "close-on": "filelog",              end the stream mid-command
      "protected": "fstat",               any command first draws the
                                          protected-namespace warning
      "discover": "unknown"               "Unknown command." for discover
    }
  }

A depot with no files is an empty depot; "no local depot" is a fixture
whose depots have no "local" type.
"""

import json

# Message codes: severity << 28 | argc << 24 | generic << 16 |
# subsystem << 10 | subcode.
def _code(severity, argc, generic, subsystem, subcode):
    return (severity << 28) | (argc << 24) | (generic << 16) | \
        (subsystem << 10) | subcode


INFO, WARN, FAILED = 1, 2, 3
NO_SUCH_FILES = (_code(WARN, 1, 17, 6, 307), "[%argc% - no|No] such file(s).")
SAVED = (_code(INFO, 2, 0, 6, 226), "%domainType% %domainName% saved.")
DELETED = (_code(INFO, 2, 0, 6, 227), "%domainType% %domainName% deleted.")
PROTECTED = (_code(WARN, 1, 17, 6, 308),
             "[%argc% - protected|Protected] namespace - access denied.")
NO_PERMISSION = (_code(FAILED, 0, 6, 6, 42),
                 "You don't have permission for this operation.")
UNKNOWN_COMMAND = (_code(FAILED, 0, 1, 7, 26),
                   "Unknown command.  Try '%'q9 help'%' for info.")

CLIENT_SPECDEF = (
    "Client;code:301;rq;ro;fmt:L;len:32;;"
    "Owner;code:304;fmt:R;len:32;;"
    "Host;code:305;fmt:R;len:32;;"
    "Description;code:306;type:text;len:128;;"
    "Root;code:307;rq;type:line;len:64;;"
    "Options;code:309;type:line;len:64;;"
    "LineEnd;code:310;type:select;fmt:L;len:12;val:local/unix/mac/win/share;;"
    "View;code:311;type:wlist;words:2;len:64;;")


def load_tree(path):
    with open(path, encoding="utf-8") as f:
        return DepotTree(json.load(f))


class DepotTree:
    def __init__(self, fixture):
        self.level = str(fixture.get("level", 33))
        self.depots = fixture.get("depots", [])
        self.files = fixture.get("files", {})
        self.faults = fixture.get("faults", {})

    def _under(self, directory):
        """(subdirectories, files) directly under a "//..." directory."""
        prefix = directory + "/"
        dirs, files = [], []
        for path in sorted(self.files):
            if not path.startswith(prefix):
                continue
            rest = path[len(prefix):]
            if "/" in rest:
                sub = prefix + rest.split("/", 1)[0]
                if sub not in dirs:
                    dirs.append(sub)
            else:
                files.append(path)
        return dirs, files

    def listing(self, pattern):
        """The listing of "<dir>/*"; None for any other pattern."""
        if not pattern.endswith("/*"):
            return None
        return self._under(pattern[:-2])

    def revisions(self, path):
        revs = self.files.get(path)
        if revs is None:
            return None
        return revs or [{"rev": "1", "change": "1", "action": "add"}]


def _message(kind, *args):
    """The variables of a "client-Message" carrying one message."""
    code, fmt = kind
    names = [n for n in _placeholders(fmt)]
    pairs = [("code0", str(code)), ("fmt0", fmt)]
    pairs += list(zip(names, args))
    return pairs


def _placeholders(fmt):
    parts = fmt.split("%")
    seen = []
    for i in range(1, len(parts), 2):
        name = parts[i]
        if name and name[0] not in "'" and name not in seen:
            seen.append(name)
    return seen


def _positional(pairs):
    return [v.decode("latin-1") for n, v in pairs if n == b""]


class BatchedCalls:
    """Gathers the calls of one reply into a single write, so that a
    command's records and its "release" reach the client together instead
    of waiting on each other's acknowledgements."""

    def __init__(self, conn):
        self.conn = conn
        self.pending = b""

    def send_call(self, func, pairs=()):
        from q9testserver import encode_message, frame
        pairs = list(pairs) + [("func", func)]
        self.conn.log_msg("send", pairs)
        self.pending += frame(encode_message(pairs))

    def log_msg(self, direction, pairs):
        self.conn.log_msg(direction, pairs)

    def flush(self):
        if self.pending:
            self.conn.send_raw(self.pending)
            self.pending = b""


class BrowseSession:
    """Serves the browse commands on one connection."""

    COMMANDS = ("discover", "client", "user", "depots", "dirs", "fstat",
                "filelog")

    def __init__(self, tree):
        self.tree = tree
        self.first_command = True

    def handles(self, name):
        return name in self.COMMANDS

    def run(self, session, name, pairs):
        """Serves one command; False when the stream must end."""
        conn = self.conn = BatchedCalls(session.conn)
        try:
            return self._serve(session, conn, name, pairs)
        finally:
            conn.flush()

    def _serve(self, session, conn, name, pairs):
        faults = self.tree.faults
        if self.first_command or (name, _positional(pairs)[:1]) == \
                ("client", ["-o"]):
            conn.send_call("protocol", [("server2", self.tree.level)])
        self.first_command = False
        self.vars = {n.decode("latin-1"): v.decode("latin-1")
                     for n, v in pairs if n}
        if faults.get("close-on") == name:
            return False
        args = _positional(pairs)
        if faults.get("protected") == name:
            conn.send_call("client-Message",
                           _message(PROTECTED, args[-1] if args else ""))
        if faults.get("error-on") == name:
            conn.send_call("client-Message", _message(NO_PERMISSION))
        elif not getattr(self, "_" + name)(session, args):
            return False
        # The client answers "release2" only when it disconnects; the
        # session loop reads it (or the next command) from here on.
        conn.send_call("release")
        return True

    # -- the commands; each returns False when the stream must end
    def _discover(self, session, args):
        if self.tree.faults.get("discover") == "unknown":
            self.conn.send_call("client-Message",
                                   _message(UNKNOWN_COMMAND))
        return True

    def _client(self, session, args):
        conn = self.conn
        flag = args[0] if args else ""
        if flag == "-o":
            conn.send_call("client-FstatInfo", self._client_spec(session))
        elif flag == "-i":
            conn.send_call("client-InputData", [("confirm", "dm-SpecSave")])
            conn.flush()
            reply = session.await_call("dm-SpecSave")
            if reply is None:
                return False
            form = dict(reply).get(b"data", b"").decode("latin-1")
            fields = _form_fields(form)
            conn.log_msg("note", [("Root", fields.get("Root", "")),
                                  ("Client", fields.get("Client", ""))])
            conn.send_call("client-Message", _message(
                SAVED, "Client", fields.get("Client", "")))
        elif flag == "-d":
            conn.send_call("client-Message", _message(
                DELETED, "Client", args[-1]))
        return True

    def _client_spec(self, session):
        name = self.vars.get("client", "unnamed")
        return [("specdef", CLIENT_SPECDEF),
                ("Client", name), ("Owner", self.vars.get("user", "")),
                ("Host", "localhost"),
                ("Description", "Created by the test server.\n"),
                ("Root", "/nowhere"), ("Options", "noallwrite noclobber"),
                ("LineEnd", "local"),
                ("View0", "//depot/... //%s/depot/..." % name)]

    def _user(self, session, args):
        self.conn.send_call("client-Message", _message(
            DELETED, "User", args[-1] if args else ""))
        return True

    def _depots(self, session, args):
        for depot in self.tree.depots:
            self.conn.send_call("client-FstatInfo", [
                ("name", depot["name"]), ("type", depot["type"]),
                ("map", depot["name"] + "/...")])
        return True

    def _dirs(self, session, args):
        conn = self.conn
        pattern = args[-1] if args else ""
        if self.tree.faults.get("warn-dirs"):
            conn.send_call("client-Message", _message(NO_SUCH_FILES, pattern))
            return True
        dirs, _ = self.tree.listing(pattern) or ([], [])
        for d in dirs:
            conn.send_call("client-FstatInfo", [("dir", d)])
        return True

    def _fstat(self, session, args):
        conn = self.conn
        pattern = args[-1] if args else ""
        dirs, files = self.tree.listing(pattern) or ([], [])
        if "-Dc" not in args:
            dirs = []
        if not dirs and not files:
            conn.send_call("client-Message", _message(NO_SUCH_FILES, pattern))
        for d in dirs:
            conn.send_call("client-FstatInfo", [("dir", d)])
        for f in files:
            head = self.tree.revisions(f)[0]
            conn.send_call("client-FstatInfo", [
                ("depotFile", f), ("headAction", head.get("action", "add")),
                ("headType", "text"), ("headRev", head.get("rev", "1")),
                ("headChange", head.get("change", "1"))])
        return True

    def _filelog(self, session, args):
        conn = self.conn
        target = args[-1] if args else ""
        listed = self.tree.listing(target)
        files = listed[1] if listed else (
            [target] if self.tree.revisions(target) is not None else [])
        if not files:
            conn.send_call("client-Message", _message(NO_SUCH_FILES, target))
        for f in files:
            record = [("depotFile", f)]
            for i, rev in enumerate(self.tree.revisions(f)):
                for key in ("rev", "change", "action", "user", "desc"):
                    record.append(("%s%d" % (key, i), rev.get(key, "")))
            conn.send_call("client-FstatInfo", record)
        return True


def _form_fields(form):
    """Single-line "Tag:<tab>value" fields of a form text."""
    fields = {}
    for line in form.splitlines():
        if line and not line[0].isspace() and ":" in line \
                and not line.startswith("#"):
            tag, value = line.split(":", 1)
            fields[tag] = value.strip()
    return fields
