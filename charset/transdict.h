// Dictionaries that translate between a caller's character set and the
// UTF-8 of an inner dictionary.
//
// TransDict converts values on the way in (Store) and names and values on
// the way out (Lookup, PairAt), keeping the converted pairs in its own
// pairs as a cache. A text that cannot be converted makes the operation
// fail quietly (Store drops the pair, Lookup answers null, PairAt
// substitutes a placeholder) and is reported through the Error given at
// construction as "No Translation for parameter ...", with the offending
// bytes in hexadecimal; secret-bearing variables (passwords, tickets,
// tokens) never have their bytes shown.
//
// TransDictQues is the lenient reading view: untranslatable characters
// come out as '?'.
#ifndef CHARSET_TRANSDICT_H
#define CHARSET_TRANSDICT_H

#include <memory>

#include "charset/charsetcvt.h"
#include "support/strdict.h"

namespace q9 {

class Error;

class TransDict : public StrBufDict {
 public:
  // Takes over toOuter (UTF-8 to the caller's set; not null) and makes the
  // reverse from it. Neither inner nor error is owned; error may be null.
  TransDict(StrDict* inner, std::unique_ptr<CharSetCvt> toOuter, Error* error);
  ~TransDict() override;

  StrPtr* Lookup(const StrPtr& name) override;
  void Store(const StrPtr& name, const StrPtr& value) override;
  bool PairAt(int index, StrPtr& name, StrPtr& value) override;
  void ReportMissing(const StrPtr& name, Error* e) override;

  // Stores each argument under the empty name, stopping after the first
  // one that fails to translate; true when it stopped early.
  bool SetArgs(int argc, const char* const* argv);

  // The error state (CharSetCvt::kNoError, kInvalid, kPartial) of the
  // converter used by the latest operation.
  int LastError() const { return lastError_; }
  StrDict* Inner() const { return inner_; }
  CharSetCvt* ToOuter() const { return toOuter_.get(); }
  CharSetCvt* ToInner() const { return toInner_.get(); }

  // Whether a variable's value is a secret whose bytes are never shown.
  static bool IsSecretName(const StrPtr& name);

 private:
  // Clears the converters' errors and the Error before an operation.
  void Begin();
  // Records the converter's error and reports a failure under the name.
  void Check(const CharSetCvt& cvt, const StrPtr& name);

  StrDict* inner_;
  std::unique_ptr<CharSetCvt> toOuter_;
  std::unique_ptr<CharSetCvt> toInner_;
  int lastError_ = CharSetCvt::kNoError;
  Error* error_;
  StrBuf lastFailed_;  // the latest name or value that failed to convert
};

class TransDictQues : public StrBufDict {
 public:
  // Neither inner nor converter (UTF-8 to the caller's set) is owned.
  TransDictQues(StrDict* inner, CharSetCvt* converter)
      : inner_(inner), converter_(converter) {}

  StrPtr* Lookup(const StrPtr& name) override;
  bool PairAt(int index, StrPtr& name, StrPtr& value) override;

 private:
  StrDict* inner_;
  CharSetCvt* converter_;
};

}  // namespace q9

#endif  // CHARSET_TRANSDICT_H
