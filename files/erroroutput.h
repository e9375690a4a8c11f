// ErrorOutput: where error reports and buffered debug text go.
//
// Standard output, standard error, an append-only log file or syslog, with
// a tag that heads each report and an optional hook that sees every
// reported Error.  A report on a standard stream holds an exclusive lock
// of the stream's descriptor, so processes sharing a terminal or a
// redirected file never interleave within one report:
//
//   TrawlBot error:
//   <tab>newest message
//   <tab>oldest message

#ifndef FILES_ERROROUTPUT_H
#define FILES_ERROROUTPUT_H

#include <cstdint>
#include <memory>

#include "support/strbuf.h"
#include "support/textsink.h"

namespace q9 {

class Error;
class FileSys;
class StrBuf;

// Flags of ErrorOutput::ReportError.
enum ErrorReportFlags {
  ER_HEADER = 0x01,  // header line and tab-indented messages
  ER_HOOK = 0x02,    // call the hook
  ER_STD = 0x04,     // also write to the standard streams
};

class ErrorOutput final : public TextSink {
 public:
  enum Kind { LogFile = 0, StdOut = 1, StdErr = 2, Syslog = 3 };
  typedef void (*Hook)(void* context, Error* e);

  ErrorOutput();
  explicit ErrorOutput(const char* tag);
  // Copies tag and kind, not the hook; a log file gets its own file object.
  ErrorOutput(const ErrorOutput& other);
  ErrorOutput& operator=(const ErrorOutput&) = delete;
  ~ErrorOutput() override;

  void SetTag(const char* tag) { tag_ = tag; }
  const char* GetTag() const { return tag_; }
  int GetKind() const { return kind_; }
  void SetHook(Hook hook, void* context) {
    hook_ = hook;
    hookContext_ = context;
  }

  // Reports a non-empty Error with ErrorReportFlags.
  void ReportError(Error* e, int flags);
  // When e has failed: reports it with all flags and exits with status
  // 255; otherwise returns.
  void ReportAndExit(Error* e);

  // Writes a finished text to the destination (and, with alsoStd, to the
  // standard streams).
  void WriteText(const StrBuf& text, int alsoStd) override;
  // A copy as the copy constructor makes it.
  TextSink* Clone() const override;
  // Writes to standard error (toStderr non-zero) or standard output under
  // an exclusive lock of its descriptor.
  void WriteStd(const StrBuf& text, int toStderr);
  // One syslog record; withSeverity prefixes the Error's severity name.
  void WriteSyslog(Error* e, int withSeverity, const char* ident,
                   const char* text);

  // "syslog", "stdout", "stderr" or the path of an append-only log file.
  void SetOutput(const char* where);
  void RotateFile(const char* newName, int arg);
  int64_t FileSize();
  const char* FileName() const;
  void NoOp() {}

 private:
  void ResetDefaults();
  void WriteLogFile(const StrBuf& text);

  const char* tag_ = "Error";
  int kind_ = StdErr;
  std::unique_ptr<FileSys> logFile_;
  StrBuf logName_;  // logFile_'s path, which FileName shows
  Hook hook_ = nullptr;
  void* hookContext_ = nullptr;
};

// The destination of library-internal reports: tag "Error", standard
// error.
extern ErrorOutput GlobalErrorOutput;

}  // namespace q9

#endif  // FILES_ERROROUTPUT_H
