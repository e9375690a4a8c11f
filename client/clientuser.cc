/*
 * Console behaviour of ClientUser. Messages, text and tagged records go to stdout or stderr, while
 * prompts and input data come from standard input. Diffs, merges, editors and pagers run through
 * the shell, with SIGINT ignored while they do. Each Emit method forwards to the matching Output
 * method. Message and ErrorPause settle the spec file EditFile recorded in editedFile, either
 * removing it or telling the user it was kept. The client, the settings and the output character
 * set are read and written under the mutex that Lock holds, and a failure to lock ends the
 * process.
 */
#include "client/clientuser.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "charset/charsetapi.h"
#include "charset/convertercache.h"
#include "client/actionresolveprompt.h"
#include "client/clientmerge.h"
#include "client/clientprogress.h"
#include "files/environment.h"
#include "files/erroroutput.h"
#include "support/commandrunner.h"
#include "support/error.h"
#include "support/globals.h"
#include "support/interrupthandler.h"
#include "support/msgclient.h"
#include "support/msgserver.h"
#include "support/strdict.h"
#include "text/diffoptions.h"
#include "text/diffwriter.h"

namespace q9 {

namespace {

// Shown in place of a diff when the files are not both text and their contents differ.
const char kFilesDiffer[] = "(... files differ ...)\n";
const char kHitReturn[] = "Hit return to continue...";

// The low four bits of kind hold the base type; the bits above them are ignored by the kind tests
// below.
int BaseKind(const FileSys* file) { return file->kind & 0xf; }

bool IsUnicodeKind(int base) {
  return base == KindUnicode || base == KindUtf16 || base == KindUtf8;
}

bool IsTextKind(int base) { return base == KindText || IsUnicodeKind(base); }

// A length of zero or less writes nothing.
void WriteStdout(const char* data, int length) {
  if (length > 0) std::fwrite(data, 1, static_cast<size_t>(length), stdout);
}

void WriteStdout(const char* text) {
  WriteStdout(text, static_cast<int>(std::strlen(text)));
}

// Same subsystem and subcode as the catalogue record.
bool FirstMessageIs(const Error* e, const MessageId& id) {
  const MessageId* first = e->IdCount() > 0 ? e->IdAt(0) : nullptr;
  return first && first->UniqueCode() == id.UniqueCode();
}

// Appends standard input up to and including a newline, at most max
// bytes; byte by byte, so nothing after the line is taken.  False at the
// end of input or on a read failure.
bool ReadStdinLine(StrBuf* line, int max) {
  // max counts only the bytes this call appends, not what line already held. A line that reaches
  // max returns true without a newline, leaving the rest of it for the next read.
  int start = line->Length();
  while (line->Length() - start < max) {
    char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    // Interrupted reads are retried, so a signal does not cut the line short.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    line->Extend(c);
    if (c == '\n') break;
  }
  return true;
}

// Compares two files; a failure counts as no difference.
bool ContentsDiffer(FileSys* a, FileSys* b) {
  Error ignored;
  return a->ContentsDiffer(b, &ignored);
}

// SIGINT ignored for the lifetime; the previous disposition put back.
class InterruptsIgnored {
 public:
  InterruptsIgnored() {
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // saved is false when sigaction fails, so the destructor never restores a disposition it did
    // not change.
    saved = sigaction(SIGINT, &ignore, &previous) == 0;
  }
  ~InterruptsIgnored() {
    if (saved) sigaction(SIGINT, &previous, nullptr);
  }
  InterruptsIgnored(const InterruptsIgnored&) = delete;
  InterruptsIgnored& operator=(const InterruptsIgnored&) = delete;

