// The text merge of a three-way resolve.
//
// The server sends one stream in which every piece carries a selector
// naming the versions it belongs to: bit 1 base, 2 theirs, 4 yours, 8 the
// merged result, 16 a conflict part.  The merge writes the base, theirs
// and result files, counts the kinds of change, brackets conflicts (or,
// with show-all, every change) with marker lines in the result, and
// digests the yours, theirs and merged versions.  ClientMerge32 is the
// same merge when there is no common base.
#ifndef CLIENT_CLIENTMERGE3_H
#define CLIENT_CLIENTMERGE3_H

#include <memory>

#include "charset/charsetcvt.h"
#include "client/clientmerge.h"
#include "support/digester.h"
#include "support/strbuf.h"

namespace q9 {

class ClientMerge3 : public ClientMerge {
 public:
  ClientMerge3(ClientUser* user, FileKind yoursKind, FileKind resultKind,
               FileKind theirsKind, FileKind baseKind);
  ~ClientMerge3() override;

  MergeOutcome ResolveAutomatically(int mode) override;
  MergeOutcome ResolveInteractively(Error* e) override;
  MergeOutcome OutcomeFromResult() override;
  bool MarkersResolved() override;

  FileSys* BaseFile() override { return base.get(); }
  FileSys* YoursFile() override { return yours.get(); }
  FileSys* TheirsFile() override { return theirs.get(); }
  FileSys* ResultFile() override { return result.get(); }

  int YoursChunks() override { return yoursChunks; }
  int TheirsChunks() override { return theirsChunks; }
  int BothChunks() override { return bothChunks; }
  int ConflictChunks() override { return conflictChunks; }

  // Null once a marker was written or a conflict counted.
  const StrPtr* MergedDigest() override;
  const StrPtr* YoursDigest() override { return &yoursDigest; }
  const StrPtr* TheirsDigest() override { return &theirsDigest; }

  void SetMarkerNames(const StrPtr* baseName, const StrPtr* theirsName,
                      const StrPtr* yoursName) override;
  void EnableShowAll() override { showAll = 1; }
  void UseDiffFlags(const StrPtr& flags) override { diffFlags.Set(flags); }

  void OpenFiles(const FileSys& checked, Error* e, CharSetCvt* toFileConverter,
                 int contentCharSet) override;
  void WriteData(const StrPtr& data, const StrPtr* bits, Error* e) override;
  void CloseFiles(Error* e) override;
  FileSys* OutcomeFile(MergeOutcome outcome) override;
  void ApplyOutcome(MergeOutcome outcome, Error* e) override;
  void SetPerms(const char* perms, Error* e) override;
  void UseTheirTime(const StrPtr& time) override;

  // Asks the question until the reply starts with y or n; 1 for yes, 0
  // for no or when the prompt failed.
  int AskYesNo(Error* question, Error* e);

 protected:
  int ShowAll() const { return showAll; }
  ClientUser* User() const { return user; }

 private:
  // Selector bits.
  enum {
    ToBase = 1,
    ToTheirs = 2,
    ToYours = 4,
    ToResult = 8,
    ConflictPart = 16,
  };

  // The markers, if any, between the previous piece and one of the
  // selector; counts the change or conflict it starts.
  void MarkTransition(int selector, Error* e);
  static int ConflictSection(int selector);
  void MarkSections(int from, int to, Error* e);
  // Ends the open conflict: the markers of its empty sections, then the
  // end marker.
  void CloseConflict(Error* e);
  void WriteMarker(const StrBuf& marker, Error* e);
  // The result still holds a marker line.
  bool ResultHasMarkers();
  bool IsMarker(const StrPtr& line) const;
  // The dialogue's default word for a suggestion.
  const char* DefaultWord(MergeOutcome suggestion) const;
  // Runs one dialogue word: the outcome it chooses, or MergeNothing to ask
  // again (and e set when something failed).
  MergeOutcome Choose(const StrBuf& word, MergeOutcome& suggestion, Error* e);
  // The outcome's file is a link's that holds no link to make (e says
  // why); false for an outcome that makes no link.
  bool MakesNoSoundLink(MergeOutcome outcome, Error* e);
  // After the result was edited or merged: the new suggestion.
  MergeOutcome Reconsider();
  void Diff(FileSys* a, FileSys* b, Error* e);

  ClientUser* user;  // not owned
  StrBuf markerBase;
  StrBuf markerTheirs;
  StrBuf markerYours;
  StrBuf markerBoth;
  StrBuf markerEnd;
  std::unique_ptr<FileSys> yours;
  std::unique_ptr<FileSys> base;
  std::unique_ptr<FileSys> theirs;
  std::unique_ptr<FileSys> result;
  std::unique_ptr<Md5Hasher> yoursDigester;
  std::unique_ptr<Md5Hasher> theirsDigester;
  std::unique_ptr<Md5Hasher> mergedDigester;
  StrBuf yoursDigest;
  StrBuf theirsDigest;
  StrBuf mergedDigest;
  int yoursChunks = 0;
  int theirsChunks = 0;
  int conflictChunks = 0;
  int bothChunks = 0;
  int lastBits = 0;
  int markerCount = 0;
  int showAll = 0;
  int needNewline = 0;
  StrBuf diffFlags;
  std::unique_ptr<CharSetCvt> theirsConverter;
  std::unique_ptr<CharSetCvt> resultConverter;
};

// The three-way merge without a common base.
class ClientMerge32 : public ClientMerge3 {
 public:
  using ClientMerge3::ClientMerge3;

  MergeOutcome ResolveAutomatically(int mode) override;
};

}  // namespace q9

#endif  // CLIENT_CLIENTMERGE3_H
