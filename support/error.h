// Error: the one failure value of the library.
//
// An operation that can fail takes an Error*, adds one or more catalogue
// messages (MessageId records) to it and binds their named arguments; the
// caller tests Failed().  An Error keeps up to 20 messages, carries the
// worst severity with its generic class, formats itself newest message
// first, and converts to and from three outside forms: RPC variables, a
// binary form with raw formats and arguments, and a binary form with
// expanded texts.
//
//   Error e;
//   e.Set(MsgSupp::Invalid) << option;
//   if (e.Failed()) ...
//
// Thread safety: an Error is a plain value that nothing locks; each thread
// fills its own.

#ifndef SUPPORT_ERROR_H
#define SUPPORT_ERROR_H

#include <cstdint>
#include <memory>

namespace q9 {

class StrPtr;
class StrBuf;
class StrDict;
class ErrorDetails;

// Severities, worst last.  Failed and fatal both print as "error".
enum SeverityLevel {
  E_EMPTY = 0,
  E_INFO = 1,
  E_WARN = 2,
  E_FAILED = 3,
  E_FATAL = 4,
};

// Code layout of a MessageId:
//   bits 31-28 severity, 27-24 argument count (informational),
//   23-16 generic class, 15-10 subsystem, 9-0 subcode.
// The low 16 bits (subsystem and subcode) are the message's unique code.
constexpr int MessageCode(int severity, int argCount, int generic,
                          int subsystem, int subcode) {
  return static_cast<int>((static_cast<uint32_t>(severity) << 28) |
                          (static_cast<uint32_t>(argCount) << 24) |
                          (static_cast<uint32_t>(generic) << 16) |
                          (static_cast<uint32_t>(subsystem) << 10) |
                          static_cast<uint32_t>(subcode));
}

// MessageCode checked at compile time: each field must fit its bits.
template <int Severity, int ArgCount, int Generic, int Subsystem, int SubCode>
struct CheckedMessageCode {
  static_assert(Severity >= 0 && Severity <= 4, "severity is 0 to 4");
  static_assert(ArgCount >= 0 && ArgCount <= 15, "argument count is 4 bits");
  static_assert(Generic >= 0 && Generic <= 255, "generic class is 8 bits");
  static_assert(Subsystem >= 0 && Subsystem <= 63, "subsystem is 6 bits");
  static_assert(SubCode >= 0 && SubCode <= 1023, "subcode is 10 bits");
  static constexpr int value =
      MessageCode(Severity, ArgCount, Generic, Subsystem, SubCode);
};

// A catalogue record: a packed code and a format text with %name%
// arguments.  Records are constant data; code raises a message by naming
// its record.
struct MessageId {
  int code;
  const char* fmt;

  int Severity() const { return (static_cast<uint32_t>(code) >> 28) & 0xf; }
  int ArgCount() const { return (code >> 24) & 0xf; }
  int Generic() const { return (code >> 16) & 0xff; }
  int Subsystem() const { return (code >> 10) & 0x3f; }
  int SubCode() const { return code & 0x3ff; }
  int UniqueCode() const { return code & 0xffff; }
};

// A row of a table searched by Error::FindFirst: a message and a value
// that goes with it.  The table ends with a row whose code has zero low
// 16 bits.
struct ErrorIdMap {
  MessageId id;
  const char* value;
};

// Flags of Error::FormatId / Error::Format.
enum ErrorFormatFlags {
  EF_INDENT = 0x01,   // a tab before each message
  EF_NEWLINE = 0x02,  // a newline after the oldest message too
  EF_NOXLATE = 0x04,  // ignore "lfmt<n>" replacement formats
  EF_CODE = 0x08,     // prefix each message with its unique code and ":"
};

class Error {
 public:
  // The most messages an Error holds; a further one overwrites the newest.
  static constexpr int MaxIds = 20;

  Error() = default;
  Error(const Error& other);
  Error& operator=(const Error& other);
  virtual ~Error();

  // Adding messages and binding their arguments.
  Error& Set(const MessageId& id);
  void SetWithArgs(const MessageId& id, StrDict* args);
  Error& operator<<(const StrPtr& arg);
  Error& operator<<(const StrPtr* arg);
  Error& operator<<(const char* arg);
  Error& operator<<(int arg);
  Error& operator<<(unsigned int arg);
  Error& operator<<(long arg);
  Error& operator<<(unsigned long arg);
  Error& operator<<(long long arg);
  Error& operator<<(unsigned long long arg);

