// Spec forms: field definitions and form text.
//
// A form (a client workspace, for instance) travels in two shapes. The
// server describes its fields with a definition string, a run of field
// definitions each ended by ";;":
//
//   Client;code:301;rq;ro;fmt:L;len:32;;Root;code:302;type:line;rq;;
//
// and the form itself is text of "Tag:<tab>value" lines, indented
// continuation lines for lists and text blocks, and "#" comments:
//
//   Client:	ws1
//
//   View:
//   	//depot/... //ws1/...
//
// Spec holds the decoded field definitions. It never stores values: Format
// reads them from a SpecData and Parse writes them into one (specdata.h).
//
//   Error e;
//   Spec spec(specdef, "", &e);
//   SpecDataTable values(&dict);
//   StrBuf form;
//   spec.Format(&values, &form);
#ifndef TEXT_SPEC_H
#define TEXT_SPEC_H

#include <cstdint>
#include <memory>
#include <vector>

#include "support/strbuf.h"

namespace q9 {

class Error;
class SpecData;
class StrDict;

// The kind of value a field holds. Lists are SpecWlist and SpecLlist;
// SpecText and SpecBulk are indented text blocks.
enum SpecType {
  SpecWord,
  SpecWlist,
  SpecSelect,
  SpecLine,
  SpecLlist,
  SpecDate,
  SpecText,
  SpecBulk,
};

enum SpecOpt {
  SpecOptOptional,
  SpecOptDefault,
  SpecOptRequired,
  SpecOptOnce,
  SpecOptAlways,
  SpecOptKey,
  SpecOptEmpty,
};

enum SpecOpen {
  SpecOpenNone,
  SpecOpenIsolate,
  SpecOpenPropagate,
};

enum SpecFmt {
  SpecFmtNormal,
  SpecFmtL,
  SpecFmtR,
  SpecFmtI,
  SpecFmtC,
};

// One field of a form: its tag and every attribute of its definition.
class SpecField {
 public:
  SpecField(const StrPtr& tag, int position);

  // Reads one field definition ("Tag;key:value;flag;;") from the front of
  // `cursor` and moves the cursor past it. Stops at the first failure
  // ("Unknown type ..." or "Unknown option ...").
  void Decode(StrPtr* cursor, Error* e);
  // Appends this field's definition in canonical order; `index` is the
  // field's place in its Spec (a code equal to it is left out).
  void Encode(StrBuf* out, int index) const;

  // Non-zero when the other field differs in identity (tag and code, or
  // fixed text for a field without a code) or in type, opt, words, values
  // or open.
  int Differs(const SpecField* other) const;
  // 1 unless this is a select with values and `value` matches none of
  // them (letter case ignored); on a match `value` takes the list's
  // spelling.
  int CheckSelect(StrBuf* value) const;
  // The preset; for a select the "key/value,default" list is searched for
  // `name`'s value, or for the plain default when name is null. The view
  // lives until the next call.
  StrPtr GetPreset(const char* name = nullptr);

  bool IsList() const { return type == SpecWlist || type == SpecLlist; }
  bool IsBlock() const { return type == SpecText || type == SpecBulk; }

  const char* TypeName() const;
  const char* OptName() const;
  const char* FmtName() const;
  const char* OpenName() const;

  // Definition attributes.
  int type = SpecWord;
  StrBuf tag;
  StrBuf fixed;   // "fixed"
  StrBuf preset;  // "pre"
  StrBuf values;  // "val": a select's choices separated by "/"
  int code = 0;
  uint8_t words = 1;      // words of a word-type value
  int16_t maxLength = 0;  // "len"; 0 = none
  int opt = SpecOptOptional;
  int open = SpecOpenNone;
  uint8_t maxWords = 0;  // 0 = exactly `words`
  int fmt = SpecFmtNormal;
  int seq = 0;
  // Index of the field in its Spec when it was added.
  int position = 0;

 private:
  void DecodeItem(const StrPtr& key, const StrPtr& value, int* flags, Error* e);

  StrBuf scratch;  // result of GetPreset
};

// Splits form text into tokens. Each NextToken call runs a small state
// machine from where the previous call stopped until it has a token.
// Values are trimmed, quoted values (quotes kept) may span lines, indented
// lines continue a field's values, and in block mode a field's indented
// lines are gathered into one value with one leading blank or tab removed
// from each.
class SpecLexer {
 public:
  enum Token {
    TokenEnd = 0,          // end of text, or a failure (set in the Error)
    TokenTag = 1,          // "Tag" of "Tag:"
    TokenValue = 2,        // a value; in block mode the whole block
    TokenLineComment = 3,  // "##..." on a value's line
    TokenComment = 4,      // "##..." on a line of its own
    TokenDone = 5,         // the field's values are over (normal mode)
  };

