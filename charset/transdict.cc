/*
 * TransDict puts a converting layer over an inner dictionary. Values read are converted with
 * toOuter_, while names and stored values use its reverse, toInner_. Results are cached in the
 * StrBufDict base, so the pointers returned stay valid. Each call clears converter and error state
 * in Begin, keeps any text that failed in lastFailed_, and ends in Check, which reports the
 * conversion error under the variable's name. TransDictQues converts inner values with replacement
 * and caches them the same way.
 */
#include "charset/transdict.h"

#include <cstring>

#include "support/error.h"
#include "support/msgsupp.h"
#include "support/strtools.h"

namespace q9 {

namespace {

// Converts a text into the converter's own buffer; false on failure.
bool ConvertText(CharSetCvt& cvt, const StrPtr& text, StrPtr& out) {
  int length = 0;
  // out refers to the converter's own buffer, not to a copy.
  const char* converted =
      cvt.ConvertToOwnBuffer(text.Text(), text.Length(), &length);
  if (converted == nullptr) return false;
  out.Set(converted, length);
  return true;
}

}  // namespace

TransDict::TransDict(StrDict* inner, std::unique_ptr<CharSetCvt> toOuter,
                     Error* error)
    : inner_(inner),
      toOuter_(std::move(toOuter)),
      toInner_(toOuter_->MakeReverse()),
      error_(error) {}

TransDict::~TransDict() = default;

bool TransDict::IsSecretName(const StrPtr& name) {
  static const char* const kSecretParts[] = {"passw", "ticket", "token"};
  StrBuf folded;
  for (int i = 0; i < name.Length(); ++i)
    folded.Extend(StrPtr::FoldByte(name[i]));
  for (const char* part : kSecretParts) {
    if (std::strstr(folded.Text(), part)) return true;
  }
  // Besides the substring parts, only the exact folded name "pass" counts as secret.
  return folded == "pass";
}

void TransDict::Begin() {
  toOuter_->ClearError();
  toInner_->ClearError();
  if (error_) error_->Clear();
}

void TransDict::Check(const CharSetCvt& cvt, const StrPtr& name) {
  lastError_ = cvt.GetError();
  if (lastError_ != CharSetCvt::kNoError && error_) ReportMissing(name, error_);
}

void TransDict::Store(const StrPtr& name, const StrPtr& value) {
  Begin();
  StrPtr converted;
  if (ConvertText(*toInner_, value, converted)) {
    inner_->Store(name, converted);
    // Caches the unconverted value so that a later Lookup of this name returns it without
    // converting back.
    StrBufDict::Store(name, value);
  } else {
    lastFailed_.Set(value);
  }
  Check(*toInner_, name);
}

StrPtr* TransDict::Lookup(const StrPtr& name) {
  // A cached name returns before Begin, leaving converters and errors untouched.
  if (StrPtr* cached = StrBufDict::Lookup(name)) return cached;
  Begin();
  StrPtr innerName;
  if (!ConvertText(*toInner_, name, innerName)) {
    lastFailed_.Set(name);
    Check(*toInner_, name);
    // Null means either absent or failed; lastError_ tells the two apart for ReportMissing.
    return nullptr;
  }
  StrPtr* result = nullptr;
  if (StrPtr* value = inner_->Lookup(innerName)) {
    StrPtr converted;
    if (ConvertText(*toOuter_, *value, converted)) {
      StrBufDict::Store(name, converted);
      result = StrBufDict::Lookup(name);
    } else {
      lastFailed_.Set(*value);
    }
  }
  Check(*toOuter_, name);
  return result;
}

bool TransDict::PairAt(int index, StrPtr& name, StrPtr& value) {
  Begin();
  StrPtr innerName, innerValue;
  if (!inner_->PairAt(index, innerName, innerValue)) return false;
  StrBuf nameUsed;
  StrPtr converted;
  if (ConvertText(*toOuter_, innerName, converted)) {
    nameUsed.Set(converted);
  } else {
    lastFailed_.Set(innerName);
    // An untranslatable name is replaced by an indexed "variable" name so the pair can still be
    // listed.
    nameUsed.Set(IndexedName(StrPtr("variable"), index));
    Check(*toOuter_, nameUsed);
  }
  if (ConvertText(*toOuter_, innerValue, converted)) {
    StrBufDict::Store(nameUsed, converted);
  } else {
    StrBufDict::Store(nameUsed, StrPtr("untranslatable"));
    lastFailed_.Set(innerValue);
    Check(*toOuter_, nameUsed);
  }
  // Returns the cache's last pair, so name and value point into cached storage.
  return StrBufDict::PairAt(Count() - 1, name, value);
}

void TransDict::ReportMissing(const StrPtr& name, Error* e) {
  if (lastError_ == CharSetCvt::kNoError) {
    StrBufDict::ReportMissing(name, e);
    return;
  }
  if (e == nullptr) return;
  StrBuf hex;
  // The hex of the failing bytes is left out for secret-looking names, keeping passwords and
  // tokens out of error text.
  if (!IsSecretName(name)) StrTools::HexEncode(lastFailed_, hex);
  e->Set(MsgSupp::NoTrans) << name << hex;
}

bool TransDict::SetArgs(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) {
    Store(EmptyStrPtr, StrPtr(argv[i]));
    // Stops at the first argument after which error_ reports failure and returns true; the
    // remaining arguments are not stored.
    if (error_ && error_->Failed()) return true;
  }
  return false;
}

StrPtr* TransDictQues::Lookup(const StrPtr& name) {
  // The name is looked up unconverted; only values are converted.
  StrPtr* value = inner_->Lookup(name);
  if (value == nullptr) return nullptr;
  int length = 0;
  const char* converted =
      converter_->ConvertReplacing(value->Text(), value->Length(), &length);
  if (converted == nullptr) return nullptr;
  // One cached pair per name, refreshed on every lookup.
  StrBufPair* pair = FindOrAdd(name);
  pair->value.Set(converted, length);
  return &pair->value;
}

bool TransDictQues::PairAt(int index, StrPtr& name, StrPtr& value) {
  StrPtr innerName, innerValue;
  if (!inner_->PairAt(index, innerName, innerValue)) return false;
  int length = 0;
  const char* converted = converter_->ConvertToOwnBuffer(
      innerValue.Text(), innerValue.Length(), &length);
  // A failed conversion reads the same as an index past the end.
  if (converted == nullptr) return false;
  StrBufDict::Store(innerName, StrPtr(converted, length));
  return StrBufDict::PairAt(Count() - 1, name, value);
}

}  // namespace q9
