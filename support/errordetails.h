// ErrorDetails: the message list and arguments behind an Error.  Private
// to the Error implementation (error.cc, errorforms.cc).

#ifndef SUPPORT_ERRORDETAILS_H
#define SUPPORT_ERRORDETAILS_H

#include <memory>

#include "support/error.h"
#include "support/strbuf.h"
#include "support/strdict.h"

namespace q9 {

class ErrorDetails {
 public:
  // Where the message formats live.
  enum Kept {
    KeptStatic = 0,   // catalogue texts
    KeptOwn = 1,      // the text store
    KeptOutside = 2,  // a buffer or dictionary outside the Error
  };

  // Empty: no messages, own (empty) arguments, no cursor.
  void Reset();
  // The dictionary the Error owns: the fixed table, or the unbounded one
  // that replaced it when more than 20 pairs had to be kept.
  StrDict* OwnDict();
  bool ArgsAreOwn() const;
  void StoreAll(StrDict& from);
  void AdoptArgs();
  void KeepFormats();
  void CopyFrom(ErrorDetails& src);
  void BindArg(const StrPtr& value);

  // The cursor as a distance from the start of the newest format; -1 when
  // there is none.
  int CursorOffset() const;
  void SetCursorOffset(int offset);

  StrDict* args = &ownArgs;  // the dictionary in use
  BufferDict ownArgs;
  std::unique_ptr<StrBufDict> spilled;
  int count = 0;
  MessageId ids[Error::MaxIds] = {};
  StrBuf textStore;
  int kept = KeptStatic;
  const char* cursor = nullptr;
};

}  // namespace q9

#endif  // SUPPORT_ERRORDETAILS_H