  // The text must stay alive and unchanged while the lexer is used.
  explicit SpecLexer(const char* text);

  int NextToken(bool block, StrBuf* token, Error* e);
  // The line the lexer is on, counting from 1.
  int Line() const { return line; }

 private:
  enum State {
    Start,
    Tag,
    TagValue,
    Value,
    Look,
    Indent,
    Quote,
    Quote2,
    BlockTagValue,
    BlockValue,
    BlockLook,
    BlockIndent,
    StateCount,
  };
  enum CharClass { Blank, Newline, Colon, Hash, QuoteMark, Other, End };
  enum Action {
    Advance,
    AdvanceBlank,
    SaveStart,
    SaveStartAfterAdvance,
    SaveEol,
    ReturnTag,
    ReturnValue,
    DoneValues,
    AddNewline,
    AppendLine,
    AppendLastLine,
    Comment,
    SyntaxError,
    NoEndQuote,
    EndOfText,
  };
  struct Cell {
    State next;
    Action action;
  };
  static const Cell table[StateCount][End + 1];

  CharClass Classify() const;
  void MoveOn();
  // Runs one action; a token number when it ends the call, else -1.
  int Run(Action action, bool block, StrBuf* token, Error* e);
  int ScanComment(StrBuf* token);
  void AppendBlockLine(bool addNewline);

  const char* at;        // current character
  const char* start;     // token start
  const char* end;       // token end
  const char* savedEol;  // end of a quoted value's first line
  State state = Start;
  int line = 1;
  int newlinesSeen = 0;   // during the current call
  int pendingBlanks = 0;  // blank lines not yet added to a block
  StrBuf block;           // the block value being gathered
};

class Spec {
 public:
  Spec();
  // Views `comment` (printed before the fields) and decodes `definition`.
  Spec(const char* definition, const char* comment, Error* e);
  ~Spec();

  Spec(const Spec&) = delete;
  Spec& operator=(const Spec&) = delete;

  // Adds the fields of a definition string; stops at the first failure.
  void Decode(const StrPtr* definition, Error* e);
  // out = the definition string of every field.
  void Encode(StrBuf* out) const;

  // A new last field: words 1, code and position its index, the rest 0.
  SpecField* AddField(const StrPtr& tag);
  // A copy of `from`'s definition, inserted at `position` when that names
  // an existing field (which moves up one), else appended.
  SpecField* AddCopy(const SpecField* from, int position);

  int Count() const { return static_cast<int>(fields.size()); }
  // Field i, or null.
  SpecField* Field(int i) const;

  // The first field whose tag equals `tag` with letter case ignored; else
  // "Unknown field name '%field%'." (when e is given) and null.
  SpecField* Find(const StrPtr& tag, Error* e) const;
  // The first field with `code`, or, with a non-empty name, the first whose
  // code (when not 0) or fixed text matches; else "Can't find numbered
  // field in spec." and null.
  SpecField* FindByCode(int code, Error* e, const StrPtr* name) const;

  // out = "Tag:code;" for every field, then ";" when there is any.
  void CodeList(StrBuf* out) const;
  // Stores every field's code under its tag (skipping code 0 if asked).
  void CodesToDict(StrDict* dict, int skipZero) const;
  // Copies a form's values into a dictionary: list values under the tag
  // followed by the index, other values under the tag.
  void CopyToDict(SpecData* data, StrDict* dict) const;

  // out = the comment and the form text of data's values.
  void Format(SpecData* data, StrBuf* out) const;
  // Reads form text into data; stops at the first failure and adds the
  // line it happened on. With validate, select values must be among the
  // choices and required fields present.
  void Parse(const char* text, SpecData* data, Error* e, int validate) const;

  // Debug listing when the "spec" level is above 4.
  void Dump(const char* title) const;

  void SetComment(const StrPtr& text) { comment = text; }
  const StrPtr& Comment() const { return comment; }

 private:
  struct FormReader;  // the parser behind Parse
  friend struct FormReader;

  int FindIndex(const StrPtr& tag) const;
  void FormatField(SpecData* data, SpecField* field, StrBuf* out) const;

  StrPtr comment;
  std::vector<std::unique_ptr<SpecField>> fields;
  StrBuf definition;  // copy of the text being decoded
};

}  // namespace q9

#endif  // TEXT_SPEC_H
