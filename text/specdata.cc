/*
 * Implements the store a Spec reads values from and writes values to. SpecData's value and comment
 * methods turn field values into word lists and back, using the shared line buffer and words
 * array. They then pass the words to the overridable word-level calls, which by default forward to
 * Get, Set and PutComment. SpecDataTable skips the word level and keeps each value and comment as
 * a dictionary entry, under a key built from the field tag and, for list fields, the index. Each
 * GetFieldValue returns a pointer into an object member that the next call on the same object
 * replaces.
 */
#include "text/specdata.h"

#include <cstring>
#include <utility>

#include "files/erroroutput.h"
#include "support/error.h"
#include "support/globals.h"
#include "support/msgdb.h"
#include "support/strdict.h"
#include "support/vvartree.h"
#include "text/spec.h"

namespace q9 {

// The base Get and Set are never meant to run: an implementation of the
// word-level interface overrides them. These messages have no catalogue
// code of their own.
static const MessageId getCalled = {MessageCode(E_FATAL, 0, 0, 0, 0),
                                    "SpecData::Get called!"};
static const MessageId setCalled = {MessageCode(E_FATAL, 0, 0, 0, 0),
                                    "SpecData::Set called!"};

// Bytes from 0x80 up are never white space.
static bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}

// Word-level types are those ordered before SpecLine. Only these are split or joined; every other
// type passes as one whole text.
static bool IsWordType(const SpecField* field) {
  return field->type < SpecLine;
}

// SpecData

SpecData::SpecData() { words[0] = nullptr; }

SpecData::~SpecData() = default;

int SpecData::SplitWords(char* text, char** words) {
  int count = 0;
  char* p = text;
  for (;;) {
    while (IsWhite(*p)) ++p;
    if (!*p) break;
    char* word = p;
    bool unclosed = false;
    // A quoted word starts after the opening quote, and its closing quote becomes the terminator,
    // so a "b c" d yields a, b c and d. With no closing quote, the rest of the text is one word
    // and splitting stops.
    if (*p == '"') {
      word = ++p;
      char* close = std::strchr(p, '"');
      unclosed = !close;
      if (close) {
        *close = 0;
        p = close + 1;
      }
    } else {
      while (*p && !IsWhite(*p)) ++p;
      if (*p) *p++ = 0;
    }
    // Words past MaxWords are counted but not stored, so the caller can detect the overflow. The
    // array needs MaxWords + 1 slots for the closing null.
    if (count < MaxWords) words[count] = word;
    ++count;
    if (unclosed) break;
  }
  words[count < MaxWords ? count : MaxWords] = nullptr;
  return count;
}

void SpecData::JoinWords(StrBuf* out, char* const* words, int count) {
  for (int i = 0; i < count; ++i) {
    const char* word = words[i] ? words[i] : "";
    if (i) out->Append(" ", 1);
    // Quoting lets the text split back into the same words, so the words a, empty and b c are
    // written as a "" "b c".
    bool quote = !*word || std::strchr(word, ' ') || std::strchr(word, '#');
    if (quote) out->Append("\"", 1);
    out->Append(word);
    if (quote) out->Append("\"", 1);
  }
}

StrPtr* SpecData::GetFieldValue(SpecField* field, int index,
                                const char** comment) {
  // Cleared so that a Get which reports words without filling the array leaves no pointer from an
  // earlier call.
  words[0] = nullptr;
  int n = GetWords(field, index, words, comment);
  if (n <= 0) return nullptr;
  if (n > MaxWords) n = MaxWords;
  StrBuf value;
  if (!IsWordType(field)) {
    if (words[0]) value.Set(words[0]);
  } else {
    // As many words as the field takes, up to maxWords when it has one.
    int want = field->words;
    // Example with words 2 and maxWords 4: with 3 words available, want becomes 3 and all three
    // are joined. With 1 word available, want stays 2, nothing is joined and an empty value is
    // still returned.
    if (field->maxWords != 0 && n >= want)
      want = n < field->maxWords ? n : field->maxWords;
    if (n >= want) JoinWords(&value, words, want);
  }
  // The returned pointer stays valid only until the next value or comment call on this object.
  line = std::move(value);
  return &line;
}

void SpecData::SetFieldValue(SpecField* field, int index, const StrPtr* value,
                             Error* e) {
  StrBuf text(*value);
  line = std::move(text);
  if (!IsWordType(field)) {
    words[0] = line.Value();
    words[1] = nullptr;
    SetWords(field, index, words, e);
    return;
  }
  int n = SplitWords(line.Value(), words);
  // Example: a field with words 2 and no maxWords takes exactly two words. The text a b c gives 3
  // words, more than 2, so WrongWordCount is set and SetWords is not called. The words point into
  // line, which stays unchanged while SetWords runs.
  int most = field->maxWords ? field->maxWords : field->words;
  if (n < field->words || n > most || n > MaxWords) {
    e->Set(MsgDb::WrongWordCount) << field->tag;
    return;
  }
  SetWords(field, index, words, e);
}

