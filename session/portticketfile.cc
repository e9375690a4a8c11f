/*
 * Reads, looks up and rewrites the "address=user:value" file behind PortTicketFile. Each public
 * operation starts with Prepare, which binds the object's one FileSys, so an object serves a
 * single operation. ReadEntries feeds each line through AddLine into entries, and Find picks the
 * first entry that matches an address key and a user. Update takes the lock, rereads the file,
 * edits the entries and hands them to WriteEntries. WriteEntries builds the whole text and passes
 * it through a SecretTempFile, which creates, fills and renames a private file beside the target.
 */
#include "session/portticketfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "files/environment.h"
#include "files/filesys.h"
#include "files/lockfile.h"
#include "files/pathsys.h"
#include "files/tempname.h"
#include "support/configurables.h"
#include "support/error.h"
#include "support/msgclient.h"
#include "support/msgdm.h"
#include "support/strtools.h"

namespace q9 {

namespace {

// The explicit length 6 covers the whole marker; in Find it matches any user, whether it is the
// wanted user or the stored one.
const StrPtr kAnyUser("******", 6);
// Users whose values (key fingerprints) hold colons: split at the first.
const char* const kMarkerUsers[] = {"**++**", "++++++", "******"};

// True only when the text starts with one of the markers followed directly by ':', as in
// "**++**:AB:CD"; a bare "**++**" or "**++**x" does not count.
bool StartsWithMarkerUser(const StrPtr& text) {
  for (const char* marker : kMarkerUsers)
    if (text.HasPrefix(marker, 6) && text.Length() > 6 && text[6] == ':')
      return true;
  return false;
}

// The address key: "localhost:" + port when the port has no ":".
StrBuf AddressKey(const StrPtr& port) {
  StrBuf key;
  // Example: "1666" becomes "localhost:1666", while "host:1666" already has a colon and is kept as
  // given.
  if (!std::memchr(port.Text(), ':', port.Length())) key.Set("localhost:");
  key.Append(port);
  return key;
}

// A byte that would end or cut a line of the file.
bool BreaksLine(const StrPtr& text) {
  for (int i = 0; i < text.Length(); ++i)
    if (text[i] == '\n' || text[i] == '\r' || text[i] == '\0') return true;
  return false;
}

// Refuses an entry that would not read back as the one line it is: the
// name shown is the address and user, never the value.
bool RefuseBrokenEntry(const StrPtr& port, const StrPtr& user,
                       const StrPtr& value, Error* e) {
  // Update calls this only when setting a value, so a removal is never refused here.
  if (!BreaksLine(port) && !BreaksLine(user) && !BreaksLine(value))
    return false;
  StrBuf name, shown;
  name << port << "=" << user;
  StrTools::MakePrintable(name, shown);
  e->Set(MsgDm::IdNonPrint) << shown;
  return true;
}

// A new file beside the target, created exclusively (never through a
// link) and readable by the owner alone; removed again unless Commit
// renames it over the target.
class SecretTempFile {
 public:
  SecretTempFile() = default;
  SecretTempFile(const SecretTempFile&) = delete;
  SecretTempFile& operator=(const SecretTempFile&) = delete;
  ~SecretTempFile() {
    if (fd >= 0) close(fd);
    if (!name.IsEmpty()) unlink(name.Text());
  }

  bool Create(const StrPtr& target, Error* e);
  bool WriteAll(const StrPtr& bytes, Error* e);
  // Makes the file owner-read-only, closes it and renames it over target.
  bool Commit(const StrPtr& target, Error* e);

