// ErrorOutput: reports on the standard streams, a log file or syslog.

#include "files/erroroutput.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "files/filesys.h"
#include "files/lockfile.h"
#include "support/error.h"
#include "support/globals.h"
#include "support/strbuf.h"

namespace q9 {

namespace {

// A KindAppend object for the path, read-write after closing.
std::unique_ptr<FileSys> MakeLogFile(const StrPtr& path) {
  // KindAppend makes each open add to the end of the file.
  std::unique_ptr<FileSys> file(FileSys::Make(KindAppend));
  file->SetPath(path);
  file->permsOnClose = PermReadWrite;
  return file;
}

// Reports that have nowhere else to go: the tag on standard error.
void ReportOnStderr(const char* tag, Error* e) {
  // A temporary output, so the failing log file is not tried again for this report.
  ErrorOutput out(tag);
  out.ReportError(e, ER_HEADER | ER_HOOK);
}

}  // namespace

ErrorOutput GlobalErrorOutput("Error");

ErrorOutput::ErrorOutput() = default;

ErrorOutput::ErrorOutput(const char* tag) : tag_(tag) {}

// The copy gets its own file object for the same path. The hook and its context are not carried
// over.
ErrorOutput::ErrorOutput(const ErrorOutput& other)
    : tag_(other.tag_), kind_(other.kind_) {
  if (other.kind_ == LogFile && other.logFile_) {
    logName_.Set(other.logName_);
    logFile_ = MakeLogFile(logName_);
  }
}

ErrorOutput::~ErrorOutput() = default;

TextSink* ErrorOutput::Clone() const { return new ErrorOutput(*this); }

void ErrorOutput::ResetDefaults() {
  tag_ = "Error";
  kind_ = StdErr;
  logFile_.reset();
  logName_.Clear();
}

// ---- Reports ----

void ErrorOutput::ReportError(Error* e, int flags) {
  if (e->GetSeverity() == E_EMPTY) return;
  // A null tag restores every default, which also drops any log file.
  if (!tag_) ResetDefaults();
  StrBuf text;
  // With a header, the text is indented beneath the header line.
  e->Format(&text, EF_NEWLINE | (flags & ER_HEADER ? EF_INDENT : 0));
  // Syslog reports carry no tag header, and the hook is not called.
  if (kind_ == Syslog) {
    WriteSyslog(e, flags & ER_HEADER, nullptr, text.Text());
    if (flags & ER_STD) WriteStd(text, 1);
    return;
  }
  if (flags & ER_HEADER) {
    StrBuf report;
    report << tag_ << " " << e->SeverityName() << ":\n" << text;
    WriteText(report, flags & ER_STD);
  } else {
    WriteText(text, flags & ER_STD);
  }
  if ((flags & ER_HOOK) && hook_) hook_(hookContext_, e);
}

void ErrorOutput::ReportAndExit(Error* e) {
  if (!e->Failed()) return;
  ReportError(e, ER_HEADER | ER_HOOK | ER_STD);
  // std::exit(-1) yields exit status 255 on POSIX systems.
  std::exit(-1);
}

// ---- Writing ----

void ErrorOutput::WriteText(const StrBuf& text, int alsoStd) {
  if (kind_ == Syslog) {
    WriteSyslog(nullptr, 0, nullptr, text.Text());
    if (alsoStd) WriteStd(text, 1);
    return;
  }
  if (logFile_) {
    WriteLogFile(text);
    if (alsoStd) WriteStd(text, 1);
    return;
  }
  if (kind_ == StdOut) {
    WriteStd(text, 0);
    // With stdout as the output, the copy for standard error is skipped when both streams are
    // terminals, where it would show twice.
    if (alsoStd && !(isatty(STDOUT_FILENO) && isatty(STDERR_FILENO)))
      WriteStd(text, 1);
  } else if (kind_ == StdErr || alsoStd) {
    WriteStd(text, 1);
  }
}

void ErrorOutput::WriteStd(const StrBuf& text, int toStderr) {
  FILE* stream = toStderr ? stderr : stdout;
  int fd = fileno(stream);
  // The exclusive lock keeps writers sharing the stream from interleaving; failures of the lock
  // are ignored.
  LockDescriptor(fd, LockExclusive, nullptr, 0);
  std::fwrite(text.Text(), 1, text.Length(), stream);
  std::fflush(stream);
  LockDescriptor(fd, LockUnlock, nullptr, 0);
}

void ErrorOutput::WriteSyslog(Error* e, int withSeverity, const char* ident,
                              const char* text) {
  if (!tag_) ResetDefaults();
  // The log is opened and closed for each message; the ident defaults to the tag.
  openlog(ident ? ident : tag_, LOG_PID, LOG_DAEMON);
  if (withSeverity && e)
    syslog(e->IsFatal() ? LOG_ERR : LOG_WARNING, "%s: %s", e->SeverityName(),
           text);
  else
    syslog(LOG_WARNING, "%s", text);
  closelog();
}

// ---- The log file ----

void ErrorOutput::SetOutput(const char* where) {
  // Only these three words are special; any other text is taken as a file path.
  if (std::strcmp(where, "syslog") == 0) {
    kind_ = Syslog;
    return;
  }
  if (std::strcmp(where, "stdout") == 0) {
    kind_ = StdOut;
    return;
  }
  if (std::strcmp(where, "stderr") == 0) {
    kind_ = StdErr;
    return;
  }
  std::unique_ptr<FileSys> file = MakeLogFile(StrPtr(where));
  Error e;
  // The parent directories are made, and a trial open checks that the file can be written; the
  // file is closed again at once.
  file->MakeParentDirs(file->GetPath(), &e);
  if (!e.Failed()) file->Open(AccessWrite, &e);
  if (e.Failed())
    GlobalErrorOutput.ReportError(&e, ER_HEADER | ER_HOOK);
  else
    kind_ = LogFile;
  file->CloseAndDiscard();
  // Kept even when it failed: later writes try it and fall back.
  logFile_ = std::move(file);
  logName_.Set(StrPtr(where));
}

void ErrorOutput::WriteLogFile(const StrBuf& text) {
  Error e;
  // Each message opens, writes and closes the file, so a file renamed away is not written to
  // afterward.
  logFile_->Open(AccessWrite, &e);
  if (!e.Failed()) logFile_->Write(text.Text(), text.Length(), &e);
  if (!e.Failed()) logFile_->Close(&e);
  if (!e.Failed()) return;
  // On failure the message goes to syslog, then the failure itself to syslog, then to standard
  // error.
  logFile_->CloseAndDiscard();
  WriteSyslog(nullptr, 0, nullptr, text.Text());
  StrBuf failure;
  e.Format(&failure, EF_NEWLINE);
  WriteSyslog(&e, 1, nullptr, failure.Text());
  ReportOnStderr(tag_, &e);
}

// Renames the log file away; arg is accepted for callers and unused.
void ErrorOutput::RotateFile(const char* newName, int) {
  if (!logFile_) return;
  std::unique_ptr<FileSys> target(FileSys::Make(KindText));
  target->SetPath(StrPtr(newName));
  Error e;
  logFile_->RenameTo(target.get(), &e);
  if (e.Failed()) ReportOnStderr(tag_, &e);
}

int64_t ErrorOutput::FileSize() {
  if (!logFile_) return 0;
  Error e;
  // 0 is returned both for an empty file and for one that cannot be opened.
  logFile_->Open(AccessRead, &e);
  if (e.Failed()) {
    logFile_->CloseAndDiscard();
    return 0;
  }
  int64_t size = logFile_->GetLength();
  logFile_->CloseAndDiscard();
  return size;
}

const char* ErrorOutput::FileName() const {
  // The name is kept even when SetOutput failed to open the file.
  return logFile_ ? logName_.Text() : nullptr;
}

}  // namespace q9