void SpecData::SetFieldComment(SpecField* field, int index,
                               const StrPtr* comment, int /*ownLine*/) {
  StrBuf text(*comment);
  line = std::move(text);
  // The whole comment is passed as a single word; ownLine plays no part at this level.
  words[0] = line.Value();
  words[1] = nullptr;
  SetCommentWords(field, index, words);
}

int SpecData::GetWords(SpecField* field, int index, char** words,
                       const char** comment) {
  return Get(field, index, words, comment);
}

void SpecData::SetWords(SpecField* field, int index, char** words, Error* e) {
  Set(field, index, words, e);
}

void SpecData::SetCommentWords(SpecField* field, int index, char** words) {
  PutComment(field, index, words);
}

int SpecData::Get(SpecField*, int, char**, const char**) {
  // Reached only when a derived class uses the word level without overriding Get. The failure goes
  // through the process-wide GlobalError rather than a caller's Error.
  GlobalError.Set(getCalled);
  GlobalErrorOutput.ReportAndExit(&GlobalError);
  return 0;
}

void SpecData::Set(SpecField*, int, char**, Error* e) { e->Set(setCalled); }

// Comments are dropped unless a derived class overrides PutComment.
void SpecData::PutComment(SpecField*, int, char**) {}

// SpecDataTable

// The dictionary name of a field's value (suffix "") or comment (suffix
// "Comment"); list fields add the index.
static void KeyOf(StrBuf* key, const SpecField* field, const char* suffix,
                  int index) {
  // Example: a list field with tag View, index 2 and suffix Comment gives ViewComment2; a plain
  // field with tag Owner gives OwnerComment.
  key->Set(field->tag);
  key->Append(suffix);
  if (field->IsList()) *key << index;
}

// Stores value under key, replacing what the key held.
static void Replace(StrDict* dict, const StrPtr& key, const StrPtr& value) {
  StrBuf copy(value);  // value may live in the dictionary itself
  dict->ReplaceValue(key, copy);
}

SpecDataTable::SpecDataTable(StrDict* dict) : dict(dict) {
  // dict points at the table's own StrBufTree when none is given. The tree is released with the
  // table through owned.
  if (!dict) {
    owned = std::make_unique<StrBufTree>();
    this->dict = owned.get();
  }
}

SpecDataTable::~SpecDataTable() = default;

StrPtr* SpecDataTable::GetFieldValue(SpecField* field, int index,
                                     const char** comment) {
  const char* ignored;
  // A local fallback lets the code below write *comment without testing the comment pointer for
  // null.
  if (!comment) comment = &ignored;
  *comment = nullptr;
  StrBuf key;
  KeyOf(&key, field, "", index);
  StrPtr* value = dict->Lookup(key);
  // With no value, the comment is not looked up and *comment stays null.
  if (!value) return nullptr;
  // Kept apart: a dictionary may reuse the view it returned.
  found = *value;
  KeyOf(&key, field, "Comment", index);
  StrPtr* text = dict->Lookup(key);
  if (text && !text->IsEmpty()) {
    // Leading '#' marks are stripped, so ## note yields " note". The pointer refers to dictionary
    // storage, not to found.
    const char* c = text->Text();
    while (*c == '#') ++c;
    *comment = c;
  }
  return &found;
}

void SpecDataTable::SetFieldValue(SpecField* field, int index,
                                  const StrPtr* value, Error*) {
  StrBuf key;
  KeyOf(&key, field, "", index);
  Replace(dict, key, *value);
}

void SpecDataTable::SetFieldComment(SpecField* field, int index,
                                    const StrPtr* comment, int ownLine) {
  StrBuf key;
  if (!field->IsList()) {
    KeyOf(&key, field, "Comment", index);
    Replace(dict, key, *comment);
    return;
  }
  // Example for list index 3: with ownLine 0 the comment goes under TagComment2, beside the
  // previous value. With ownLine 1 it goes under TagComment3. In both cases Tag3 is then set to
  // the never-filled emptyValue.
  KeyOf(&key, field, "Comment", ownLine ? index : index - 1);
  Replace(dict, key, *comment);
  KeyOf(&key, field, "", index);
  Replace(dict, key, emptyValue);
}

}  // namespace q9
