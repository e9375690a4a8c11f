// Error: the three outside forms (RPC variables, binary with formats,
// binary with expanded texts).
//
// The unpackers read what a server sends: every length, count and offset
// is checked, and a bad one ends the unpacking with what was read so far.
// A severity outside the known levels is read as fatal: a broken server's
// failure must never read as success.  Nothing is read outside the input.

#include <charconv>
#include <cstdint>
#include <cstring>

#include "support/binfield.h"
#include "support/error.h"
#include "support/errordetails.h"
#include "support/strbuf.h"
#include "support/strdict.h"
#include "support/strtools.h"

namespace q9 {

namespace {

const char kWalkOffset[] = "errorMarshall2WalkOffset";

bool ValidSeverity(int severity) {
  return severity >= E_EMPTY && severity <= E_FATAL;
}

int KeptSeverity(int severity) {
  return ValidSeverity(severity) ? severity : E_FATAL;
}

// The received message code, its severity made fatal when out of range.
int KeptCode(int code) {
  MessageId id{code, nullptr};
  if (ValidSeverity(id.Severity())) return code;
  return static_cast<int>((static_cast<uint32_t>(code) & 0x0fffffffu) |
                          static_cast<uint32_t>(E_FATAL) << 28);
}

void Consume(StrPtr* cursor, int n) {
  cursor->Set(cursor->Text() + n, cursor->Length() - n);
}

// The decimal value of a received text; false unless it is a 32-bit int.
bool ParseInt32(const StrPtr& text, int* value) {
  const char* end = text.Text() + text.Length();
  auto result = std::from_chars(text.Text(), end, *value);
  if (result.ec == std::errc::invalid_argument) *value = 0;
  return result.ec != std::errc::result_out_of_range;
}

// int32, only when four bytes remain.
bool ReadInt32(StrPtr* cursor, int* value) {
  if (cursor->Length() < 4) return false;
  *value = BinField::ReadInt32(cursor);
  return true;
}

// string32 whose length is neither negative nor beyond the input.
bool ReadString32(StrPtr* cursor, StrPtr* out) {
  int length;
  StrPtr rest = *cursor;
  if (!ReadInt32(&rest, &length) || length < 0 || length > rest.Length())
    return false;
  out->Set(rest.Text(), length);
  Consume(&rest, length);
  *cursor = rest;
  return true;
}

// A decimal number of the expanded form, only when the input holds one.
bool ReadDecimal(StrPtr* cursor, int* value) {
  if (cursor->Length() == 0) return false;
  *value = BinField::ReadDecimal(cursor);
  return true;
}

StrPtr Ptr(const char* text) { return StrPtr(text); }

// Severity, generic class and count at the head of both binary forms;
// false when the form ends there (a zero severity) or is not sound.
struct FormHead {
  int severity;
  int generic;
  int count;
};

bool ReadHead(StrPtr* cursor, bool (*read)(StrPtr*, int*), FormHead* h) {
  if (!read(cursor, &h->severity) || h->severity == E_EMPTY) return false;
  h->severity = KeptSeverity(h->severity);
  return read(cursor, &h->generic) && read(cursor, &h->count);
}

// The per-message pairs of the expanded form (the code is not used): up
// to count offsets, at most Error::MaxIds.  Returns how many were read.
int ReadTextOffsets(StrPtr* cursor, int count, int* offsets) {
  int read = 0;
  for (; read < count && read < Error::MaxIds; ++read) {
    int unusedCode;
    if (!ReadDecimal(cursor, &unusedCode) ||
        !ReadDecimal(cursor, &offsets[read]))
      break;
  }
  return read;
}

}  // namespace

// ---- RPC variable form ----

void Error::PackToDict(StrDict* out, int rawFormats) const {
  if (!details_) return;
  ErrorDetails* d = details_.get();
  for (int i = 0; i < d->count; ++i) {
    out->SetIndexed("code", i, StrDecimal(d->ids[i].code));
    StrBuf fmt;
    if (rawFormats)
      fmt.Set(d->ids[i].fmt);
    else
      StrTools::StripLiteralMarks(fmt, Ptr(d->ids[i].fmt));
    out->SetIndexed("fmt", i, fmt);
  }
  // Bounded by the count on entry: packing into the dictionary that holds
  // the arguments must not walk the pairs it adds.
  int pairs = d->args == out ? 0 : d->args->Count();
  StrPtr name, value;
  for (int i = 0; i < pairs && d->args->PairAt(i, name, value); ++i) {
    if (name == "func" || name.HasPrefix("code", 4) || name.HasPrefix("fmt", 3))
      continue;
    out->Store(name, value);
  }
}

// Empties the Error for an unpacking.
ErrorDetails* Error::StartUnpack(int kept) {
  Clear();
  ErrorDetails* d = Details();
  d->Reset();
  d->kept = kept;
  return d;
}

void Error::UnpackFromDict(StrDict* dict) {
  ErrorDetails* d = StartUnpack(ErrorDetails::KeptOutside);
  if (!dict) return;
  d->args = dict;
  while (d->count < MaxIds) {
    StrPtr* codeText = dict->GetIndexed(StrPtr("code"), d->count);
    StrPtr* fmt = dict->GetIndexed(StrPtr("fmt"), d->count);
    int code;
    if (!codeText || !fmt || !ParseInt32(*codeText, &code)) break;
    MessageId id{KeptCode(code), fmt->Text()};
    TakeSeverity(id.code);
    d->ids[d->count++] = id;
  }
}

// ---- Binary form with formats ----

void Error::PackBinary(StrBuf* out) const {
  BinField::WriteInt32(out, severity_);
  if (severity_ == E_EMPTY) return;
  BinField::WriteInt32(out, generic_);
  BinField::WriteInt32(out, IdCount());
  for (int i = 0; i < IdCount(); ++i) {
    BinField::WriteInt32(out, details_->ids[i].code);
    BinField::WriteString32(out, Ptr(details_->ids[i].fmt));
    out->Extend('\0');
  }
  StrDict* args = GetArgs();
  StrPtr name, value;
  for (int i = 0; args && args->PairAt(i, name, value); ++i) {
    BinField::WriteString32(out, name);
    BinField::WriteString32(out, value);
  }
  // The cursor travels as one more argument, written after the others so
  // that no held argument has to make room for it.
  int offset = details_ ? details_->CursorOffset() : -1;
  if (offset >= 0) {
    BinField::WriteString32(out, Ptr(kWalkOffset));
    BinField::WriteString32(out, StrDecimal(offset));
  }
}

void Error::UnpackBinary(const StrPtr& in) {
  StartUnpack(ErrorDetails::KeptOutside);
  StrPtr cursor = in;
  FormHead head;
  if (!ReadHead(&cursor, ReadInt32, &head)) return;
  severity_ = head.severity;
  generic_ = head.generic;
  if (!UnpackBinaryIds(&cursor, head.count)) return;
  UnpackBinaryArgs(&cursor);
}

// The messages of the binary form; false when they end the unpacking.
bool Error::UnpackBinaryIds(StrPtr* cursor, int count) {
  ErrorDetails* d = details_.get();
  for (int i = 0; i < count; ++i) {
    int code;
    StrPtr fmt;
    if (d->count == MaxIds || !ReadInt32(cursor, &code) ||
        !ReadString32(cursor, &fmt) || cursor->Length() < 1 ||
        cursor->Text()[0] != '\0')
      return false;
    Consume(cursor, 1);
    d->ids[d->count++] = MessageId{KeptCode(code), fmt.Text()};
  }
  return true;
}

void Error::UnpackBinaryArgs(StrPtr* cursor) {
  ErrorDetails* d = details_.get();
  StrPtr name, value;
  while (cursor->Length() > 0 && ReadString32(cursor, &name) &&
         ReadString32(cursor, &value))
    d->ownArgs.Store(name, value);
  StrPtr* walk = d->ownArgs.Lookup(Ptr(kWalkOffset));
  if (!walk) return;
  int offset;
  int newest = d->count - 1;
  if (ParseInt32(*walk, &offset) && newest >= 0 && offset >= 0 &&
      offset < static_cast<int>(std::strlen(d->ids[newest].fmt)))
    d->cursor = d->ids[newest].fmt + offset;
  d->ownArgs.Erase(Ptr(kWalkOffset));
}

// ---- Binary form with expanded texts ----

void Error::PackFormatted(StrBuf* out) const {
  BinField::WriteDecimal(out, severity_);
  if (severity_ == E_EMPTY) return;
  BinField::WriteDecimal(out, generic_);
  BinField::WriteDecimal(out, IdCount());
  StrBuf block;
  for (int i = 0; i < IdCount(); ++i) {
    const MessageId& id = details_->ids[i];
    BinField::WriteDecimal(out, id.code & ~(0xf << 24));
    BinField::WriteDecimal(out, block.Length());
    int start = block.Length();
    StrTools::ExpandMessage(block, id.fmt, *details_->args);
    DoublePercents(&block, start);
    block.Extend('\0');
  }
  BinField::WriteStringDecimal(out, block);
}

void Error::UnpackFormatted(const StrPtr& in) {
  ErrorDetails* d = StartUnpack(ErrorDetails::KeptOwn);
  d->textStore.Clear();
  StrPtr cursor = in;
  FormHead head;
  if (!ReadHead(&cursor, ReadDecimal, &head)) return;
  int offsets[MaxIds];
  int read = ReadTextOffsets(&cursor, head.count, offsets);
  StrPtr block;
  BinField::ReadStringDecimalView(&cursor, &block);
  int kept[MaxIds];
  int built = 0;
  for (; built < read; ++built) {
    if (offsets[built] < 0 || offsets[built] >= block.Length()) break;
    kept[built] = d->textStore.Length();
    RebuildText(block, offsets[built], &d->textStore);
    d->textStore.Extend('\0');
  }
  int code =
      static_cast<int>(static_cast<uint32_t>(head.severity) << 28 |
                       (static_cast<uint32_t>(head.generic) & 0xff) << 16);
  for (int i = 0; i < built; ++i) {
    Set(MessageId{code, d->textStore.Text() + kept[i]});
    d->cursor = nullptr;
  }
  d->kept = ErrorDetails::KeptOwn;
}

// Appends to out the text of the message at `at` in the block as a format
// that expands to that text: "%%" reads as one "%"; a "%" with any other
// byte stands for the next NUL-ended string after the message's own text.
// Every "%" of the result is doubled.
void Error::RebuildText(const StrPtr& block, int at, StrBuf* out) {
  const char* p = block.Text() + at;
  const char* end = block.Text() + block.Length();
  const char* textEnd = static_cast<const char*>(std::memchr(p, 0, end - p));
  if (!textEnd) textEnd = end;
  const char* nextValue = textEnd < end ? textEnd + 1 : end;
  int start = out->Length();
  while (p < textEnd) {
    if (*p != '%' || p + 1 >= textEnd) {
      out->Extend(*p++);
      continue;
    }
    if (p[1] == '%') {
      out->Extend('%');
      p += 2;
      continue;
    }
    const char* valueEnd = nextValue < end
                               ? static_cast<const char*>(
                                     std::memchr(nextValue, 0, end - nextValue))
                               : nullptr;
    if (!valueEnd) {
      out->Extend(*p++);
      continue;
    }
    out->Append(nextValue, static_cast<int>(valueEnd - nextValue));
    nextValue = valueEnd + 1;
    p += 2;
  }
  DoublePercents(out, start);
}

}  // namespace q9
