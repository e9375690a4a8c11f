// Where a Spec reads and writes a form's values.
//
// SpecData is the interface: per-field value and comment operations,
// addressed by field and index (lists have values 0, 1, 2, ...). Its base
// operations also offer a word-level interface for implementations that
// want values split into words: override Get, Set and PutComment.
//
// SpecDataTable keeps the values in a dictionary:
//
//   what      plain field        list field (wlist, llist)
//   value     Tag                Tag<index>
//   comment   TagComment         TagComment<index>
#ifndef TEXT_SPECDATA_H
#define TEXT_SPECDATA_H

#include <memory>

#include "support/strbuf.h"

namespace q9 {

class Error;
class SpecField;
class StrDict;

class SpecData {
 public:
  // A word list holds at most this many words, then a null pointer.
  static const int MaxWords = 10;

  SpecData();
  virtual ~SpecData();

  SpecData(const SpecData&) = delete;
  SpecData& operator=(const SpecData&) = delete;

  // The value at index, or null when there is none. *comment is set to the
  // value's comment text, or null.
  virtual StrPtr* GetFieldValue(SpecField* field, int index,
                                const char** comment);
  // Stores a value; a word-type value must have the field's number of
  // words ("Wrong number of words for field '%field%'.").
  virtual void SetFieldValue(SpecField* field, int index, const StrPtr* value,
                             Error* e);
  // Stores a comment; ownLine is 1 for a comment on a line of its own,
  // 0 for one on the line of the value before index.
  virtual void SetFieldComment(SpecField* field, int index,
                               const StrPtr* comment, int ownLine);

  // The word-level interface; `words` holds MaxWords + 1 pointers.
  virtual int GetWords(SpecField* field, int index, char** words,
                       const char** comment);
  virtual void SetWords(SpecField* field, int index, char** words, Error* e);
  virtual void SetCommentWords(SpecField* field, int index, char** words);
  virtual int Get(SpecField* field, int index, char** words,
                  const char** comment);
  virtual void Set(SpecField* field, int index, char** words, Error* e);
  virtual void PutComment(SpecField* field, int index, char** words);

  // Splits text in place into at most MaxWords words, quoted words without
  // their quotes; words[count] is null. Returns the number of words the
  // text holds, which exceeds MaxWords when some did not fit.
  static int SplitWords(char* text, char** words);
  // Appends the words separated by blanks, quoting empty words and words
  // with a blank or "#".
  static void JoinWords(StrBuf* out, char* const* words, int count);

 protected:
  StrBuf line;  // the current value text
  char* words[MaxWords + 1];
};

class SpecDataTable : public SpecData {
 public:
  // Uses the caller's dictionary, which must outlive this table; with
  // null, makes and owns a StrBufTree.
  explicit SpecDataTable(StrDict* dict = nullptr);
  ~SpecDataTable() override;

  StrDict* Dict() const { return dict; }

  StrPtr* GetFieldValue(SpecField* field, int index,
                        const char** comment) override;
  void SetFieldValue(SpecField* field, int index, const StrPtr* value,
                     Error* e) override;
  // List comments go under index (ownLine) or index - 1, and index then
  // holds an empty value.
  void SetFieldComment(SpecField* field, int index, const StrPtr* comment,
                       int ownLine) override;

 private:
  std::unique_ptr<StrDict> owned;
  StrDict* dict;
  StrPtr found;  // the value last handed out
  StrBuf emptyValue;
};

}  // namespace q9

#endif  // TEXT_SPECDATA_H
