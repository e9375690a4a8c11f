#include "charset/clienttranslation.h"

#include "charset/charsetapi.h"
#include "charset/charsetcvt.h"
#include "charset/transdict.h"
#include "support/strdict.h"

namespace q9 {

ClientTranslation::Sets ClientTranslation::WithDefaults(CharSetId output,
                                                        CharSetId content,
                                                        CharSetId names,
                                                        CharSetId dialog) {
  Sets sets{output, content, names, dialog};
  if (sets.dialog == kSameAsDefault) sets.dialog = sets.output;
  if (sets.content == kSameAsDefault) sets.content = sets.output;
  if (sets.names == kSameAsDefault) sets.names = sets.content;
  return sets;
}

CharSetId ClientTranslation::FileContentCharset(StrDict& message,
                                                CharSetId contentCharset) {
  if (StrPtr* charset = message.GetValue("charset")) return charset->Atoi();
  return contentCharset;
}

ClientTranslation::~ClientTranslation() = default;

StrDict* ClientTranslation::VarsView() const {
  return vars_ ? vars_.get() : client_;
}

StrDict* ClientTranslation::FileNamesView() const {
  if (names_) return names_.get();
  return namesShareVars_ ? vars_.get() : client_;
}

void ClientTranslation::Drop() {
  names_.reset();
  vars_.reset();
  namesShareVars_ = false;
  dialogFromUtf8_.reset();
  dialogToUtf8_.reset();
}

namespace {

// A translating view for variables or file names, or null. Names and
// protocol values are ASCII, looked up and passed as NUL-terminated texts,
// so only sets whose code unit is one byte can carry them; a wider set
// (UTF-16, UTF-32) leaves variables and names untranslated and serves file
// contents and edited texts only.
std::unique_ptr<TransDict> MakeView(StrDict* client, CharSetId set,
                                    Error* error) {
  if (CharSetApi::CodeUnitWidth(set) != 1) return nullptr;
  std::unique_ptr<CharSetCvt> cvt =
      CharSetCvt::MakeConverter(CharSetApi::kUtf8, set);
  if (!cvt) return nullptr;
  return std::make_unique<TransDict>(client, std::move(cvt), error);
}

}  // namespace

void ClientTranslation::MakeViews(const Sets& sets) {
  Drop();
  if (sets.output != 0) {
    vars_ = MakeView(client_, sets.output, error_);
    namesShareVars_ = vars_ && sets.names == sets.output;
  }
  if (sets.names != 0 && sets.names != sets.output)
    names_ = MakeView(client_, sets.names, error_);
  if (sets.dialog != 0) {
    dialogFromUtf8_ = CharSetCvt::MakeConverter(CharSetApi::kUtf8, sets.dialog);
    if (dialogFromUtf8_) dialogToUtf8_ = dialogFromUtf8_->MakeReverse();
  }
}

}  // namespace q9