 private:
  struct sigaction previous;
  bool saved;
};

}  // namespace

// Holds the user's mutex; a failure to lock ends the process.
class ClientUser::Lock {
 public:
  explicit Lock(pthread_mutex_t* mutex) : mutex(mutex) {
    // pthread functions return their error code instead of setting errno, so the code is copied
    // into errno for SetSystemError to report.
    int status = pthread_mutex_lock(mutex);
    if (status == 0) return;
    errno = status;
    Error e;
    e.SetSystemError("pthread_mutex_lock", "ClientUser");
    GlobalErrorOutput.ReportAndExit(&e);
  }
  ~Lock() { pthread_mutex_unlock(mutex); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  pthread_mutex_t* mutex;
};

// An apiLevel of -1 means DefaultApiLevel.
ClientUser::ClientUser(int interactive, int apiLevel)
    : interactive(interactive),
      mutex(new pthread_mutex_t),
      apiLevel(apiLevel == -1 ? DefaultApiLevel : apiLevel) {
  pthread_mutex_init(mutex.get(), nullptr);
}

ClientUser::~ClientUser() { pthread_mutex_destroy(mutex.get()); }

// ---- Back-pointers ----

void ClientUser::AttachClient(Client* value) {
  Lock lock(mutex.get());
  client = value;
}

void ClientUser::AttachSettings(Environment* value) {
  Lock lock(mutex.get());
  settings = value;
}

Environment* ClientUser::Settings() {
  Lock lock(mutex.get());
  // With no settings attached, GlobalEnvironment is returned, so callers never get null. Only the
  // read of the pointer happens under the lock.
  return settings ? settings : &GlobalEnvironment;
}

const char* ClientUser::SettingValue(const char* name) {
  return Settings()->Get(name);
}

// ---- Output ----

int ClientUser::inputLineMode = 0;

void ClientUser::InputData(StrBuf* buf, Error* e) {
  if (inputLineMode) {
    InputLines(buf);
    return;
  }
  // In block mode, input is read until end of input in chunks of the file I/O size, or 65536 when
  // that size is not positive.
  int chunk = FileSys::IoChunkSize();
  if (chunk <= 0) chunk = 65536;
  for (;;) {
    int kept = buf->Length();
    char* at = buf->Alloc(chunk);
    ssize_t n = read(STDIN_FILENO, at, static_cast<size_t>(chunk));
    // Each pass reserves chunk bytes and then trims the length to what read returned, so the
    // buffer never counts bytes that were not read. EINTR retries; any other error sets e and
    // keeps what was read so far.
    buf->SetLength(kept + (n > 0 ? static_cast<int>(n) : 0));
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) e->SetSystemError("read", "stdin");
    break;
  }
  buf->Terminate();
}

// Lines until the end of input or a line of a lone "." (which is dropped).
void ClientUser::InputLines(StrBuf* buf) {
  for (;;) {
    StrBuf line;
    // Each piece is at most MaxPromptLength bytes. A last line without a newline is kept when
    // input ends.
    bool more = ReadStdinLine(&line, MaxPromptLength);
    // ".\n" and ".\r\n" both end the input; a line such as ".x" is ordinary data.
    if (line.Length() >= 2 && line[0] == '.' &&
        (line[1] == '\r' || line[1] == '\n')) {
      break;
    }
    buf->Append(line);
    if (!more) break;
  }
  buf->Terminate();
}

void ClientUser::HandleError(Error* e) {
  StrBuf text;
  e->Format(&text, EF_NEWLINE);
  EmitErrorText(text.Text());
}

void ClientUser::Message(Error* e) {
  // An info message reaches EmitInfo with its generic level as a digit, so level 1 gives '1' and a
  // "... " prefix.
  if (e->GetSeverity() == E_INFO) {
    StrBuf text;
    e->Format(&text, 0);
    EmitInfo(static_cast<char>('0' + e->GetGeneric()), text.Text());
    // With a spec file pending from EditFile, the file is kept and the user told so when an info
    // message is SpecNotCorrected or an error is anything but SpecError. Every other outcome
    // removes the file. editedFile is cleared afterwards, so only the first message after an edit
    // settles it.
    if (editedFile.IsEmpty()) return;
    if (FirstMessageIs(e, MsgServer::SpecNotCorrected)) {
      Error kept;
      kept.Set(MsgClient::EditKept) << editedFile;
      HandleError(&kept);
    } else {
      RemoveEditedFile();
    }
  } else {
    HandleError(e);
    if (editedFile.IsEmpty()) return;
    if (FirstMessageIs(e, MsgServer::SpecError)) {
      RemoveEditedFile();
    } else {
      Error kept;
      kept.Set(MsgClient::EditKept) << editedFile;
      HandleError(&kept);
    }
  }
  editedFile.Clear();
}

void ClientUser::RemoveEditedFile() {
  std::unique_ptr<FileSys> file(NewFile(KindUnicode));
  // Any kind removes a path; a factory without unicode files is no reason
  // to keep the spec file.
  if (!file) file.reset(NewFile(KindBinary));
  // When neither kind can be made, the file is left where it is.
  if (!file) return;
  file->SetPath(editedFile);
  file->Remove(nullptr);
}

void ClientUser::OutputError(const char* text) {
  // stdout is flushed first, so the error appears after any text already written.
  std::fflush(stdout);
  std::fputs(text, stderr);
  std::fflush(stderr);
}

void ClientUser::OutputInfo(char level, const char* text) {
  // quiet suppresses info output only; errors still reach stderr. Levels '1' and '2' get one or
  // two "... " indents.
  if (quiet) return;
  if (level == '1') WriteStdout("... ");
  if (level == '2') WriteStdout("... ... ");
  WriteStdout(text);
  WriteStdout("\n", 1);
}

void ClientUser::OutputBinary(const char* data, int length) {
  WriteStdout(data, length);
}

void ClientUser::OutputText(const char* data, int length) {
  WriteStdout(data, length);
}

void ClientUser::OutputTagged(StrDict* record) {
  StrPtr name, value;
  // Each pair is shown as "name value", except func and specFormatted. Names that begin with
  // "other" go one indent deeper. A blank info line ends the record.
  for (int i = 0; record->PairAt(i, name, value); ++i) {
    if (name == "func" || name == "specFormatted") continue;
    StrBuf line;
    line << name << " " << value;
    EmitInfo(name.HasPrefix("other", 5) ? '2' : '1', line.Text());
  }
  OutputInfo('0', "");
}

int ClientUser::OutputTaggedPartial(StrDict*) { return 0; }

void ClientUser::ShowHelp(const char* const* lines) {
  for (; *lines; ++lines) {
    WriteStdout(*lines);
    WriteStdout("\n", 1);
  }
}

// ---- Prompts ----

void ClientUser::Prompt(Error* message, StrBuf* reply, int noEcho, Error* e) {
  StrBuf text;
  message->Format(&text, 0);
  Prompt(text, reply, noEcho, e);
}

void ClientUser::Prompt(Error* message, StrBuf* reply, int noEcho, int noOutput,
                        Error* e) {
  StrBuf text;
  message->Format(&text, 0);
  Prompt(text, reply, noEcho, noOutput, e);
}

void ClientUser::Prompt(const StrPtr& message, StrBuf* reply, int noEcho,
                        Error* e) {
  Prompt(message, reply, noEcho, 0, e);
}

void ClientUser::Prompt(const StrPtr& message, StrBuf* reply, int noEcho,
                        int noOutput, Error* e) {
  // stdout is flushed even when the message is suppressed, so earlier output is visible before
  // input is awaited. The echo suppressor lives until the reply has been read.
  if (!noOutput) WriteStdout(message.Text(), message.Length());
  std::fflush(stdout);
  std::unique_ptr<EchoSuppressor> silent;
  if (noEcho) silent.reset(new EchoSuppressor);
  ReadTerminalLine(reply, e);
}

void ClientUser::ReadTerminalLine(StrBuf* reply, Error* e) {
  // End of input sets TerminalEof even when part of a line was read.
  reply->Clear();
  if (!ReadStdinLine(reply, MaxPromptLength)) {
    e->Set(MsgClient::TerminalEof);
    return;
  }
  // Only the final "\n" is dropped; a "\r" before it stays in the reply.
  if (reply->Length() > 0 && (*reply)[reply->Length() - 1] == '\n') {
    reply->SetLength(reply->Length() - 1);
    reply->Terminate();
  }
}

void ClientUser::ErrorPause(const char* text, Error* e) {
  EmitErrorText(text);
  StrBuf reply;
  Prompt(StrPtr(kHitReturn), &reply, 0, e);
  // The pending spec file is removed once the prompt returns, whether or not the prompt failed.
  if (!editedFile.IsEmpty()) {
    RemoveEditedFile();
    editedFile.Clear();
  }
}

// ---- External programs ----

void ClientUser::RunExternal(const StrPtr& program,
                             std::initializer_list<const char*> args,
                             const char* pager, Error* e) {
  CommandText command;
  // The program text is split into words, so a setting such as "diff -u" adds its own arguments.
  // Each element of args becomes a single word, and null elements are skipped.
  command.AppendSplit(program);
  for (const char* arg : args) {
    if (arg) command.AppendWord(arg);
  }
  if (pager && *pager) {
    // A pager is appended as a shell pipeline after the program.
    command.AppendSplit("|");
    command.AppendSplit(pager);
  }
  std::fflush(stdout);
  // SIGINT is ignored only while the shell runs, so an interrupt during the program does not end
  // the client.
  InterruptsIgnored ignored;
  // Only a failure to run the shell (-1) sets e; the program's own exit status is not checked.
  if (CommandRunner::RunShell(command.Text()) == -1) {
    e->SetSystemError("system", command.Text().Text());
  }
}

void ClientUser::LaunchEditor(FileSys* file, Environment* settings, Error* e) {
  if (!IsTextKind(BaseKind(file))) {
    // A temporary tells of the file it stands for, the one the user knows.
    e->Set(MsgClient::CantEditType) << file->ReportedPath();
    return;
  }
  // The editor is Q9EDITOR, then EDITOR, then "vi"; non-text kinds were refused above, before any
  // program runs.
  const char* editor = settings->Get("Q9EDITOR");
  if (!editor) editor = settings->Get("EDITOR");
  if (!editor) editor = "vi";
  RunExternal(StrPtr(editor), {file->GetPath().Text()}, nullptr, e);
}

void ClientUser::EditFile(FileSys* file, Error* e) {
  LaunchEditor(file, Settings(), e);
  // A file the editor never had is none to settle: it stays as the caller
  // left it, removed with its object when so marked.
  if (e->Failed()) return;
  // On success the path is kept in editedFile and the file object stops deleting it on close, so
  // the spec file stays until Message or ErrorPause settles it.
  editedFile.Set(file->GetPath());
  file->UnmarkDeleteOnClose();
}

void ClientUser::ForgetEditedFile(const FileSys& file) {
  // The pending file is forgotten only when the paths match; a different pending file stays.
  if (editedFile == file.GetPath()) editedFile.Clear();
}

void ClientUser::OpenUrl(const StrPtr& url) {
  Error notice;
  notice.Set(MsgClient::NavigateUrl) << url;
  HandleError(&notice);
  // The URL is always shown first. A Q9USEBROWSER of "false" or "no", in any letter case, stops
  // the launch; a failed launch is reported but not returned.
  const char* browser = SettingValue("Q9USEBROWSER");
  if (browser && (!StrPtr::FoldCompare(browser, "false") ||
                  !StrPtr::FoldCompare(browser, "no"))) {
    return;
  }
  int launched = 0;
  Error e;
  CommandRunner::OpenInBrowser(url, &launched, &e);
  if (e.Failed()) HandleError(&e);
}

void ClientUser::DiffFiles(FileSys* a, FileSys* b, int doPage,
                           const char* flags, Error* e) {
  DiffFiles(a, b, nullptr, doPage, flags, e);
}

void ClientUser::DiffFiles(FileSys* a, FileSys* b, FileSys* out, int doPage,
                           const char* flags, Error* e) {
  // Inputs that are not both text report only whether they differ, and nothing at all when they
  // are equal or the comparison fails.
  if (!IsTextKind(BaseKind(a)) || !IsTextKind(BaseKind(b))) {
    if (!ContentsDiffer(a, b)) return;
    if (!out) {
      WriteStdout(kFilesDiffer);
      return;
    }
    out->Open(AccessWrite, e);
    // sizeof - 1 leaves out the terminating NUL.
    if (!e->Failed()) out->Write(kFilesDiffer, sizeof kFilesDiffer - 1, e);
    out->Close(e);
    return;
  }
  bool unicode = IsUnicodeKind(BaseKind(a));
  // Q9DIFF, then DIFF; Q9DIFFUNICODE, which takes precedence, is looked up only when a is a
  // unicode kind. With none set, the built-in diff runs. Paging uses Q9PAGER, then PAGER.
  const char* program = SettingValue("Q9DIFF");
  if (!program) program = SettingValue("DIFF");
  const char* unicodeProgram =
      unicode ? SettingValue("Q9DIFFUNICODE") : nullptr;
  const char* pager = nullptr;
  if (doPage) {
    pager = SettingValue("Q9PAGER");
    if (!pager) pager = SettingValue("PAGER");
  }
  if (!program && !unicodeProgram) {
    DiffBuiltin(a, b, out, pager, flags, e);
    return;
  }
  StrBuf dashFlags;
  if (flags && *flags) dashFlags << "-" << flags;
  // The character set name goes only to the unicode program, and it names a's content set.
  const char* charsetName =
      unicodeProgram ? CharSetApi::NameOf(a->contentCharSet) : nullptr;
  RunExternal(StrPtr(unicodeProgram ? unicodeProgram : program),
              {dashFlags.IsEmpty() ? nullptr : dashFlags.Text(), charsetName,
               a->GetPath().Text(), b->GetPath().Text()},
              pager, e);
}

namespace {

// A file object of the kind made for file (a copy, a view or a temporary):
// it takes the sets of names and content file carries, the client's that
// made it, not the process's default, which the last client to set one
// left.
std::unique_ptr<FileSys> MakeFor(const FileSys& file, FileKind kind) {
  std::unique_ptr<FileSys> made = FileSys::Make(kind);
  if (made) made->TakeCharSets(file);
  return made;
}

// The same, delete-on-close and named after a fresh name in the temporary
// directory.
std::unique_ptr<FileSys> MakeTempFor(const FileSys& file, FileKind kind) {
  std::unique_ptr<FileSys> temp = MakeFor(file, kind);
  if (!temp) return temp;
  temp->MarkDeleteOnClose();
  temp->MakeTempInTempDir();
  return temp;
}

// A delete-on-close copy of the file in UTF-8, through the converter from
// its content set; null on failure (set in e).
std::unique_ptr<FileSys> Utf8Copy(FileSys* file, Error* e) {
  std::unique_ptr<FileSys> copy = MakeTempFor(*file, KindBinary);
  // Both objects are made before the null check, so a failure of either returns null with e
  // unchanged. source names the same place as file but is a separate object, so setting its
  // converter leaves the caller's file unchanged.
  std::unique_ptr<FileSys> source(FileSys::Make(file->kind));
  if (!copy || !source) return nullptr;
  source->NameAfter(*file);
  source->contentCharSet = file->contentCharSet;
  ConverterCache converters;
  source->SetContentConverter(
      converters.Get(file->contentCharSet, CharSetApi::kUtf8));
  source->CopyTo(copy.get(), PermReadWrite, e);
  if (e->Failed()) return nullptr;
  return copy;
}

// A file object of the kind viewing the file as raw bytes: the same
// place, proved as the file's own opens prove it.
std::unique_ptr<FileSys> RawView(FileSys* file) {
  std::unique_ptr<FileSys> raw(FileSys::Make(KindBinary));
  raw->NameAfter(*file);
  return raw;
}

}  // namespace

void ClientUser::DiffBuiltin(FileSys* a, FileSys* b, FileSys* out,
                             const char* pager, const char* flags, Error* e) {
  bool unicode = IsUnicodeKind(BaseKind(a));
  int cs = OutputCharset();
  // cs is the set the diff is shown in. When the user has none and the files are unicode, it
  // becomes the content set the two files share, or 0 when their sets differ.
  if (unicode && cs == 0)
    cs = a->contentCharSet == b->contentCharSet ? a->contentCharSet : 0;

  // The inputs: the files as they are, or UTF-8 copies of both.  Lines
  // of a set whose code unit is wider than a byte cannot be found in the
  // raw bytes, so such files are always copied.
  bool wide = CharSetApi::CodeUnitWidth(a->contentCharSet) > 1 ||
              CharSetApi::CodeUnitWidth(b->contentCharSet) > 1;
  std::unique_ptr<FileSys> inA, inB;
  bool convert;
  // Raw bytes are compared when the files are not unicode, or when a's set is byte-wide and is
  // UTF-8 or cs; conversion is then needed only if a's set differs from cs. Otherwise both files
  // are copied to UTF-8, and the output is converted when cs is above 1.
  if (!unicode || (!wide && (a->contentCharSet == CharSetApi::kUtf8 ||
                             a->contentCharSet == cs))) {
    inA = RawView(a);
    inB = RawView(b);
    convert = a->contentCharSet != cs;
  } else {
    inA = Utf8Copy(a, e);
    // b is copied only after a's copy succeeded; a null copy ends the diff.
    if (inA) inB = Utf8Copy(b, e);
    if (!inA || !inB) return;
    convert = cs > 1;
  }
  ConverterCache converters;
  CharSetCvt* toOutput =
      convert ? converters.Get(CharSetApi::kUtf8, cs) : nullptr;

  // Where the diff goes: out, a temporary file to page or convert, or the
  // standard output.
  std::unique_ptr<FileSys> temp;
  // A temporary is made only when there is no out and the output must be paged or converted. It
  // takes a unicode kind with a's newline bits, falling back to binary.
  if (!out && (pager || toOutput)) {
    temp = MakeTempFor(*a, KindUnicode | (a->kind & KindNewlineMask));
    if (!temp) temp = MakeTempFor(*a, KindBinary);
  }
  DiffOptions options(flags);
  Error outError;
  {
    DiffWriter writer;
    writer.SetInputs(inA.get(), inB.get(), &options, e);
    if (out)
      writer.OpenOutput(out->GetPath().Text(), &outError);
    else if (temp)
      writer.OpenOutput(temp->GetPath().Text(), &outError);
    else
      writer.AttachStream(stdout);
    // When the inputs could not be prepared and the format is unified, the error is dropped and
    // the whole of a is written as deleted; other formats keep the error.
    if (e->Failed()) {
      if (options.format == DiffUnified) {
        e->Clear();
        writer.WriteAllDeleted(inA.get(), e);
      }
    } else {
      writer.Write(&options);
    }
    // Output errors are collected apart from e and merged into it at the end, so an earlier input
    // error is not replaced.
    writer.FinishOutput(&outError);
  }
  if (outError.Failed()) {
    e->Merge(outError);
    return;
  }
  // Nothing remains to do when the diff went to out or stdout, or when it failed.
  if (!temp || e->Failed()) return;
  // Conversion takes precedence; ShowConverted also pages when a pager is set.
  if (toOutput) {
    ShowConverted(temp.get(), toOutput, a->kind, pager, e);
  } else {
    RunExternal(StrPtr(pager), {temp->GetPath().Text()}, nullptr, e);
  }
}

// Reads the diff output through the converter; pages a converted copy of
// the file's kind, or prints it in blocks.
void ClientUser::ShowConverted(FileSys* output, CharSetCvt* converter,
                               FileKind kind, const char* pager, Error* e) {
  // The temporary is read through the converter in 2048-byte blocks. With a pager, the blocks go
  // to a second delete-on-close temporary of the original kind, which is paged after it closes
  // without error; without one they go straight to stdout. A read of 0 or less ends the loop.
  std::unique_ptr<FileSys> source = MakeFor(*output, KindUnicode);
  if (!source) return;
  source->SetPath(output->Path());
  source->SetContentConverter(converter);
  source->Open(AccessRead, e);
  if (e->Failed()) return;
  std::unique_ptr<FileSys> paged;
  if (pager) {
    paged = MakeTempFor(*output, kind);
    if (paged) paged->Open(AccessWrite, e);
  }
  char block[2048];
  for (;;) {
    int got = source->Read(block, sizeof block, e);
    if (got <= 0 || e->Failed()) break;
    if (paged)
      paged->Write(block, got, e);
    else
      WriteStdout(block, got);
  }
  source->Close(e);
  if (!paged) return;
  paged->Close(e);
  if (!e->Failed())
    RunExternal(StrPtr(pager), {paged->GetPath().Text()}, nullptr, e);
}

void ClientUser::MergeFiles(FileSys* base, FileSys* theirs, FileSys* yours,
                            FileSys* result, Error* e) {
  // Q9MERGEUNICODE is used only for a unicode result whose content set is nonzero, and it receives
  // the set's name first. Otherwise Q9MERGE, then MERGE, receives the paths in the order base,
  // theirs, yours, result. With neither set, NoMergeProgram is reported and nothing runs.
  const char* unicodeProgram = SettingValue("Q9MERGEUNICODE");
  if (IsUnicodeKind(BaseKind(result)) && result->contentCharSet != 0 &&
      unicodeProgram) {
    RunExternal(StrPtr(unicodeProgram),
                {CharSetApi::NameOf(result->contentCharSet),
                 base->GetPath().Text(), theirs->GetPath().Text(),
                 yours->GetPath().Text(), result->GetPath().Text()},
                nullptr, e);
    return;
  }
  const char* program = SettingValue("Q9MERGE");
  if (!program) program = SettingValue("MERGE");
  if (!program) {
    e->Set(MsgClient::NoMergeProgram);
    return;
  }
  RunExternal(StrPtr(program),
              {base->GetPath().Text(), theirs->GetPath().Text(),
               yours->GetPath().Text(), result->GetPath().Text()},
              nullptr, e);
}

// The interactive resolves are the merge's and the prompt's own dialogues.
MergeOutcome ClientUser::ResolveMerge(ClientMerge* merge, Error* e) {
  return merge->ResolveInteractively(e);
}

MergeOutcome ClientUser::ResolveAction(ActionResolvePrompt* prompt, int preview,
                                       Error* e) {
  return prompt->Ask(preview, e);
}

// ---- Files, progress and the small rest ----

FileSys* ClientUser::NewFile(FileKind kind) {
  // The caller owns the object. It is FileSys::Make's result, which may be null, as
  // RemoveEditedFile allows.
  return FileSys::Make(kind).release();
}

std::unique_ptr<FileSys> ClientUser::MakeUnnamedFile(FileKind kind) {
  return std::unique_ptr<FileSys>(NewFile(kind));
}

ClientProgress* ClientUser::MakeProgressForSize(int type, int64_t size) {
  // Sizes of 1023 bytes or less get no progress; 1024 and above ask MakeProgress.
  return size > 1023 ? MakeProgress(type) : nullptr;
}

// No progress indicator by default; ClientUserProgress makes text ones.
ClientProgress* ClientUser::MakeProgress(int) { return nullptr; }
int ClientUser::WantsProgress() { return 0; }
int ClientUser::AllowsParallelProgress() { return 0; }
void ClientUser::CommandFinished() {}
void ClientUser::UseOutputCharset(int charset) {
  Lock lock(mutex.get());
  outputCharset = charset;
}

int ClientUser::OutputCharset() const {
  Lock lock(mutex.get());
  return outputCharset;
}

void ClientUser::DisableInterruptCleanup() { GlobalInterruptHandler.Suspend(); }

void ClientUser::MakeQuiet() { quiet = 1; }

int ClientUser::IsInteractiveTerminal() {
  // True only when constructed as interactive, not made quiet, and with all three standard streams
  // on terminals.
  return interactive && !quiet && isatty(STDIN_FILENO) &&
         isatty(STDOUT_FILENO) && isatty(STDERR_FILENO);
}

int ClientUser::AuxWord() { return auxWord; }

void ClientUser::SetParallelTransfer(ClientTransfer* engine) {
  // Takes ownership; any previous engine is destroyed. InstallSsoHandler below does the same for
  // its handler.
  transfer.reset(engine);
}

ClientTransfer* ClientUser::ParallelTransfer() { return transfer.get(); }

void ClientUser::InstallSsoHandler(LoginSsoHandler* handler) {
  ssoHandler.reset(handler);
}

LoginSsoHandler* ClientUser::SsoHandler() { return ssoHandler.get(); }

int ClientUser::EmitErrorText(const char* text) {
  OutputError(text);
  return 0;
}

int ClientUser::EmitInfo(char level, const char* text) {
  OutputInfo(level, text);
  return 0;
}

int ClientUser::EmitBinary(const char* data, int length) {
  OutputBinary(data, length);
  return 0;
}

int ClientUser::EmitText(const char* data, int length) {
  OutputText(data, length);
  return 0;
}

int ClientUser::EmitHelp(const char* const* lines) {
  ShowHelp(lines);
  return 0;
}

// ---- Subclasses ----

void ClientUserNULL::HandleError(Error* e) {
  // Without a keep target, errors are discarded. With one, keep holds a copy of the latest error,
  // with KeepTexts called on it.
  if (!keep) return;
  *keep = *e;
  keep->KeepTexts();
}

ClientProgress* ClientUserProgress::MakeProgress(int type) {
  // At most one text progress is made at a time: while any is active, null is returned.
  if (ClientProgressText::AnyActive()) return nullptr;
  return new ClientProgressText(type);
}

}  // namespace q9