 private:
  int fd = -1;
  StrBuf name;
};

// The candidate is made in the target's own directory, so Commit's rename never leaves that
// directory.
bool SecretTempFile::Create(const StrPtr& target, Error* e) {
  std::unique_ptr<PathSys> dir(PathSys::Make());
  std::unique_ptr<PathSys> candidate(PathSys::Make());
  dir->Set(target);
  dir->UpOneLevel(nullptr);
  // The try count comes from configuration, and zero or a negative count still gives one attempt;
  // only a name clash (EEXIST) moves on to a new name, while any other error stops at once and is
  // reported against the last candidate.
  int tries = Configurables::Get("filesys.maketmp");
  for (int i = 0; i < (tries > 0 ? tries : 1); ++i) {
    char temp[kTempNameSize];
    MakeTempName(temp);
    candidate->SetFromLocal(*dir, StrPtr(temp));
    fd = open(candidate->Text(),
              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      name.Set(*candidate);
      return true;
    }
    if (errno != EEXIST) break;
  }
  e->SetSystemError("open for write", candidate->Text());
  return false;
}

bool SecretTempFile::WriteAll(const StrPtr& bytes, Error* e) {
  const char* next = bytes.Text();
  size_t left = static_cast<size_t>(bytes.Length());
  while (left > 0) {
    ssize_t n = write(fd, next, left);
    // A write cut short by a signal is retried; a zero-byte write counts as a failure, so the loop
    // cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      e->SetSystemError("write", name.Text());
      return false;
    }
    next += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

bool SecretTempFile::Commit(const StrPtr& target, Error* e) {
  // The mode is set on the open descriptor before the close and the rename, so the file never
  // appears under the target's name while it is still writable.
  if (fchmod(fd, 0400) < 0) {
    e->SetSystemError("chmod", name.Text());
    return false;
  }
  int closing = fd;
  // fd is cleared before close, so the destructor never closes it a second time, even when close
  // fails.
  fd = -1;
  if (close(closing) < 0) {
    e->SetSystemError("close", name.Text());
    return false;
  }
  if (rename(name.Text(), target.Text()) < 0) {
    e->SetSystemError("rename", target.Text());
    return false;
  }
  // After the rename the temp name no longer refers to this file; clearing it keeps the destructor
  // from unlinking it.
  name.Clear();
  return true;
}

}  // namespace

PortTicketFile::PortTicketFile(const StrPtr& path) : path(path) {}

PortTicketFile::~PortTicketFile() = default;

PortTicketEntry* PortTicketFile::AddEntry() {
  entries.push_back(std::make_unique<PortTicketEntry>());
  return entries.back().get();
}

// Returns 1 at once when a file is already bound or the path is empty. Otherwise it clears the
// entries, binds a text-mode FileSys to the path and returns 1 when the path exists but is not a
// regular file.
int PortTicketFile::Prepare() {
  if (file || path.IsEmpty()) return 1;
  entries.clear();
  file = FileSys::Make(KindText | KindNewlineLfOrCrLf);
  file->SetPath(path);
  return (file->GetStatus() & StatNotRegular) ? 1 : 0;
}

void PortTicketFile::ReadEntries(Error* e) {
  // A missing file gives no entries and no error.
  if (!file || !(file->GetStatus() & StatExists)) return;
  file->Open(AccessRead, e);
  if (e->Failed()) return;
  StrBuf line;
  while (ReadWholeLine(file.get(), &line, e)) AddLine(line);
  // A failed close goes to a local Error and never reaches the caller.
  Error closing;
  file->Close(&closing);
}

// Example: "localhost:1666=ann:XYZ" splits at the first '=' and the last ':' into
// "localhost:1666", "ann" and "XYZ", while "h:1666=**++**:AB:CD" splits right after the marker
// into user "**++**" and value "AB:CD". A line lacking '=' or a later ':' is dropped, so a rewrite
// by Update does not keep it.
void PortTicketFile::AddLine(const StrPtr& line) {
  const char* eq =
      static_cast<const char*>(std::memchr(line.Text(), '=', line.Length()));
  if (!eq) return;
  StrPtr rest(eq + 1, static_cast<int>(line.End() - eq - 1));
  const char* colon = nullptr;
  if (StartsWithMarkerUser(rest)) {
    colon = rest.Text() + 6;
  } else {
    for (const char* p = rest.End(); p > rest.Text(); --p)
      if (p[-1] == ':') {
        colon = p - 1;
        break;
      }
  }
  if (!colon) return;
  PortTicketEntry* entry = AddEntry();
  entry->port.Set(line.Text(), static_cast<int>(eq - line.Text()));
  entry->user.Set(rest.Text(), static_cast<int>(colon - rest.Text()));
  entry->ticket.Set(colon + 1, static_cast<int>(rest.End() - colon - 1));
}

PortTicketEntry* PortTicketFile::Find(const StrPtr& port,
                                      const StrPtr& user) const {
  // Only the wanted address is put through AddressKey; entries are compared as they were written,
  // and the first entry that passes both tests wins.
  StrBuf key = AddressKey(port);
  StrBuf wanted(user);
  bool anyUser = wanted == kAnyUser;
  for (int i = 0; i < Count(); ++i) {
    PortTicketEntry* entry = At(i);
    if (StrPtr::FoldCompare(entry->port.Text(), key.Text())) continue;
    if (anyUser || entry->user == kAnyUser ||
        !StrPtr::CaseModeCompare(entry->user.Text(), wanted.Text()))
      return entry;
  }
  return nullptr;
}

// Read errors are discarded, so the caller sees whatever entries were parsed, possibly none.
bool PortTicketFile::ReadAll() {
  if (Prepare()) return false;
  Error e;
  ReadEntries(&e);
  return true;
}

const StrPtr* PortTicketFile::Lookup(const StrPtr& port, const StrPtr& user) {
  if (!ReadAll()) return nullptr;
  PortTicketEntry* entry = Find(port, user);
  // The pointer refers into this object's entries and is valid only while the object lives.
  return entry ? &entry->ticket : nullptr;
}

void PortTicketFile::ListForUser(const StrPtr& user, StrBuf& out) {
  if (!ReadAll()) return;
  for (int i = 0; i < Count(); ++i)
    if (At(i)->user == user) out << At(i)->port << " " << At(i)->ticket << "\n";
}

void PortTicketFile::ListAll(StrBuf& out) {
  if (!ReadAll()) return;
  for (int i = 0; i < Count(); ++i)
    out << At(i)->port << " (" << At(i)->user << ") " << At(i)->ticket << "\n";
}

void PortTicketFile::Update(const StrPtr& port, const StrPtr& user,
                            const StrPtr& value, int remove, Error* e) {
  if (!remove && RefuseBrokenEntry(port, user, value, e)) return;
  // An empty path or an object that was already used returns silently; only a file that is not
  // regular is reported.
  if (Prepare()) {
    // A directory or FIFO where the file belongs keeps nothing: said so,
    // or every later login would seem to succeed and store nothing.
    if (file && (file->GetStatus() & StatNotRegular))
      e->Set(MsgClient::CantOverwrite) << path;
    return;
  }
  // The lock is held from before the read until after the rename, so the read, edit and write form
  // one step for every writer that takes the same lock.
  std::unique_ptr<FileSys> lock(AcquireLockFile(file.get(), e));
  if (!lock) return;
  ReadEntries(e);
  if (e->Failed()) return;
  // Example: with "localhost:1666=******:X" in the file, Update("1666", "ann", "Y", 0) finds that
  // entry through the wildcard and rewrites it as "localhost:1666=ann:Y".
  PortTicketEntry* entry = Find(port, user);
  if (remove) {
    // A removal only marks the entry for WriteEntries to skip; the file is rewritten even when
    // nothing matched.
    if (entry) entry->removed = 1;
  } else {
    if (!entry) {
      // Stored under the key, so that the same port finds it again.
      entry = AddEntry();
      entry->port.Set(AddressKey(port));
    }
    entry->user.Set(user);
    entry->ticket.Set(value);
  }
  WriteEntries(e);
  // Destroying the lock object removes the lock file.
}

void PortTicketFile::WriteEntries(Error* e) {
  // The complete text is built first, so a failure before Commit leaves the old file whole, and
  // the temporary file is unlinked by its destructor.
  StrBuf text;
  for (int i = 0; i < Count(); ++i) {
    if (At(i)->removed) continue;
    text << At(i)->port << "=" << At(i)->user << ":" << At(i)->ticket << "\n";
  }
  SecretTempFile temp;
  if (!temp.Create(path, e)) return;
  if (!temp.WriteAll(text, e)) return;
  temp.Commit(path, e);
}

}  // namespace q9
