// Files the server sends to the client.
//
// The server names a file by a local path and a short type code. The code
// decodes to a FileKind (base kind, executable and Apple bits, compression
// and line ends); the Client then makes the file object through its
// ClientUser and checks that the path may be written. A ClientFile holds
// one such file between the server's open and close calls, registered in
// the handle table under the server's handle name.
//
//   Error e;
//   FileKind kind = DecodeTypeCode(client->GetValue("type"), &e);
//   FileSys* f = client->MakeFileObject(path, kind, nullptr, &e);
#ifndef CLIENT_CLIENTFILE_H
#define CLIENT_CLIENTFILE_H

#include <memory>

#include "client/handleregistry.h"
#include "files/filesys.h"
#include "support/strbuf.h"

namespace q9 {

class ClientProgressReport;
class Error;
class Md5Hasher;
class StrDict;

// The FileKind of a server's type code; a null code is a text file.
// Failures ("Bad filetype code", bad flags) are set in e, yet a kind is
// always returned, since older servers expect the decoded kind anyway.
FileKind DecodeTypeCode(const StrPtr* code, Error* e);

// The digest kind named by the server: "md5" 1, "GitText" 2, "GitBinary"
// 3, "sha256" 4, anything else (or null) 0.
int DigestTypeCode(const StrPtr* name);

// The kinds of type codes '0'-'9', 'A'-'Q' (27 entries).
extern const FileKind FileTypeCodes[27];

// One file being received. Owns its file objects, digest, variables and
// progress report.
class ClientFile : public LastChance {
 public:
  explicit ClientFile(FileSys* file);
  ~ClientFile() override;

  ClientFile* AsClientFile() override { return this; }

  // The path the server named: the file a temporary replaces on commit or
  // is compared with, else the file's own.
  StrBuf ServerPath() const;

  std::unique_ptr<FileSys> file;    // a temporary file when target is set
  std::unique_ptr<FileSys> target;  // the file replaced on commit, or null
  int isDiff = 0;  // a temporary copy to compare, not a workspace file
  StrBuf diffName;
  StrBuf diffFlags;
  StrBuf linkTarget;
  StrBuf serverDigest;  // upper-case hex; empty when nothing is checked
  std::unique_ptr<Md5Hasher> digest;
  std::unique_ptr<StrDict> vars;
  std::unique_ptr<ClientProgressReport> progress;
};

}  // namespace q9

#endif  // CLIENT_CLIENTFILE_H
