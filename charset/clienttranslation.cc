#include "charset/clienttranslation.h"

#include "support/strdict.h"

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

void ClientTranslation::MakeViews(const Sets& sets) {
  Drop();
  const CharSetId utf8 = CharSetApi::kUtf8;
  if (sets.output != 0) {
    if (std::unique_ptr<CharSetCvt> cvt =
            CharSetCvt::MakeConverter(utf8, sets.output)) {
      vars_ = std::make_unique<TransDict>(client_, std::move(cvt), error_);
      namesShareVars_ = sets.names == sets.output;
    }
  }
  if (sets.names != 0 && sets.names != sets.output && !namesShareVars_) {
    if (std::unique_ptr<CharSetCvt> cvt =
            CharSetCvt::MakeConverter(utf8, sets.names)) {
      names_ = std::make_unique<TransDict>(client_, std::move(cvt), error_);
    }
  }
  if (sets.dialog != 0) {
    dialogFromUtf8_ = CharSetCvt::MakeConverter(utf8, sets.dialog);
    if (dialogFromUtf8_) dialogToUtf8_ = dialogFromUtf8_->MakeReverse();
  }
}