  // Forgets the failure (severity 0); messages are discarded by the next Set.
  virtual void Clear() { severity_ = E_EMPTY; }
  // True for warning, failed and fatal.
  virtual bool Failed() const { return severity_ > E_INFO; }

  int GetSeverity() const { return severity_; }
  int GetGeneric() const { return generic_; }
  bool IsInfo() const { return severity_ == E_INFO; }
  bool IsWarning() const { return severity_ == E_WARN; }
  bool IsFatal() const { return severity_ == E_FATAL; }
  // The printed name of a severity: "empty", "info", "warning", "error".
  static const char* SeverityName(int severity);
  const char* SeverityName() const { return SeverityName(severity_); }

  // Inspecting the messages held (index 0 is the oldest).
  int IdCount() const;
  const MessageId* IdAt(int i) const;
  bool HasId(const MessageId& id) const;
  // True when the Error is not empty and holds a message whose format text
  // equals fmt, whatever its code (for server messages whose codes vary).
  bool HasFormat(const char* fmt) const;
  const char* const* FindFirst(const ErrorIdMap* table) const;
  void CapIdsAtEight();
  StrDict* GetArgs() const;

  // Formatting, newest message first.  which counts from 1 (oldest);
  // -1 formats all messages.
  void FormatId(int which, StrBuf* out, int flags) const;
  void Format(StrBuf* out, int flags = 0) const { FormatId(-1, out, flags); }

  void Merge(const Error& other, int skipDuplicates = 0);
  void KeepTexts();

  // RPC variable form: code0, fmt0, code1, fmt1, ... plus the arguments.
  void PackToDict(StrDict* out, int rawFormats = 0) const;
  // The Error then refers to dict's values: keep dict alive or KeepTexts().
  void UnpackFromDict(StrDict* dict);

  // Binary form with formats and arguments.
  void PackBinary(StrBuf* out) const;
  // The Error then refers to in's bytes: keep them alive or KeepTexts().
  void UnpackBinary(const StrPtr& in);

  // Binary form with expanded texts.
  void PackFormatted(StrBuf* out) const;
  void UnpackFormatted(const StrPtr& in);

  // Debug listing on standard output.
  void Dump(const char* label) const;

  // Doubles every "%" of buf from byte offset from on.
  static void DoublePercents(StrBuf* buf, int from);

  // System-call failures: "%operation%: %arg%: %errmsg%" with strerror(errno).
  void SetSystemError(const char* operation, const char* arg);
  void SetNetError(const char* operation, const char* arg) {
    SetSystemError(operation, arg);
  }
  // The same with "%operation2%: %arg2%: %errmsg2%".
  void SetSecondSystemError(const char* operation, const char* arg);

  static void ErrnoText(StrBuf* out);
  static void NetErrnoText(StrBuf* out) { ErrnoText(out); }
  static void ErrnoTextOf(StrBuf* out, int code);
  static bool ErrnoIsSet();
  static bool NetErrnoIsSet() { return ErrnoIsSet(); }
  static bool ErrnoIsSetAlt() { return ErrnoIsSet(); }
  static int ReadErrno();
  static void WriteErrno(int value);

 private:
  ErrorDetails* Details();
  void BindArg(const StrPtr& value);
  void TakeSeverity(int code);
  void MergeDetails(ErrorDetails& src, int skipDuplicates);
  bool HeldAmong(const MessageId& id, int firstCount) const;
  ErrorDetails* StartUnpack(int kept);
  bool UnpackBinaryIds(StrPtr* cursor, int count);
  void UnpackBinaryArgs(StrPtr* cursor);
  static void RebuildText(const StrPtr& block, int at, StrBuf* out);

  int severity_ = E_EMPTY;
  int generic_ = 0;
  // Deletes out of line, where ErrorDetails is complete, so that the
  // constructor stays constexpr and a global Error is constant-initialized.
  struct DetailsDeleter {
    void operator()(ErrorDetails* details) const;
  };
  std::unique_ptr<ErrorDetails, DetailsDeleter> details_;  // made on first use
};

}  // namespace q9

#endif  // SUPPORT_ERROR_H
