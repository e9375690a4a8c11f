// The per-user files that map a server address and a user to a value:
// the ticket file (login tickets) and the trust file (server key
// fingerprints).
//
// Each line is "address=user:value". A PortTicketFile object serves one
// operation: it reads the whole file, answers or changes one entry, and
// for a change writes the whole file back through a temporary file and a
// rename while holding the file's ".lck" lock, so readers never see a
// half-written file and concurrent writers lose nothing. The file holds
// secrets: it is written owner-read-only.
//
//   PortTicketFile tickets(path);
//   tickets.Update(StrPtr("1666"), StrPtr("ann"), StrPtr(ticket), 0, &e);
#ifndef SESSION_PORTTICKETFILE_H
#define SESSION_PORTTICKETFILE_H

#include <memory>
#include <vector>

#include "support/strbuf.h"

namespace q9 {

class Error;
class FileSys;

struct PortTicketEntry {
  StrBuf port;  // the address as written
  StrBuf user;
  StrBuf ticket;  // the value
  int removed = 0;
};

class PortTicketFile {
 public:
  explicit PortTicketFile(const StrPtr& path);
  ~PortTicketFile();
  PortTicketFile(const PortTicketFile&) = delete;
  PortTicketFile& operator=(const PortTicketFile&) = delete;

  // The value for the address and user, or null. An address without ":"
  // means "localhost:" + address; the user "******" matches any user.
  const StrPtr* Lookup(const StrPtr& port, const StrPtr& user);
  // Sets the entry's value, or drops it with remove, and rewrites the file.
  // An address, user or value holding a line end or NUL is refused with
  // "Non-printable characters not allowed in '%id%'." and nothing is
  // written.
  void Update(const StrPtr& port, const StrPtr& user, const StrPtr& value,
              int remove, Error* e);

  // "port value\n" for each entry of exactly this user.
  void ListForUser(const StrPtr& user, StrBuf& out);
  // "port (user) value\n" for each entry.
  void ListAll(StrBuf& out);

  // Non-zero when this object cannot serve: it served an operation
  // already, the path is empty, or the path is no regular file (a
  // directory, a FIFO).
  int Prepare();
  void ReadEntries(Error* e);
  // Writes the entries not removed over the file.
  void WriteEntries(Error* e);

 private:
  PortTicketEntry* At(int i) const { return entries[i].get(); }
  int Count() const { return static_cast<int>(entries.size()); }
  PortTicketEntry* AddEntry();
  void AddLine(const StrPtr& line);
  PortTicketEntry* Find(const StrPtr& port, const StrPtr& user) const;
  bool ReadAll();

  std::vector<std::unique_ptr<PortTicketEntry>> entries;
  std::unique_ptr<FileSys> file;
  StrBuf path;
};

}  // namespace q9

#endif  // SESSION_PORTTICKETFILE_H
