// Error: messages, argument binding, formatting, copy and merge.
// The three outside forms are in errorforms.cc.

#include "support/error.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "support/errordetails.h"
#include "support/msgos.h"
#include "support/strbuf.h"
#include "support/strdict.h"
#include "support/strtools.h"

namespace q9 {

// ---- ErrorDetails ----

void ErrorDetails::Reset() {
  // Clears ownArgs and drops spilled before pointing args back at ownArgs, so args never refers to
  // a freed dictionary. kept returns to KeptStatic, so textStore is no longer treated as holding
  // any format.
  count = 0;
  ownArgs.Clear();
  spilled.reset();
  args = &ownArgs;
  kept = KeptStatic;
  cursor = nullptr;
}

// Once spilled exists, StoreAll has already copied every ownArgs pair into it, so new pairs must
// go there rather than to the fixed table.
StrDict* ErrorDetails::OwnDict() {
  if (spilled) return spilled.get();
  return &ownArgs;
}

// False when args points at a dictionary outside the Error, as UnpackFromDict leaves it.
bool ErrorDetails::ArgsAreOwn() const {
  return args == &ownArgs || (spilled && args == spilled.get());
}

// Stores every pair of `from` into the own dictionary.  The fixed table
// holds 20 pairs; when more are needed every pair moves to an unbounded
// dictionary, so no argument is lost.
void ErrorDetails::StoreAll(StrDict& from) {
  StrDict* own = OwnDict();
  if (&from == own) return;
  int incoming = from.Count();
  // Example: 15 held pairs plus 8 incoming exceed MaxPairs, so all 15 are copied into a new
  // StrBufDict before the 8 are stored. An incoming name that is already held still counts, so the
  // move can happen before the table is really full.
  if (!spilled && ownArgs.Count() + incoming > BufferDict::MaxPairs) {
    spilled.reset(new StrBufDict(ownArgs));
    own = spilled.get();
  }
  StrPtr name, value;
  // A PairAt failure ends the loop, so a dictionary that yields fewer pairs than Count reports is
  // handled.
  for (int i = 0; i < incoming && from.PairAt(i, name, value); ++i)
    own->Store(name, value);
}

// Points args at the own dictionary, moving an outside dictionary's pairs
// into it first.
void ErrorDetails::AdoptArgs() {
  if (ArgsAreOwn()) return;
  // The outside dictionary is saved before args is repointed. The last line re-reads OwnDict
  // because StoreAll may have moved everything into spilled.
  StrDict* outside = args;
  args = &ownArgs;
  if (outside) StoreAll(*outside);
  args = OwnDict();
}

// Copies every held format into the text store and re-points the messages
// at the copies.  Works when the formats already live in the store.
void ErrorDetails::KeepFormats() {
  // The cursor points into the newest format, so it is saved as an offset before the formats move
  // and rebuilt from that offset afterwards.
  int cursorOffset = CursorOffset();
  // The copies are built in a separate buffer and moved in at the end, so formats that already
  // point into textStore stay readable while they are copied.
  StrBuf store;
  int offsets[Error::MaxIds];
  for (int i = 0; i < count; ++i) {
    // Offsets rather than pointers are recorded, because store's buffer may move as it grows.
    offsets[i] = store.Length();
    store.Append(ids[i].fmt);
    store.Extend('\0');
  }
  textStore = std::move(store);
  for (int i = 0; i < count; ++i) ids[i].fmt = textStore.Text() + offsets[i];
  kept = KeptOwn;
  SetCursorOffset(cursorOffset);
}

int ErrorDetails::CursorOffset() const {
  if (!cursor || count == 0) return -1;
  return static_cast<int>(cursor - ids[count - 1].fmt);
}

void ErrorDetails::SetCursorOffset(int offset) {
  cursor = offset >= 0 && count > 0 ? ids[count - 1].fmt + offset : nullptr;
}

void ErrorDetails::CopyFrom(ErrorDetails& src) {
  count = src.count;
  kept = src.kept;
  // Copying the fixed table is enough when src owns its arguments there. Spilled or outside
  // arguments go through StoreAll instead, which can spill again.
  if (src.ArgsAreOwn() && !src.spilled) {
    spilled.reset();
    ownArgs.CopyFrom(src.ownArgs);
  } else {
    ownArgs.Clear();
    spilled.reset();
    args = &ownArgs;
    StoreAll(*src.args);
  }
  args = OwnDict();
  for (int i = 0; i < count; ++i) ids[i] = src.ids[i];
  // Formats held in src's store or outside buffer are copied into this Error's own store, so they
  // do not depend on src.
  if (kept != KeptStatic) KeepFormats();
  // The cursor is carried as an offset because src's pointer would address src's format, not this
  // Error's copy.
  SetCursorOffset(src.CursorOffset());
}

// Binds one argument value at the cursor of the newest format.
void ErrorDetails::BindArg(const StrPtr& value) {
  // Example: for "File %%: %file% %!skip%", the first value skips "%%" and is stored under "file".
  // The next value meets "%!skip%", is not stored, and the cursor moves past it.
  const char* p = cursor;
  while (p) {
    const char* open = std::strchr(p, '%');
    if (!open) {
      cursor = nullptr;
      return;
    }
    if (open[1] == '\'') {
      // Literal text %'...'%: binds nothing.
      const char* close = std::strchr(open + 2, '%');
      p = close ? close + 1 : nullptr;
      // An unclosed literal leaves nothing more to bind, so the cursor is cleared.
      if (!p) cursor = nullptr;
      continue;
    }
    if (open[1] == '%') {
      p = open + 2;
      continue;
    }
    const char* close = std::strchr(open + 1, '%');
    // Because the cursor stays, every later value also reaches this unclosed name and is dropped.
    if (!close) return;  // value dropped; the cursor stays
    StrPtr name(open + 1, static_cast<int>(close - open - 1));
    if (name.IsEmpty() || name[0] != '!') args->Store(name, value);
    cursor = close + 1;
    return;
  }
}

// ---- Error: adding messages and arguments ----

Error::Error(const Error& other) { *this = other; }

Error::~Error() = default;

void Error::DetailsDeleter::operator()(ErrorDetails* details) const {
  delete details;
}

ErrorDetails* Error::Details() {
  // Created on first use, so an Error that never fails allocates nothing.
  if (!details_) details_.reset(new ErrorDetails);
  return details_.get();
}

void Error::TakeSeverity(int code) {
  MessageId id{code, nullptr};
  // With >=, a message of equal severity still replaces the generic class. Example: a warning
  // added after a failure keeps severity 3 and the failure's generic class.
  if (id.Severity() >= severity_) {
    severity_ = id.Severity();
    generic_ = id.Generic();
  }
}

Error& Error::Set(const MessageId& id) {
  ErrorDetails* d = Details();
  // A cleared Error still holds its old messages; they are discarded here, on the next Set.
  if (severity_ == E_EMPTY) d->Reset();
  TakeSeverity(id.code);
  // When full, slot MaxIds - 1 (the newest) is overwritten and count stays at 20.
  int index = d->count < MaxIds ? d->count++ : MaxIds - 1;
  d->ids[index] = id;
  d->cursor = id.fmt;
  return *this;
}

void Error::SetWithArgs(const MessageId& id, StrDict* args) {
  Set(id);
  if (!args) return;
  // Earlier messages keep their arguments: the pairs are added, not
  // substituted for the ones held.
  details_->AdoptArgs();
  details_->StoreAll(*args);
  details_->args = details_->OwnDict();
}

void Error::BindArg(const StrPtr& value) {
  // With no cursor (no message yet, or every name already bound), the value is dropped.
  if (details_ && details_->cursor) details_->BindArg(value);
}

Error& Error::operator<<(const StrPtr& arg) {
  BindArg(arg);
  return *this;
}

Error& Error::operator<<(const StrPtr* arg) {
  // A null argument binds empty text, so it still uses up its %name% slot.
  BindArg(arg ? *arg : EmptyStrPtr);
  return *this;
}

Error& Error::operator<<(const char* arg) {
  BindArg(arg ? StrPtr(arg) : EmptyStrPtr);
  return *this;
}

namespace {

template <typename Integer>
StrPtr IntegerText(Integer value, char (&buffer)[32]) {
  // One byte is kept for the NUL. 32 bytes hold any 64-bit decimal, which is at most 20 digits and
  // a sign.
  auto result = std::to_chars(buffer, buffer + sizeof(buffer) - 1, value);
  *result.ptr = '\0';
  // The result points into the caller's buffer and is valid only while that buffer lives.
  return StrPtr(buffer, static_cast<int>(result.ptr - buffer));
}

}  // namespace

Error& Error::operator<<(int arg) {
  // Narrower types are widened, so each signedness has a single conversion path.
  return *this << static_cast<long long>(arg);
}
Error& Error::operator<<(long arg) {
  return *this << static_cast<long long>(arg);
}
Error& Error::operator<<(unsigned int arg) {
  return *this << static_cast<unsigned long long>(arg);
}
Error& Error::operator<<(unsigned long arg) {
  return *this << static_cast<unsigned long long>(arg);
}

Error& Error::operator<<(long long arg) {
  char buffer[32];
  BindArg(IntegerText(arg, buffer));
  return *this;
}

Error& Error::operator<<(unsigned long long arg) {
  char buffer[32];
  BindArg(IntegerText(arg, buffer));
  return *this;
}

// ---- Inspecting ----

const char* Error::SeverityName(int severity) {
  static const char* const names[] = {"empty", "info", "warning", "error",
                                      "error"};
  // Out-of-range values print as "error", as failed and fatal do.
  return severity >= E_EMPTY && severity <= E_FATAL ? names[severity] : "error";
}

int Error::IdCount() const { return details_ ? details_->count : 0; }

const MessageId* Error::IdAt(int i) const {
  if (!details_ || i < 0 || i >= details_->count) return nullptr;
  return &details_->ids[i];
}

bool Error::HasId(const MessageId& id) const {
  // Cleared Errors keep their stale ids until the next Set, so an empty Error must report no
  // match.
  if (severity_ == E_EMPTY) return false;
  for (int i = 0; i < IdCount(); ++i)
    if (details_->ids[i].UniqueCode() == id.UniqueCode()) return true;
  return false;
}

bool Error::HasFormat(const char* fmt) const {
  if (severity_ == E_EMPTY || !fmt) return false;
  for (int i = 0; i < IdCount(); ++i)
    if (std::strcmp(details_->ids[i].fmt, fmt) == 0) return true;
  return false;
}

const char* const* Error::FindFirst(const ErrorIdMap* table) const {
  // Table order wins: the first row matching any held message is returned, compared on the full
  // code. The walk stops at a row whose unique code is zero.
  for (const ErrorIdMap* row = table; row->id.UniqueCode() != 0; ++row)
    for (int i = 0; i < IdCount(); ++i)
      if (details_->ids[i].code == row->id.code) return &row->value;
  return nullptr;
}

void Error::CapIdsAtEight() {
  // The eight oldest messages are kept.
  if (IdCount() <= 8) return;
  details_->count = 8;
  details_->cursor = nullptr;  // it pointed into a dropped message
}

StrDict* Error::GetArgs() const { return details_ ? details_->args : nullptr; }

// ---- Formatting ----

void Error::FormatId(int which, StrBuf* out, int flags) const {
  if (severity_ == E_EMPTY || !details_) return;
  // An info-level Error appends to out; any other severity replaces out's content.
  if (severity_ != E_INFO) out->Clear();
  ErrorDetails* d = details_.get();
  for (int i = d->count - 1; i >= 0; --i) {
    // which counts from 1, so index i matches which - 1.
    if (which != -1 && i != which - 1) continue;
    if (flags & EF_CODE) {
      *out << d->ids[i].UniqueCode();
      out->Append(":");
    }
    if (flags & EF_INDENT) out->Append("\t");
    StrPtr* replacement =
        flags & EF_NOXLATE ? nullptr : d->args->GetIndexed(StrPtr("lfmt"), i);
    if (replacement)
      StrTools::ExpandMessage(*out, *replacement, *d->args);
    else
      StrTools::ExpandMessage(*out, d->ids[i].fmt, *d->args);
    // Messages are separated by newlines. The oldest, or a single requested message, gets one only
    // with EF_NEWLINE.
    bool oldest = i == 0 || which != -1;
    if (!oldest || (flags & EF_NEWLINE)) out->Append("\n");
  }
}

// ---- Copy, merge, keep ----

Error& Error::operator=(const Error& other) {
  if (this == &other) return *this;
  severity_ = other.severity_;
  // Copying an empty Error only zeroes the severity; the held details are discarded by the next
  // Set.
  if (severity_ == E_EMPTY) return *this;
  ErrorDetails* d = Details();
  generic_ = other.generic_;
  if (other.details_)
    d->CopyFrom(*other.details_);
  else
    d->Reset();
  return *this;
}

void Error::Merge(const Error& other, int skipDuplicates) {
  if (other.severity_ == E_EMPTY) return;
  if (this == &other) {
    // Self-merge goes through a copy, because appending would otherwise read src.ids from the
    // array it is growing.
    Error copy(other);
    Merge(copy, skipDuplicates);
    return;
  }
  if (!details_ && other.details_)
    Details()->CopyFrom(*other.details_);
  else if (other.details_)
    MergeDetails(*other.details_, skipDuplicates);
  // This uses the same >= rule as TakeSeverity.
  if (other.severity_ >= severity_) {
    severity_ = other.severity_;
    generic_ = other.generic_;
  }
}

void Error::MergeDetails(ErrorDetails& src, int skipDuplicates) {
  ErrorDetails* d = details_.get();
  // A cleared target drops its stale messages before appending.
  if (severity_ == E_EMPTY) d->Reset();
  // Duplicates are checked only against messages held before the merge, so repeats within src are
  // all appended.
  int heldBefore = d->count;
  int appended = 0;
  // Unlike Set, messages beyond MaxIds are dropped rather than overwriting the newest.
  for (int i = 0; i < src.count && d->count < MaxIds; ++i) {
    if (skipDuplicates && HeldAmong(src.ids[i], heldBefore)) continue;
    d->ids[d->count++] = src.ids[i];
    ++appended;
  }
  // src's arguments are added only when at least one of its messages was taken.
  if (appended > 0) {
    d->AdoptArgs();  // the target's own arguments stay
    d->StoreAll(*src.args);
    d->args = d->OwnDict();
  }
  // src's formats may live in src's store or outside it, so the appended ones are copied into this
  // Error's store.
  if (src.kept != ErrorDetails::KeptStatic) d->KeepFormats();
}

bool Error::HeldAmong(const MessageId& id, int firstCount) const {
  for (int i = 0; i < firstCount; ++i)
    if (details_->ids[i].code == id.code && details_->ids[i].fmt == id.fmt)
      return true;
  return false;
}

void Error::KeepTexts() {
  if (!details_) return;
  // Arguments are adopted first; KeepFormats then copies the formats and restores the cursor.
  details_->AdoptArgs();
  details_->KeepFormats();
}

// ---- Debug listing ----

void Error::Dump(const char* label) const {
  std::printf("Error %s %p\n", label, static_cast<const void*>(this));
  std::printf("\tSeverity %d (%s)\n", severity_, SeverityName(severity_));
  if (severity_ == E_EMPTY) return;
  std::printf("\tGeneric %d\n", generic_);
  std::printf("\tCount %d\n", IdCount());
  for (int i = 0; i < IdCount(); ++i) {
    const MessageId& id = details_->ids[i];
    std::printf("\t\t%d: %d (sub %d sys %d gen %d args %d sev %d code %d)\n", i,
                id.code, id.SubCode(), id.Subsystem(), id.Generic(),
                id.ArgCount(), id.Severity(), id.UniqueCode());
    std::printf("\t\t%d: %s\n", i, id.fmt);
  }
  StrDict* args = GetArgs();
  StrPtr name, value;
  // The listing stops at the first pair PairAt cannot return.
  for (int i = 0; args && args->PairAt(i, name, value); ++i)
    std::printf("\t\t%.*s = %.*s\n", name.Length(), name.Text(), value.Length(),
                value.Text());
}

// ---- System-call failures ----

void Error::DoublePercents(StrBuf* buf, int from) {
  // A negative from counts as 0; a from at or past the end changes nothing.
  if (from < 0) from = 0;
  if (from >= buf->Length()) return;
  // Example: "50% done" from 0 becomes "50%% done". The doubled tail is built apart and then
  // replaces everything after from.
  StrBuf doubled;
  for (int i = from; i < buf->Length(); ++i) {
    char c = (*buf)[i];
    doubled.Extend(c);
    if (c == '%') doubled.Extend('%');
  }
  buf->SetLength(from);
  buf->Append(doubled);
}

void Error::SetSystemError(const char* operation, const char* arg) {
  StrBuf errmsg;
  // errno is read before Set and the binds run any other code.
  ErrnoText(&errmsg);
  // The three values bind in order to operation, arg and errmsg.
  Set(MsgOs::Sys) << operation << arg << errmsg;
}

void Error::SetSecondSystemError(const char* operation, const char* arg) {
  StrBuf errmsg;
  ErrnoText(&errmsg);
  Set(MsgOs::Sys2) << operation << arg << errmsg;
}

void Error::ErrnoText(StrBuf* out) { ErrnoTextOf(out, errno); }

namespace {

// strerror_r comes in two flavours; both overloads accept its result.
[[maybe_unused]] const char* StrerrorResult(int, const char* buffer) {
  return buffer;
}
[[maybe_unused]] const char* StrerrorResult(const char* text, const char*) {
  return text;
}

}  // namespace

void Error::ErrnoTextOf(StrBuf* out, int code) {
  // buffer starts empty, so a failing XSI call yields empty text.
  char buffer[256] = "";
  out->Set(StrerrorResult(strerror_r(code, buffer, sizeof(buffer)), buffer));
}

bool Error::ErrnoIsSet() { return errno != 0; }
int Error::ReadErrno() { return errno; }
void Error::WriteErrno(int value) { errno = value; }

}  // namespace q9
