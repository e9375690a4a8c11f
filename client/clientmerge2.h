// The merge of a file without a text merge (binary and other non-text
// kinds): the other revision ("theirs") is received into a temporary file
// beside the workspace file, and digests of the common base, yours and
// theirs tell which side changed.
#ifndef CLIENT_CLIENTMERGE2_H
#define CLIENT_CLIENTMERGE2_H

#include <memory>

#include "client/clientmerge.h"
#include "support/digester.h"
#include "support/strbuf.h"

namespace q9 {

class ClientMerge2 : public ClientMerge {
 public:
  ClientMerge2(ClientUser* user, FileKind yoursKind, FileKind theirsKind);
  ~ClientMerge2() override;

  MergeOutcome ResolveAutomatically(int mode) override;
  MergeOutcome ResolveInteractively(Error* e) override;
  MergeOutcome OutcomeFromResult() override { return MergeSkip; }
  bool MarkersResolved() override { return true; }

  FileSys* BaseFile() override { return nullptr; }
  FileSys* YoursFile() override { return yours.get(); }
  FileSys* TheirsFile() override { return theirs.get(); }
  FileSys* ResultFile() override { return nullptr; }

  int YoursChunks() override { return yoursChanged; }
  int TheirsChunks() override { return theirsChanged; }
  int BothChunks() override { return both; }
  int ConflictChunks() override { return conflict; }

  const StrPtr* YoursDigest() override { return &yoursDigest; }
  const StrPtr* TheirsDigest() override { return &theirsDigest; }

  void SetServerDigest(const StrPtr& digest, Error* e) override;

  void OpenFiles(const FileSys& checked, Error* e, CharSetCvt* toFileConverter,
                 int contentCharSet) override;
  void WriteData(const StrPtr& data, const StrPtr* bits, Error* e) override;
  void CloseFiles(Error* e) override;
  FileSys* OutcomeFile(MergeOutcome outcome) override;
  void ApplyOutcome(MergeOutcome outcome, Error* e) override;
  void SetPerms(const char* perms, Error* e) override;
  void UseTheirTime(const StrPtr& time) override;

 private:
  // Whether the two files are both of text-like kinds (and can be edited).
  bool BothTextLike() const;
  // Runs one dialogue word; returns the outcome it chooses or MergeNothing
  // to ask again.
  MergeOutcome Choose(const StrBuf& word, Error* e);

  ClientUser* user;  // not owned
  std::unique_ptr<FileSys> yours;
  std::unique_ptr<FileSys> theirs;
  std::unique_ptr<Md5Hasher> digester;
  StrBuf baseDigest;
  StrBuf yoursDigest;
  StrBuf theirsDigest;
  int yoursChanged = 0;
  int theirsChanged = 0;
  int conflict = 0;
  int both = 0;
  int checkDigest = 0;
};

}  // namespace q9

#endif  // CLIENT_CLIENTMERGE2_H
