/*
 * Reads a definition string of ";;"-ended field definitions into SpecField objects owned by Spec,
 * and writes them back out in canonical order. Form text goes the other way through two paths.
 * Format asks a SpecData for each field's values and writes "Tag:" lines. Parse builds a
 * FormReader that pulls tokens from a table-driven SpecLexer and stores each value into the
 * SpecData under a per-field running index. The lexer keeps its state and position between
 * NextToken calls, so a field's tokens must be read in order, with block mode chosen per field by
 * the caller.
 */
#include "text/spec.h"

#include <cstring>
#include <utility>

#include "support/configurables.h"
#include "support/error.h"
#include "support/msgdb.h"
#include "support/msgdm2.h"
#include "support/strdict.h"
#include "support/strtools.h"
#include "text/specdata.h"

namespace q9 {

// Name tables, searched in order and ended by a null entry.
static const char* const typeNames[] = {"word", "wlist", "select",
                                        "line", "llist", "date",
                                        "text", "bulk",  nullptr};
// The order of each table matches its enum in spec.h (optional=0 … empty=6, none=0 …), so the
// index LookupName returns is the enum value stored in the field.
static const char* const optNames[] = {"optional", "default", "required",
                                       "once",     "always",  "key",
                                       "empty",    nullptr};
static const char* const openNames[] = {"none", "isolate", "propagate",
                                        nullptr};
static const char* const fmtNames[] = {"normal", "L", "R", "I", "C", nullptr};

// Index of `name` in a name table, or -1.
static int LookupName(const char* const* table, const StrPtr& name) {
  for (int i = 0; table[i]; ++i)
    if (name == table[i]) return i;
  return -1;
}

// The table's name for `value`, or "" for a value outside the table.
static const char* NameOf(const char* const* table, int value) {
  // Walks the table instead of indexing it, so a negative or too-large value gives "" rather than
  // reading past the null entry.
  for (int i = 0; table[i]; ++i)
    if (i == value) return table[i];
  return "";
}

// The value is a view into the middle of the definition, e.g. "32" inside "len:32;;", so it is
// copied to end it before conversion; callers then narrow it, so "words:300" stores 44 in the
// uint8_t.
static int DecimalOf(const StrPtr& text) {
  StrBuf copy(text);
  return static_cast<int>(StrPtr::ToInt64(copy.Text()));
}

// The part of [from, to) before the first `c`; *next is set past that `c`,
// or to `to` when there is none.
static StrPtr CutAt(const char* from, const char* to, char c,
                    const char** next) {
  // Example: for "code:301;rq" with c=';', the result is "code:301" and *next points at 'r'; with
  // no ';' the result is the whole range and *next is `to`.
  const void* hit = std::memchr(from, c, to - from);
  const char* stop = hit ? static_cast<const char*>(hit) : to;
  *next = hit ? stop + 1 : to;
  return StrPtr(from, static_cast<int>(stop - from));
}

static bool Contains(const StrPtr& text, const char* bytes) {
  int n = static_cast<int>(std::strlen(bytes));
  for (int i = 0; i + n <= text.Length(); ++i)
    if (std::memcmp(text.Text() + i, bytes, n) == 0) return true;
  return false;
}

static bool FoldEqual(const StrPtr& a, const StrPtr& b) {
  return a.Length() == b.Length() &&
         StrPtr::FoldCompareN(a.Text(), b.Text(), a.Length()) == 0;
}

// SpecField

// Flags of a field definition.
enum { FlagRequired = 1, FlagReadOnly = 2, FlagMayBeEmpty = 4 };

// The code starts equal to the position, so Encode leaves it out until a "code:" item or a move
// changes either one.
SpecField::SpecField(const StrPtr& tag, int position)
    : tag(tag), code(position), position(position) {}

// Example: "Client;code:301;rq;ro;;Root;…" gives tag "Client", applies code:301, rq and ro, stops
// at the empty item, and leaves the cursor at "Root". Text with no ';' at all becomes the tag
// alone and empties the cursor.
void SpecField::Decode(StrPtr* cursor, Error* e) {
  const char* end = cursor->End();
  const char* next;
  tag.Set(CutAt(cursor->Text(), end, ';', &next));
  int flags = 0;
  // Items up to the empty one of ";;" (or the end of the text).
  while (next < end && !e->Failed()) {
    const char* itemEnd;
    StrPtr item = CutAt(next, end, ';', &itemEnd);
    next = itemEnd;
    // The empty item between the two ';' of ";;" ends the field; `next` already points past the
    // second ';'.
    if (item.IsEmpty()) break;
    const char* valueStart;
    // An item without ':' such as "rq" gets an empty value, because CutAt sets valueStart to the
    // item's end.
    StrPtr key = CutAt(item.Text(), item.End(), ':', &valueStart);
    StrPtr value(valueStart, static_cast<int>(item.End() - valueStart));
    DecodeItem(key, value, &flags, e);
  }
  cursor->Set(next, static_cast<int>(end - next));

  // Flags are applied after all items, so their order against "opt:" does not matter. "z" always
  // wins. rq/ro change the opt only when it is still optional, or when it is required and ro is
  // present, so "opt:once;ro" stays once. This is the inverse of Encode's flag output: key encodes
  // as ";rq;ro" and decodes back to key.
  if (flags & FlagMayBeEmpty) {
    opt = SpecOptEmpty;
  } else if (opt == SpecOptOptional) {
    if ((flags & FlagRequired) && (flags & FlagReadOnly))
      opt = SpecOptKey;
    else if (flags & FlagRequired)
      opt = SpecOptRequired;
    else if (flags & FlagReadOnly)
      opt = SpecOptAlways;
  } else if (opt == SpecOptRequired && (flags & FlagReadOnly)) {
    opt = SpecOptKey;
  }
}

// Keys not listed here are ignored without error, so a definition with unknown items still
// decodes.
void SpecField::DecodeItem(const StrPtr& key, const StrPtr& value, int* flags,
                           Error* e) {
  if (key == "words") {
    words = static_cast<uint8_t>(DecimalOf(value));
  } else if (key == "maxwords") {
    maxWords = static_cast<uint8_t>(DecimalOf(value));
  } else if (key == "code") {
    code = DecimalOf(value);
  } else if (key == "len") {
    maxLength = static_cast<int16_t>(DecimalOf(value));
  } else if (key == "seq") {
    seq = DecimalOf(value);
  } else if (key == "type") {
    // An unknown type falls back to word and sets the error, which ends Decode's item loop and
    // Spec::Decode's field loop.
    type = LookupName(typeNames, value);
    if (type < 0) {
      type = SpecWord;
      e->Set(MsgDb::UnknownFieldType) << value << tag;
    }
  } else if (key == "opt" || key == "open") {
    bool isOpt = key == "opt";
    int found = LookupName(isOpt ? optNames : openNames, value);
    if (found < 0)
      e->Set(MsgDb::UnknownFieldOption) << value << tag;
    else
      (isOpt ? opt : open) = found;
  } else if (key == "fmt") {
    // Unlike type and opt, an unknown fmt is not an error; it silently becomes normal.
    fmt = LookupName(fmtNames, value);
    if (fmt < 0) fmt = SpecFmtNormal;
  } else if (key == "pre") {
    preset.Set(value);
  } else if (key == "val") {
    values.Set(value);
  } else if (key == "fixed") {
    fixed.Set(value);
  } else if (key == "rq") {
    *flags |= FlagRequired;
  } else if (key == "ro") {
    *flags |= FlagReadOnly;
  } else if (key == "z") {
    *flags |= FlagMayBeEmpty;
  }
}

// Every attribute at its default is left out, so AddField's defaults plus this output decode back
// to the same field.
void SpecField::Encode(StrBuf* out, int index) const {
  out->Append(tag);
  if (code != index) *out << ";code:" << code;
  if (type != SpecWord) *out << ";type:" << TypeName();
  // Optional is the default, and key and empty are carried only by the rq/ro/z flags written
  // below.
  if (opt != SpecOptOptional && opt != SpecOptKey && opt != SpecOptEmpty)
    *out << ";opt:" << OptName();
  if (fmt != SpecFmtNormal) *out << ";fmt:" << FmtName();
  if (open != SpecOpenNone) *out << ";open:" << OpenName();
  // words and maxWords are written only for word, wlist and select fields; for other types they
  // are dropped even when set.
  if (type == SpecWord || type == SpecWlist || type == SpecSelect) {
    if (words != 1) *out << ";words:" << static_cast<int>(words);
    if (maxWords != 0) *out << ";maxwords:" << static_cast<int>(maxWords);
  }
  if (opt == SpecOptRequired || opt == SpecOptKey || opt == SpecOptEmpty)
    *out << ";rq";
  if (opt == SpecOptOnce || opt == SpecOptAlways || opt == SpecOptKey)
    *out << ";ro";
  if (opt == SpecOptEmpty) *out << ";z";
  if (seq != 0) *out << ";seq:" << seq;
  if (maxLength != 0) *out << ";len:" << static_cast<int>(maxLength);
  if (!preset.IsEmpty()) *out << ";pre:" << preset;
  if (!values.IsEmpty()) *out << ";val:" << values;
  if (!fixed.IsEmpty()) *out << ";fixed:" << fixed;
  *out << ";;";
}

// A field with code 0 is identified by its fixed text; otherwise by tag and code. Only this
// field's code picks the rule.
int SpecField::Differs(const SpecField* other) const {
  if (code != 0) {
    if (tag != other->tag || code != other->code) return 1;
  } else if (fixed != other->fixed) {
    return 1;
  }
  return type != other->type || opt != other->opt || words != other->words ||
         values != other->values || open != other->open;
}

// Example: values "local/unix/win" and value "UNIX" match "unix", so value becomes "unix" and 1 is
// returned; "mac" returns 0.
int SpecField::CheckSelect(StrBuf* value) const {
  if (type != SpecSelect || values.IsEmpty()) return 1;
  const char* next = values.Text();
  while (next < values.End()) {
    StrPtr choice = CutAt(next, values.End(), '/', &next);
    if (FoldEqual(choice, *value)) {
      value->Set(choice);
      return 1;
    }
  }
  return 0;
}

// For a non-select field a non-null name always yields an empty view. Example for a select with
// preset "win/crlf,local": name "win" gives "crlf", a null name gives "local".
StrPtr SpecField::GetPreset(const char* name) {
  scratch.Clear();
  if (type != SpecSelect) {
    if (!name) scratch.Set(preset);
    return StrPtr(scratch.Text(), scratch.Length());
  }
  // Items "key/value" or a plain default, separated by ",".
  const char* next = preset.Text();
  while (next < preset.End()) {
    StrPtr item = CutAt(next, preset.End(), ',', &next);
    const char* slash =
        static_cast<const char*>(std::memchr(item.Text(), '/', item.Length()));
    // A keyed item is matched only against a name, and a plain item only when there is no name;
    // the first hit ends the search.
    if (name && slash &&
        StrPtr(item.Text(), static_cast<int>(slash - item.Text())) == name) {
      scratch.Set(slash + 1, static_cast<int>(item.End() - slash - 1));
      break;
    }
    if (!name && !slash) {
      scratch.Set(item);
      break;
    }
  }
  return StrPtr(scratch.Text(), scratch.Length());
}

// Each returns "" for a value outside its table instead of failing.
const char* SpecField::TypeName() const { return NameOf(typeNames, type); }
const char* SpecField::OptName() const { return NameOf(optNames, opt); }
const char* SpecField::FmtName() const { return NameOf(fmtNames, fmt); }
const char* SpecField::OpenName() const { return NameOf(openNames, open); }

// SpecLexer

// Rows are states, columns the classes of the current character: blank,
// newline, ":", "#", quote, other, end of text. Each cell is the next state
// and the action to run.
const SpecLexer::Cell SpecLexer::table[StateCount][End + 1] = {
    // Start
    {{Start, Advance},
     {Start, Advance},
     {Start, SyntaxError},
     {Start, Comment},
     {Tag, SaveStart},
     {Tag, SaveStart},
     {Start, EndOfText}},
    // Tag
    {{Start, SyntaxError},
     {Start, SyntaxError},
     {TagValue, ReturnTag},
     {Start, SyntaxError},
     {Tag, Advance},
     {Tag, Advance},
     {Start, SyntaxError}},
    // TagValue
    {{TagValue, Advance},
     {Look, Advance},
     {Value, SaveStart},
     {TagValue, Comment},
     {Quote, SaveStart},
     {Value, SaveStart},
     {Start, SyntaxError}},
    // Value
    {{Value, AdvanceBlank},
     {Look, ReturnValue},
     {Value, Advance},
     {Look, ReturnValue},
     {Quote, Advance},
     {Value, Advance},
     {Look, ReturnValue}},
    // Look
    {{Indent, SaveStartAfterAdvance},
     {Look, AddNewline},
     {Start, SyntaxError},
     {Look, Comment},
     {Start, DoneValues},
     {Start, DoneValues},
     {Start, DoneValues}},
    // Indent
    {{Indent, SaveStartAfterAdvance},
     {Look, AddNewline},
     {Value, Advance},
     {Look, Comment},
     {Quote, Advance},
     {Value, Advance},
     {Start, SyntaxError}},
    // Quote
    {{Quote, Advance},
     {Quote2, SaveEol},
     {Quote, Advance},
     {Quote, Advance},
     {Value, Advance},
     {Quote, Advance},
     {Quote2, SaveEol}},
    // Quote2
    {{Quote2, Advance},
     {Quote2, Advance},
     {Quote2, Advance},
     {Quote2, Advance},
     {Value, Advance},
     {Quote2, Advance},
     {Quote, NoEndQuote}},
    // BlockTagValue
    {{BlockTagValue, Advance},
     {BlockLook, Advance},
     {BlockValue, SaveStart},
     {BlockValue, SaveStart},
     {BlockValue, SaveStart},
     {BlockValue, SaveStart},
     {Start, SyntaxError}},
    // BlockValue
    {{BlockValue, Advance},
     {BlockLook, AppendLine},
     {BlockValue, Advance},
     {BlockValue, Advance},
     {BlockValue, Advance},
     {BlockValue, Advance},
     {BlockLook, AppendLastLine}},
    // BlockLook
    {{BlockIndent, SaveStartAfterAdvance},
     {BlockLook, AddNewline},
     {Start, SyntaxError},
     {BlockLook, Comment},
     {Start, DoneValues},
     {Start, DoneValues},
     {Start, DoneValues}},
    // BlockIndent
    {{BlockIndent, Advance},
     {BlockLook, AddNewline},
     {BlockValue, Advance},
     {BlockValue, Advance},
     {BlockValue, Advance},
     {BlockValue, Advance},
     {Start, SyntaxError}},
};

// A null text is lexed as empty, so the first call returns TokenEnd.
SpecLexer::SpecLexer(const char* text)
    : at(text ? text : ""), start(at), end(at), savedEol(at) {}

// '\r' counts as a blank, so CRLF line ends are trimmed like trailing blanks.
SpecLexer::CharClass SpecLexer::Classify() const {
  switch (*at) {
    case ' ':
    case '\t':
    case '\r':
      return Blank;
    case '\n':
      return Newline;
    case ':':
      return Colon;
    case '#':
      return Hash;
    case '"':
      return QuoteMark;
    case 0:
      return End;
    default:
      return Other;
  }
}

// Never steps past the terminating 0, so actions that run at the end of text leave the position
// there; `line` counts each newline passed.
void SpecLexer::MoveOn() {
  if (!*at) return;
  if (*at == '\n') ++line;
  ++at;
}

// Sets a token from [from, to); an inverted range gives an empty token.
static void SetToken(StrBuf* token, const char* from, const char* to) {
  if (to < from) to = from;
  token->Set(from, static_cast<int>(to - from));
}

// Only `state` and the pointers carry over between calls; `token` and `newlinesSeen` restart on
// every call.
int SpecLexer::NextToken(bool blockMode, StrBuf* token, Error* e) {
  newlinesSeen = 0;
  token->Clear();
  for (;;) {
    State current = state;
    // Block mode is chosen by the caller per field, so only the row right after "Tag:" is swapped;
    // the later block states are reached from there.
    if (blockMode && current == TagValue) current = BlockTagValue;
    // A comment on the tag's own line counts as one on a line of its own.
    if (current == TagValue) ++newlinesSeen;
    const Cell& cell = table[current][Classify()];
    state = cell.next;
    // Actions are run until one returns a token number (0 or above); -1 means keep scanning.
    int result = Run(cell.action, blockMode, token, e);
    if (result >= 0) return result;
  }
}

int SpecLexer::Run(Action action, bool blockMode, StrBuf* token, Error* e) {
  switch (action) {
    case Advance:
      MoveOn();
      end = at;
      return -1;
    // Moves on without moving `end`, so trailing blanks are excluded from the value; an interior
    // blank is included once a later character runs Advance.
    case AdvanceBlank:
      MoveOn();
      return -1;
    case SaveStart:
      start = at;
      MoveOn();
      end = at;
      return -1;
    // Start lands after the indent character. In Indent, blanks run this again, so all leading
    // blanks go; in BlockIndent, blanks only Advance, so just one blank or tab is removed.
    case SaveStartAfterAdvance:
      MoveOn();
      start = end = at;
      return -1;
    // Does not move, so Quote2 sees the same newline next and Advances past it; savedEol is only
    // for the NoEndQuote message.
    case SaveEol:
      savedEol = at;
      return -1;
    case ReturnTag:
      SetToken(token, start, end);
      // Skips the ':' so the next call starts in TagValue just after it.
      MoveOn();
      return TokenTag;
    case ReturnValue:
      SetToken(token, start, end);
      // Does not move: the newline, '#' or end that ended the value is classified again in Look.
      return TokenValue;
    case DoneValues:
      // In normal mode the next tag's first character is not consumed; Start reads it on the
      // following call.
      if (!blockMode) return TokenDone;
      token->Set(block);
      block.Clear();
      pendingBlanks = 0;
      return TokenValue;
    case AddNewline:
      MoveOn();
      ++newlinesSeen;
      // Blank lines in a block are held back and added only before a later text line, so trailing
      // blank lines are dropped.
      if (blockMode) ++pendingBlanks;
      return -1;
    // Moves past the newline first, so the appended range [start, at) includes it; AppendLastLine
    // adds the newline explicitly instead.
    case AppendLine:
      MoveOn();
      AppendBlockLine(false);
      return -1;
    case AppendLastLine:
      AppendBlockLine(true);
      return -1;
    case Comment:
      return ScanComment(token);
    case SyntaxError:
      SetToken(token, start, end);
      e->Set(MsgDb::SyntaxError) << *token;
      return TokenEnd;
    case NoEndQuote:
      SetToken(token, start, savedEol);
      e->Set(MsgDb::NoEndQuote) << *token;
      return TokenEnd;
    case EndOfText:
      return TokenEnd;
  }
  return TokenEnd;
}

// At a "#": skips the comment up to the end of its line. A "##" comment is
// a token: on a value's line when no new line was seen during this call.
int SpecLexer::ScanComment(StrBuf* token) {
  const char* from = at;
  while (*at && *at != '\n') ++at;
  // A single "#" comment is dropped and scanning goes on; `at` stays on the newline so the state
  // machine still sees the line end.
  if (from[1] != '#') return -1;
  SetToken(token, from, at);
  return newlinesSeen ? TokenComment : TokenLineComment;
}

// Example: one blank line between two text lines leaves pendingBlanks at 1, so one extra "\n" goes
// in before the second line.
void SpecLexer::AppendBlockLine(bool addNewline) {
  for (; pendingBlanks > 0; --pendingBlanks) block.Append("\n", 1);
  if (start < at) block.Append(start, static_cast<int>(at - start));
  if (addNewline) block.Append("\n", 1);
}

// Spec

// Reads form text into a SpecData, one field at a time.
struct Spec::FormReader {
  // Both vectors are sized to the field count and indexed by field position.
  FormReader(const Spec& spec, const char* text, SpecData* data, Error* e,
             int validate)
      : spec(spec),
        data(data),
        e(e),
        validate(validate),
        lexer(text),
        nextIndex(spec.Count()),
        present(spec.Count()) {}

