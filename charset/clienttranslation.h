// The character-set translation of one client connection.
//
// When a character set is in force, two translating views sit between the
// client's callers and its connection: one for ordinary variables and one
// for file names, each a TransDict over the client's own dictionary (shared
// when both use the same set). A pair of dialogue converters serves edited
// texts. Without translation both views are the client dictionary itself.
//
// The client keeps its own record of the sets in force (unicode, content
// and output sets, DefaultFileCharSet); this class owns the views and
// converters and decides the defaults.
#ifndef CHARSET_CLIENTTRANSLATION_H
#define CHARSET_CLIENTTRANSLATION_H

#include <memory>

#include "charset/charsetcvt.h"
#include "charset/transdict.h"

namespace q9 {

class Error;
class StrDict;

class ClientTranslation {
 public:
  // In an argument: the same as the set this one defaults to.
  static const CharSetId kSameAsDefault = -2;

  // The four sets of a translation.
  struct Sets {
    CharSetId output;   // variables
    CharSetId content;  // file contents
    CharSetId names;    // file names
    CharSetId dialog;   // edited texts

    // True when every set is 0: no translation at all.
    bool IsNone() const {
      return output == 0 && content == 0 && names == 0 && dialog == 0;
    }
  };

  // Resolves kSameAsDefault: dialogue and content follow the output set,
  // file names follow the content set (not the output set).
  static Sets WithDefaults(CharSetId output, CharSetId content, CharSetId names,
                           CharSetId dialog);

  // The "charset" variable of the message being handled, as a number, when
  // present; else the client's content set.
  static CharSetId FileContentCharset(StrDict& message,
                                      CharSetId contentCharset);

  // client: the dictionary the views translate for, not owned; error: where
  // the views report conversion failures, not owned.
  ClientTranslation(StrDict* client, Error* error)
      : client_(client), error_(error) {}
  ClientTranslation(const ClientTranslation&) = delete;
  ClientTranslation& operator=(const ClientTranslation&) = delete;
  ~ClientTranslation();

  // Replaces the views and dialogue converters with those for the sets. A
  // pair without a converter leaves that kind untranslated, without error.
  void MakeViews(const Sets& sets);
  // Deletes the views and converters; both views become the client.
  void Drop();

  bool IsTranslating() const { return vars_ || names_; }
  StrDict* VarsView() const;
  StrDict* FileNamesView() const;
  // The variables' translating view, or null when variables are not
  // translated (the client then converts nothing).
  TransDict* VarsTranslator() const { return vars_.get(); }
  CharSetCvt* DialogFromUtf8() const { return dialogFromUtf8_.get(); }
  CharSetCvt* DialogToUtf8() const { return dialogToUtf8_.get(); }

 private:
  StrDict* client_;
  Error* error_;
  std::unique_ptr<TransDict> vars_;   // null: variables untranslated
  std::unique_ptr<TransDict> names_;  // null: names share vars_ or none
  bool namesShareVars_ = false;
  std::unique_ptr<CharSetCvt> dialogFromUtf8_;
  std::unique_ptr<CharSetCvt> dialogToUtf8_;
};

}  // namespace q9

#endif  // CHARSET_CLIENTTRANSLATION_H