  void Read();
  int ReadField(int i);
  bool StoreValue(SpecField* field, int i);
  void CheckRequired();

  const Spec& spec;
  SpecData* data;
  Error* e;
  int validate;
  SpecLexer lexer;
  StrBuf token;
  std::vector<int> nextIndex;  // per field: index of its next value
  std::vector<char> present;   // per field: has a value
};

// Outside a field, "##" comments are skipped. Any token other than a tag, including TokenEnd, ends
// the loop.
void Spec::FormReader::Read() {
  int tok = lexer.NextToken(false, &token, e);
  while (!e->Failed()) {
    if (tok == SpecLexer::TokenLineComment || tok == SpecLexer::TokenComment) {
      tok = lexer.NextToken(false, &token, e);
      continue;
    }
    if (tok != SpecLexer::TokenTag) break;
    int i = spec.FindIndex(token);
    if (i < 0) {
      e->Set(MsgDb::UnknownField) << token;
      break;
    }
    tok = ReadField(i);
    // On TokenDone or a returned block the lexer is back in Start at the next tag, so the next
    // token is fetched; TokenEnd falls through to the break.
    if (tok == SpecLexer::TokenDone || tok == SpecLexer::TokenValue)
      tok = lexer.NextToken(false, &token, e);
  }
  // Any failure, including those from ReadField and StoreValue, adds a message with the lexer's
  // current line.
  if (e->Failed()) {
    e->Set(MsgDb::ErrorAtLine) << lexer.Line();
    return;
  }
  if (validate) CheckRequired();
}

// Reads the tokens of field i; returns the token that ended them.
int Spec::FormReader::ReadField(int i) {
  SpecField* field = spec.Field(i);
  bool block = field->IsBlock();
  for (;;) {
    int tok = lexer.NextToken(block, &token, e);
    if (tok == SpecLexer::TokenLineComment || tok == SpecLexer::TokenComment) {
      // Comments take a slot in the same running index as values, so a list's values and comments
      // stay interleaved in the SpecData.
      data->SetFieldComment(field, nextIndex[i]++, &token,
                            tok == SpecLexer::TokenComment);
      continue;
    }
    if (tok != SpecLexer::TokenValue) {
      // A list field with opt empty counts as present even with no values, so a bare "Tag:"
      // satisfies CheckRequired.
      if (field->IsList() && field->opt == SpecOptEmpty) present[i] = 1;
      return tok;
    }
    if (!StoreValue(field, i)) return SpecLexer::TokenEnd;
    // In block mode the lexer returns the whole block as one value, so the field is finished.
    if (block) return tok;
  }
}

bool Spec::FormReader::StoreValue(SpecField* field, int i) {
  // `present` is set only after a successful store, so a second value for a non-list field is
  // refused.
  if (present[i] && !field->IsList()) {
    e->Set(MsgDb::TooManyEntries) << field->tag;
    return false;
  }
  // CheckSelect may rewrite the token to the list's spelling before it is stored.
  if (validate && !field->CheckSelect(&token)) {
    e->Set(MsgDb::ValueNotInSelect) << field->tag << field->values;
    return false;
  }
  data->SetFieldValue(field, nextIndex[i]++, &token, e);
  if (!e->Failed()) {
    present[i] = 1;
    return true;
  }
  // A SpecData that lacks one of the form's fields reports it by name.
  if (e->HasId(MsgDb::UnknownField)) {
    StrBuf name;
    if (StrDict* args = e->GetArgs())
      if (StrPtr* v = args->GetValue("field")) name.Set(*v);
    e->Clear();
    e->Set(MsgDm2::SpecMissingBuiltin) << name;
    e->KeepTexts();
  }
  return false;
}

void Spec::FormReader::CheckRequired() {
  for (int i = 0; i < spec.Count(); ++i) {
    SpecField* field = spec.Field(i);
    // Required opts are the ones that encode ";rq"; only the first missing field is reported.
    bool required = field->opt == SpecOptRequired || field->opt == SpecOptKey ||
                    field->opt == SpecOptEmpty;
    if (required && !present[i]) {
      e->Set(MsgDb::MissingField) << field->tag;
      return;
    }
  }
}

Spec::Spec() = default;

// Only a view of `comment` is kept, so that text must outlive the Spec.
Spec::Spec(const char* definition, const char* comment, Error* e)
    : comment(comment ? comment : "") {
  StrPtr text(definition ? definition : "");
  Decode(&text, e);
}

Spec::~Spec() = default;

void Spec::Decode(const StrPtr* text, Error* e) {
  // The cursor walks this member copy, and each field copies the parts it keeps.
  definition.Set(*text);
  StrPtr cursor(definition.Text(), definition.Length());
  // The placeholder tag is replaced by SpecField::Decode. A field whose decode fails stays in the
  // list.
  while (!e->Failed() && !cursor.IsEmpty())
    AddField(StrPtr("tag", 3))->Decode(&cursor, e);
}

void Spec::Encode(StrBuf* out) const {
  out->Clear();
  // Passing the index lets each field leave out a code equal to its current place, not to its
  // `position`.
  for (int i = 0; i < Count(); ++i) fields[i]->Encode(out, i);
}

SpecField* Spec::AddField(const StrPtr& tag) {
  // Count() is taken before the push, so code and position both equal the new field's index.
  fields.push_back(std::make_unique<SpecField>(tag, Count()));
  return fields.back().get();
}

SpecField* Spec::AddCopy(const SpecField* from, int position) {
  // Example: with 3 fields, position 1 inserts at 1 and moves fields 1 and 2 to 2 and 3; position
  // -1 or 5 appends at 3. `position` of the moved fields is left unchanged.
  bool insert = position >= 0 && position < Count();
  int at = insert ? position : Count();
  auto copy = std::make_unique<SpecField>(from->tag, at);
  copy->type = from->type;
  copy->fixed = from->fixed;
  copy->preset = from->preset;
  copy->values = from->values;
  copy->code = from->code;
  copy->words = from->words;
  copy->maxLength = from->maxLength;
  copy->opt = from->opt;
  copy->open = from->open;
  copy->maxWords = from->maxWords;
  copy->fmt = from->fmt;
  copy->seq = from->seq;
  SpecField* added = copy.get();
  fields.insert(fields.begin() + at, std::move(copy));
  return added;
}

SpecField* Spec::Field(int i) const {
  return i >= 0 && i < Count() ? fields[i].get() : nullptr;
}

int Spec::FindIndex(const StrPtr& tag) const {
  for (int i = 0; i < Count(); ++i)
    if (FoldEqual(fields[i]->tag, tag)) return i;
  return -1;
}

SpecField* Spec::Find(const StrPtr& tag, Error* e) const {
  int i = FindIndex(tag);
  if (i < 0 && e) e->Set(MsgDb::UnknownField) << tag;
  return Field(i);
}

SpecField* Spec::FindByCode(int code, Error* e, const StrPtr* name) const {
  bool byName = name && !name->IsEmpty();
  for (const auto& field : fields) {
    // With a name, code 0 never matches by code, so fields without a code are found only by exact
    // fixed text. The first field matching either way wins.
    bool codeMatches = field->code == code && (!byName || code != 0);
    if (codeMatches || (byName && field->fixed == *name)) return field.get();
  }
  if (e) e->Set(MsgDb::NoNumberedField);
  return nullptr;
}

// Example: "Client" 301 and "Root" 302 give "Client:301;Root:302;;".
void Spec::CodeList(StrBuf* out) const {
  out->Clear();
  for (const auto& field : fields)
    *out << field->tag << ":" << field->code << ";";
  if (!fields.empty()) *out << ";";
}

void Spec::CodesToDict(StrDict* dict, int skipZero) const {
  for (const auto& field : fields)
    if (field->code != 0 || !skipZero)
      dict->Store(field->tag, StrDecimal(field->code));
}

void Spec::CopyToDict(SpecData* data, StrDict* dict) const {
  for (const auto& field : fields) {
    const char* comment;
    // A non-list field has at most index 0; comments returned alongside values are not copied.
    if (!field->IsList()) {
      if (StrPtr* value = data->GetFieldValue(field.get(), 0, &comment))
        dict->Store(field->tag, StrBuf(*value));
      continue;
    }
    // List values are read at rising indexes until the SpecData returns null.
    for (int i = 0;; ++i) {
      StrPtr* value = data->GetFieldValue(field.get(), i, &comment);
      if (!value) break;
      dict->SetIndexed(field->tag, i, StrBuf(*value));
    }
  }
}

void Spec::Format(SpecData* data, StrBuf* out) const {
  out->Set(comment);
  for (const auto& field : fields) FormatField(data, field.get(), out);
}

void Spec::FormatField(SpecData* data, SpecField* field, StrBuf* out) const {
  const char* comment = nullptr;
  StrPtr* value = data->GetFieldValue(field, 0, &comment);
  // Fields with no value are left out, except default and empty fields, which print a bare "Tag:"
  // line.
  if (!value && field->opt != SpecOptDefault && field->opt != SpecOptEmpty)
    return;
  // Each field ends in "\n", so this puts a blank line between fields and after a non-empty
  // comment.
  if (!out->IsEmpty()) out->Append("\n", 1);
  *out << field->tag << ":";

  if (field->IsBlock()) {
    *out << "\n";
    if (value) StrTools::IndentLines(*out, *value);
    return;
  }
  // A single value goes on the tag's line after a tab, followed by any comment as "# text".
  if (!field->IsList()) {
    if (value) *out << "\t" << *value;
    if (comment && *comment) *out << "\t# " << comment;
    *out << "\n";
    return;
  }

  *out << "\n";
  for (int i = 0;; ++i) {
    value = data->GetFieldValue(field, i, &comment);
    if (!value) break;
    StrBuf indented;
    StrPtr text = *value;
    // A first value holding several lines is written as indented lines.
    if (i == 0 && Contains(text, "\n") && !Contains(text, "\n\t")) {
      StrTools::ReplaceAll(indented, text, StrPtr("\n", 1), StrPtr("\n\t", 2));
      text = indented;
    }
    bool hasComment = comment && *comment;
    // Empty values without a comment are skipped; a comment with no value is written as
    // "\t##comment", a form the lexer returns as a comment token.
    if (text.IsEmpty() && !hasComment) continue;
    *out << "\t" << text;
    // A "# " comment is written for fmt other than C; the lexer drops single-"#" comments when the
    // form is read back.
    if (hasComment) {
      if (text.IsEmpty())
        *out << "##";
      else if (field->fmt == SpecFmtC)
        *out << "\t##";
      else
        *out << "\t# ";
      *out << comment;
    }
    *out << "\n";
  }
}

void Spec::Parse(const char* text, SpecData* data, Error* e,
                 int validate) const {
  // The reader and its lexer live only for this call, so each Parse starts from the beginning of
  // `text` with fresh indexes.
  FormReader reader(*this, text, data, e, validate);
  reader.Read();
}

void Spec::Dump(const char* title) const {
  // Returns before printing anything unless the debug level for DebugSpec is above 4.
  if (DebugSwitches::Level(DebugSpec) <= 4) return;
  DebugSwitches::Print("Spec::Dump %s\n", title);
  if (fields.empty()) DebugSwitches::Print("Spec::Dump .... No elems\n");
  for (int i = 0; i < Count(); ++i) {
    const SpecField& f = *fields[i];
    DebugSwitches::Print("Spec::Dump .... elem  %d code=%d tag=%s fixed=%s\n",
                         i, f.code, f.tag.Text(), f.fixed.Text());
  }
}

}  // namespace q9
