/*
 * Tests how ClientUser talks to the console and to the user's programs: info levels and quiet
 * mode, tagged records, routing of messages, progress, reading standard input, the built-in and
 * external diff, editor, merge and pager, opening URLs, and prompts on a real terminal. Every file
 * goes under one scratch directory at fixed names, so each test overwrites or removes what it
 * reuses. ExternalProgramTest stands a logging shell stub in for every external program and clears
 * every program setting, so only the settings a test names apply. Output capture must begin before
 * the calls it checks and be read after them, and any redirected standard input is saved with dup
 * and put back with dup2 before the test ends.
 */
#include "client/clientuser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "charset/charsetapi.h"
#include "client/clientprogress.h"
#include "files/environment.h"
#include "support/error.h"
#include "support/msgclient.h"
#include "support/msgserver.h"
#include "support/strdict.h"

using namespace q9;

namespace {

// Q9_SCRATCH picks the scratch directory; without it, files land in the current directory.
std::string Scratch() {
  const char* dir = std::getenv("Q9_SCRATCH");
  return dir ? dir : ".";
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void WriteFile(const std::string& path, const std::string& text) {
  // Binary mode writes bytes such as NUL exactly; the temporary stream is flushed and closed at
  // the end of the statement, before any caller opens the file.
  std::ofstream(path, std::ios::trunc | std::ios::binary) << text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string CapturedOut() {
  // Flushing first keeps text still buffered in stdio from being missed by the capture.
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

std::string CapturedErr() {
  std::fflush(stderr);
  return testing::internal::GetCapturedStderr();
}

// Kinds the factory cannot make yet are stood in for by a text file.
std::unique_ptr<FileSys> MakeFile(FileKind kind, const std::string& path) {
  // A null result from the factory falls back to a text file; the requested kind is then written
  // over it, so ClientUser still sees that kind.
  std::unique_ptr<FileSys> f(FileSys::Make(kind));
  if (!f) f = FileSys::Make(KindText);
  f->kind = kind;
  f->SetPath(StrPtr(path.c_str()));
  return f;
}

// ---- Console output ----

TEST(ClientUserTest, OutputInfoLevelsAndQuiet) {
  ClientUser user;
  testing::internal::CaptureStdout();
  // Level '0' prints bare text, and each further level adds one "... " prefix, so '2' gives two.
  user.OutputInfo('0', "zero");
  user.OutputInfo('1', "one");
  user.OutputInfo('2', "two");
  // Once quiet, info lines are dropped: "hidden" must not appear.
  user.MakeQuiet();
  user.OutputInfo('1', "hidden");
  EXPECT_EQ("zero\n... one\n... ... two\n", CapturedOut());
}

TEST(ClientUserTest, OutputTaggedPrintsOtherNamesDeeperAndSkipsFunc) {
  StrBufDict record;
  record.SetValue("func", "client-FstatInfo");
  record.SetValue("depotFile", "//depot/a");
  record.SetValue("otherOpen", "2");
  // The expected text has no line for specFormatted or func, puts otherOpen one level deeper, and
  // ends the record with a blank line.
  record.SetValue("specFormatted", "");
  ClientUser user;
  testing::internal::CaptureStdout();
  user.OutputTagged(&record);
  EXPECT_EQ("... depotFile //depot/a\n... ... otherOpen 2\n\n", CapturedOut());
}

TEST(ClientUserTest, MessageSendsInfoToOutputAndTheRestToErrors) {
  ClientUser user;
  Error info;
  // An info-severity error goes to standard output, while the failure below goes to standard error
  // alone.
  info.Set(MsgServer::SpecNotCorrected);  // severity info
  Error failure;
  failure.Set(MsgClient::NoMergeProgram);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  user.Message(&info);
  user.Message(&failure);
  std::string err = CapturedErr();
  std::string out = CapturedOut();
  EXPECT_NE(std::string::npos,
            out.find("Specification not corrected -- giving up.\n"));
  EXPECT_EQ("No merge program specified with $Q9MERGE or $MERGE.\n", err);
}

TEST(ClientUserTest, ShowHelpAndMakeProgressForSize) {
  struct Counting : ClientUser {
    ClientProgress* MakeProgress(int) override {
      ++asked;
      return nullptr;
    }
    int asked = 0;
  } user;
  // 1023 bytes asks for no indicator and 1024 asks once, so the size threshold sits between them.
  user.MakeProgressForSize(0, 1023);
  EXPECT_EQ(0, user.asked);
  user.MakeProgressForSize(0, 1024);
  EXPECT_EQ(1, user.asked);

  // EmitHelp prints each line with a newline and stops at the null entry.
  const char* lines[] = {"a", "b", nullptr};
  testing::internal::CaptureStdout();
  user.EmitHelp(lines);
  EXPECT_EQ("a\nb\n", CapturedOut());
}

TEST(ClientUserTest, NullUserKeepsOrDropsErrors) {
  Error failure;
  failure.Set(MsgClient::CantEditType) << "f.bin";
  Error kept;
  // A user built with an Error stores messages there; the default one drops them, and neither
  // writes to standard error.
  ClientUserNULL keeping(&kept);
  testing::internal::CaptureStderr();
  keeping.Message(&failure);
  ClientUserNULL dropping;
  dropping.Message(&failure);
  dropping.OutputInfo('0', "x");
  EXPECT_EQ("", CapturedErr());
  // After the original is cleared, kept still formats the text, so it holds its own copy of the
  // message.
  failure.Clear();
  StrBuf text;
  kept.Format(&text);
  EXPECT_EQ(std::string("f.bin - can't edit this type of file!"), text.Text());
}

TEST(ClientUserTest, ProgressUserMakesOneTextIndicatorAtATime) {
  ClientUserProgress user;
  EXPECT_EQ(1, user.WantsProgress());
  std::unique_ptr<ClientProgress> first(user.MakeProgress(1));
  ASSERT_NE(nullptr, first);
  // While the first indicator is alive a second request returns null; releasing it allows a new
  // one.
  EXPECT_EQ(nullptr, user.MakeProgress(1));
  first.reset();
  std::unique_ptr<ClientProgress> second(user.MakeProgress(1));
  EXPECT_NE(nullptr, second);
}

// InputData with standard input read from a file holding data.
std::string InputFrom(const std::string& data, int lineMode) {
  std::string path = Scratch() + "/input.bin";
  WriteFile(path, data);
  // Standard input is saved, replaced by the data file, and restored after the read, so later
  // tests read the real input again.
  int saved = dup(STDIN_FILENO);
  int fd = open(path.c_str(), O_RDONLY);
  dup2(fd, STDIN_FILENO);
  close(fd);
  StrBuf buf;
  Error e;
  // The line mode is set through a static call, so it is reset to 0 at once, before another test
  // sees it.
  ClientUser::SetInputLineMode(lineMode);
  ClientUser().InputData(&buf, &e);
  ClientUser::SetInputLineMode(0);
  dup2(saved, STDIN_FILENO);
  close(saved);
  EXPECT_FALSE(e.Failed());
  return std::string(buf.Text(), buf.Length());
}

TEST(ClientUserTest, InputDataReadsAllOfStandardInput) {
  // 200000 bytes is meant to need several reads, ending with a short tail.
  std::string big = std::string(200000, 'x') + "end";
  struct Case {
    int lineMode;
    std::string in, expected;
  } cases[] = {
      {0, big, big},  // several chunks
      {0, "a\n.\nb", "a\n.\nb"},
      {1, "a\r\nb\n.\r\nc\n", "a\r\nb\n"},
      {1, "a\n.x\n.\n", "a\n.x\n"},
      {1, "x\ny", "x\ny"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, InputFrom(c.in, c.lineMode))
        << "mode " << c.lineMode << " " << c.in.substr(0, 20);
  }
}

TEST(ClientUserTest, BinaryDiffReportsOnlyWhenContentsDiffer) {
  std::string a = Scratch() + "/a.bin", b = Scratch() + "/b.bin",
              c = Scratch() + "/c.txt", out = Scratch() + "/diff.out";
  // a and b hold the same bytes under different kinds, so the first diff prints nothing; c has one
  // more byte, so the second prints the single notice.
  WriteFile(a, std::string("\0\1\2", 3));
  WriteFile(b, std::string("\0\1\2", 3));
  WriteFile(c, std::string("\0\1\2\3", 4));
  auto fa = MakeFile(KindBinary, a);
  auto fb = MakeFile(KindText, b);
  auto fc = MakeFile(KindText, c);
  ClientUser user;
  Error e;
  testing::internal::CaptureStdout();
  user.DiffFiles(fa.get(), fb.get(), 0, "", &e);
  user.DiffFiles(fa.get(), fc.get(), 0, "", &e);
  EXPECT_EQ("(... files differ ...)\n", CapturedOut());

  auto fout = MakeFile(KindText, out);
  // Given an output file, the same notice goes into the file rather than to the screen.
  user.DiffFiles(fa.get(), fc.get(), fout.get(), 0, "", &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ("(... files differ ...)\n", ReadFile(out));
}

// Without a diff program the built-in diff writes the requested format;
// GNU patch rebuilds the second file from it.
TEST(ClientUserTest, BuiltInDiffOutputAppliesWithPatch) {
  std::string a = Scratch() + "/old.txt", b = Scratch() + "/new.txt",
              out = Scratch() + "/builtin.diff",
              rebuilt = Scratch() + "/rebuilt.txt";
  WriteFile(a, "one\ntwo\nthree\nfour\nfive\n");
  // The new file ends without a newline, which each format must express for patch to rebuild it
  // byte for byte.
  WriteFile(b, "one\n2\nthree\nfour\nfive\nsix");
  auto fa = MakeFile(KindText, a);
  auto fb = MakeFile(KindText, b);
  ClientUser user;
  // Unified, context, and the default normal format are each checked by applying them with patch
  // -o into a separate file.
  for (const char* flags : {"u", "c", ""}) {
    SCOPED_TRACE(flags);
    auto fout = MakeFile(KindText, out);
    Error e;
    user.DiffFiles(fa.get(), fb.get(), fout.get(), 0, flags, &e);
    ASSERT_FALSE(e.Failed());
    std::string command = "patch -s -o '" + rebuilt + "' '" + a + "' < '" +
                          out + "' >/dev/null 2>&1";
    ASSERT_EQ(0, system(command.c_str())) << ReadFile(out);
    EXPECT_EQ(ReadFile(b), ReadFile(rebuilt));
  }
}

// Files of a set wider than a byte are compared as text through UTF-8
// copies: the diff equals GNU diff of the iconv'd files, whether written
// to a file (UTF-8) or printed (in the files' set, read back by iconv).
TEST(ClientUserTest, BuiltInDiffOfWideSetsMatchesGnuDiffOfUtf8) {
  std::string dir = Scratch() + "/wide/";
  ASSERT_EQ(0, system(("mkdir -p '" + dir + "'").c_str()));
  WriteFile(
      dir + "a.utf8",
      "one\nzwei \xc3\xa9t\xc3\xa9\nthree\n\xe6\x97\xa5\xe6\x9c\xac\nfive\n");
  WriteFile(
      dir + "b.utf8",
      "one\nzwei \xc3\xa9t\xc3\xa9\n3\n\xe6\x97\xa5\xe6\x9c\xac\nfive\nsix\n");
  // GNU diff exits 1 when the files differ; 0 would mean they match, which would make the
  // comparison meaningless.
  int status = system(
      ("diff '" + dir + "a.utf8' '" + dir + "b.utf8' > '" + dir + "expected'")
          .c_str());
  ASSERT_EQ(1, WEXITSTATUS(status));  // the files differ
  const std::string expected = ReadFile(dir + "expected");
  struct Case {
    FileKind kind;
    CharSetId set;
    const char* iconvName;
  } cases[] = {
      {KindUtf16, CharSetApi::kUtf16, "UTF-16"},
      {KindUnicode, CharSetApi::kUtf16Le, "UTF-16LE"},
      {KindUnicode, CharSetApi::kUtf16Be, "UTF-16BE"},
      {KindUnicode, CharSetApi::kUtf32Le, "UTF-32LE"},
      {KindUnicode, CharSetApi::kUtf32Be, "UTF-32BE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iconvName);
    std::string to = std::string("iconv -f UTF-8 -t ") + c.iconvName + " '";
    for (const char* name : {"a", "b"}) {
      // Each case converts both UTF-8 sources into the wide set under test.
      std::string command = to + dir + name + ".utf8' > '" + dir + name + ".w'";
      ASSERT_EQ(0, system(command.c_str()));
    }
    auto fa = MakeFile(c.kind, dir + "a.w");
    auto fb = MakeFile(c.kind, dir + "b.w");
    // Both files declare the content set, so the diff reads them as that set.
    fa->contentCharSet = fb->contentCharSet = c.set;
    ClientUser user;
    Error e;
    auto fout = MakeFile(KindText, dir + "out");
    user.DiffFiles(fa.get(), fb.get(), fout.get(), 0, "", &e);
    ASSERT_FALSE(e.Failed());
    EXPECT_EQ(expected, ReadFile(dir + "out"));

    testing::internal::CaptureStdout();
    user.DiffFiles(fa.get(), fb.get(), 0, "", &e);
    // Printed diff text is in the files' own set, so it is saved and converted back before it is
    // compared.
    WriteFile(dir + "printed", CapturedOut());
    ASSERT_FALSE(e.Failed());
    std::string back = std::string("iconv -f ") + c.iconvName + " -t UTF-8 '" +
                       dir + "printed' > '" + dir + "printed.utf8'";
    ASSERT_EQ(0, system(back.c_str()));
    EXPECT_EQ(expected, ReadFile(dir + "printed.utf8"));
  }
}

TEST(ClientUserTest, EditorAndMergeFailures) {
  Environment env;
  ClientUser user;
  user.AttachSettings(&env);
  auto binary = MakeFile(KindBinary, Scratch() + "/x.bin");
  Error e;
  // A binary file is refused for editing with CantEditType.
  user.EditFile(binary.get(), &e);
  EXPECT_TRUE(e.HasId(MsgClient::CantEditType));

  // With both merge settings empty there is no merge program, and MergeFiles reports
  // NoMergeProgram.
  env.SetInProcess("Q9MERGE", "");
  env.SetInProcess("MERGE", "");
  auto f = MakeFile(KindText, Scratch() + "/m.txt");
  Error merge;
  user.MergeFiles(f.get(), f.get(), f.get(), f.get(), &merge);
  EXPECT_TRUE(merge.HasId(MsgClient::NoMergeProgram));
}

TEST(ClientUserTest, OpenUrlReportsAndHonoursTheBrowserSetting) {
  // An opener on PATH that records any call.
  std::string bin = Scratch() + "/urlbin";
  mkdir(bin.c_str(), 0755);
  std::string log = Scratch() + "/url.log";
  std::remove(log.c_str());
  // The stub opener appends its arguments to the log, so the log exists only if some call ran it.
  WriteFile(bin + "/xdg-open", "#!/bin/sh\necho \"$@\" >> '" + log + "'\n");
  chmod((bin + "/xdg-open").c_str(), 0755);
  std::string path = std::getenv("PATH");
  // The stub's directory goes first on PATH and the old PATH is restored afterwards.
  setenv("PATH", (bin + ":" + path).c_str(), 1);

  Environment env;
  ClientUser user;
  user.AttachSettings(&env);
  // With the browser setting NO, the URL is reported on standard error as a line to navigate to,
  // instead of being opened.
  env.SetInProcess("Q9USEBROWSER", "NO");
  testing::internal::CaptureStderr();
  user.OpenUrl(StrPtr("http://example.com/x"));
  env.SetInProcess("Q9USEBROWSER", "");
  // A scheme other than http or https is refused with a message, even with the browser allowed.
  user.OpenUrl(StrPtr("file:///etc/passwd"));
  std::string err = CapturedErr();
  setenv("PATH", path.c_str(), 1);

  EXPECT_NE(std::string::npos,
            err.find("Navigate to URL: http://example.com/x\n"));
  EXPECT_NE(std::string::npos,
            err.find("Can't navigate to URL: protocol must either be http "
                     "or https!"));
  EXPECT_FALSE(Exists(log));
}

// ---- External programs ----

// Stub programs log their words, one bracketed word each, to a file; the
// setting's first word after the stub names the role.  The pager logs the
// lines piped into it.
class ExternalProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    log = Scratch() + "/args.log";
    stub = Scratch() + "/logargs";
    std::remove(log.c_str());
    // Each run writes one whole line of bracketed arguments. The pager role logs each piped line
    // as "piped ..."; every other role prints "output of <role>", which reaches the pager when the
    // diff is paged.
    WriteFile(stub,
              "#!/bin/sh\n"
              // One write per line: a diff and its pager log at once.
              "line=; for a in \"$@\"; do line=\"$line[$a]\"; done\n"
              "printf '%s\\n' \"$line\" >> '" +
                  log +
                  "'\n"
                  "if [ \"$1\" = pager ]; then\n"
                  "  while read l; do echo \"piped $l\" >> '" +
                  log +
                  "'; done\n"
                  "else echo \"output of $1\"; fi\n");
    chmod(stub.c_str(), 0755);
    user.AttachSettings(&env);
    // Every program setting is emptied, so a test sees only what Use sets.
    for (const char* name :
         {"Q9EDITOR", "EDITOR", "Q9DIFF", "DIFF", "Q9DIFFUNICODE", "Q9MERGE",
          "MERGE", "Q9MERGEUNICODE", "Q9PAGER", "PAGER"}) {
      env.SetInProcess(name, "");
    }
  }

  void Use(const char* name, const char* role) {
    // The role word follows the stub's path, so it is the first bracketed word of each logged
    // line.
    env.SetInProcess(name, (stub + " " + role).c_str());
  }

  std::string Log() { return ReadFile(log); }

  std::string log, stub;
  Environment env;
  ClientUser user;
};

TEST_F(ExternalProgramTest, EditorWordOrderAndFallback) {
  Use("EDITOR", "editor");
  auto f = MakeFile(KindText, Scratch() + "/spec.txt");
  f->MarkDeleteOnClose();
  Error e;
  user.EditFile(f.get(), &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ("[editor][" + Scratch() + "/spec.txt]\n", Log());
  // EditFile clears deleteOnClose, though the file was marked before the call.
  EXPECT_EQ(0, f->deleteOnClose);

  std::remove(log.c_str());
  Use("Q9EDITOR", "q9editor");  // wins over EDITOR
  // The static LaunchEditor reads the settings it is given, and Q9EDITOR takes precedence over
  // EDITOR.
  ClientUser::LaunchEditor(f.get(), &env, &e);
  EXPECT_EQ("[q9editor][" + Scratch() + "/spec.txt]\n", Log());
}

TEST_F(ExternalProgramTest, DiffWordOrderPlainUnicodeAndPaged) {
  auto a = MakeFile(KindText, "/w/a.txt");
  auto b = MakeFile(KindText, "/w/b.txt");
  Error e;
  Use("DIFF", "diff");
  user.DiffFiles(a.get(), b.get(), 0, "u", &e);
  user.DiffFiles(a.get(), b.get(), 0, "", &e);
  // Flags become one word with a "-" prefix before the two paths; empty flags add no word.
  EXPECT_EQ("[diff][-u][/w/a.txt][/w/b.txt]\n[diff][/w/a.txt][/w/b.txt]\n",
            Log());

  std::remove(log.c_str());
  Use("Q9DIFFUNICODE", "udiff");  // only for unicode kinds
  auto ua = MakeFile(KindUtf8, "/w/a.u");
  auto ub = MakeFile(KindUtf8, "/w/b.u");
  ua->contentCharSet = 1;
  // A Utf8 file with content set 1 uses Q9DIFFUNICODE, with "utf8" after the flags; the text pair
  // still uses DIFF.
  user.DiffFiles(ua.get(), ub.get(), 0, "c", &e);
  user.DiffFiles(a.get(), b.get(), 0, "c", &e);
  EXPECT_EQ(
      "[udiff][-c][utf8][/w/a.u][/w/b.u]\n"
      "[diff][-c][/w/a.txt][/w/b.txt]\n",
      Log());

  std::remove(log.c_str());
  Use("PAGER", "pager");
  user.DiffFiles(a.get(), b.get(), 0, "", &e);  // doPage 0: no pager
  user.DiffFiles(a.get(), b.get(), 1, "", &e);
  std::string paged = Log();
  EXPECT_NE(std::string::npos, paged.find("[pager]\n"));
  EXPECT_NE(std::string::npos, paged.find("piped output of diff\n"));
  size_t first = paged.find("[pager]");
  // doPage 0 starts no pager and doPage 1 starts exactly one, which receives the diff's output.
  EXPECT_EQ(std::string::npos, paged.find("[pager]", first + 1));
  EXPECT_FALSE(e.Failed());
}

TEST_F(ExternalProgramTest, MergeWordOrderPlainAndUnicode) {
  auto base = MakeFile(KindText, "/w/base");
  auto theirs = MakeFile(KindText, "/w/theirs");
  auto yours = MakeFile(KindText, "/w/yours");
  auto result = MakeFile(KindUnicode, "/w/result");
  Error e;
  Use("MERGE", "merge");
  Use("Q9MERGEUNICODE", "umerge");
  user.MergeFiles(base.get(), theirs.get(), yours.get(), result.get(), &e);
  // Content set 0 on the result takes MERGE; set 1 takes Q9MERGEUNICODE, with "utf8" before the
  // four paths.
  result->contentCharSet = 1;
  user.MergeFiles(base.get(), theirs.get(), yours.get(), result.get(), &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(
      "[merge][/w/base][/w/theirs][/w/yours][/w/result]\n"
      "[umerge][utf8][/w/base][/w/theirs][/w/yours][/w/result]\n",
      Log());
}

// It does nothing; its address is what identifies the test's own handler.
void NoteInterrupt(int) {}

// ErrorPause shows the text, waits for a line and drops the spec file the
// editor had; a prompt with noOutput writes nothing.
TEST_F(ExternalProgramTest, ErrorPauseAndSilentPrompt) {
  std::string input = Scratch() + "/pause.in";
  // The empty line answers ErrorPause and "answer" answers the prompt.
  WriteFile(input, "\nanswer\n");
  int saved = dup(STDIN_FILENO);
  int fd = open(input.c_str(), O_RDONLY);
  dup2(fd, STDIN_FILENO);
  close(fd);

  Use("Q9EDITOR", "editor");
  std::string path = Scratch() + "/paused.txt";
  WriteFile(path, "form\n");
  auto f = MakeFile(KindText, path);
  Error e;
  // The edit records this file as the editor's, and ErrorPause then removes it.
  user.EditFile(f.get(), &e);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  user.ErrorPause("bad form\n", &e);
  Error question;
  question.Set(MsgServer::SpecNotCorrected);
  StrBuf reply;
  // With noOutput set, only the ErrorPause text reaches the screen, and the reply comes back
  // without its newline.
  user.Prompt(&question, &reply, 0, 1, &e);
  std::string err = CapturedErr();
  std::string out = CapturedOut();
  dup2(saved, STDIN_FILENO);
  close(saved);

  EXPECT_FALSE(e.Failed());
  EXPECT_EQ("bad form\n", err);
  EXPECT_EQ("Hit return to continue...", out);
  EXPECT_EQ(std::string("answer"), reply.Text());
  EXPECT_FALSE(Exists(path));
}

// The program runs with SIGINT ignored; the caller's own handler is back
// afterwards.
TEST_F(ExternalProgramTest, InterruptDispositionIsRestored) {
  struct sigaction ours, before, after;
  std::memset(&ours, 0, sizeof ours);
  ours.sa_handler = NoteInterrupt;
  sigemptyset(&ours.sa_mask);
  sigaction(SIGINT, &ours, &before);
  Use("Q9EDITOR", "editor");
  auto f = MakeFile(KindText, "/w/f.txt");
  Error e;
  user.EditFile(f.get(), &e);
  // Putting the previous disposition back returns the one in force after EditFile, which must be
  // the test's own handler.
  sigaction(SIGINT, &before, &after);
  EXPECT_EQ(&NoteInterrupt, after.sa_handler);
  EXPECT_EQ("[editor][/w/f.txt]\n", Log());
}

// File names and diff flags come from the server: each stays one word and
// runs nothing.
TEST_F(ExternalProgramTest, HostileNamesRunNothing) {
  Use("Q9EDITOR", "editor");
  Use("Q9DIFF", "diff");
  // Each name holds shell quoting, substitution or separators, and must reach the stub as one
  // literal argument.
  const char* names[] = {"'; touch x; '", "$(touch y)", "`touch z`",
                         "\"; touch w; \"", "a b;touch v"};
  Error e;
  for (const char* name : names) {
    std::remove(log.c_str());
    auto f = MakeFile(KindText, name);
    user.EditFile(f.get(), &e);
    // The flags arrive as the single word "-u; touch t".
    user.DiffFiles(f.get(), f.get(), 0, "u; touch t", &e);
    EXPECT_EQ(std::string("[editor][") + name + "]\n[diff][-u; touch t][" +
                  name + "][" + name + "]\n",
              Log());
  }
  // None of the files the embedded commands would create may appear.
  for (const char* made : {"x", "y", "z", "w", "v", "t"}) {
    EXPECT_FALSE(Exists(Scratch() + "/" + made)) << made;
  }
}

// The file last given to the editor is removed after a plain info
// message or a spec error, and kept (with a report) otherwise.
TEST_F(ExternalProgramTest, MessageSettlesTheEditedFile) {
  Use("Q9EDITOR", "editor");
  struct Case {
    const MessageId* id;
    bool removed;
  } cases[] = {
      {&MsgClient::Ticket, true},             // info
      {&MsgServer::SpecNotCorrected, false},  // info, kept
      {&MsgServer::SpecError, true},          // error in the spec
      {&MsgClient::NoMergeProgram, false},    // another error, kept
  };
  for (const Case& c : cases) {
    std::string path = Scratch() + "/edited.txt";
    WriteFile(path, "form\n");
    auto f = MakeFile(KindText, path);
    Error e;
    user.EditFile(f.get(), &e);
    Error message;
    message.Set(*c.id) << "x";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    user.Message(&message);
    // The second Message finds the file already settled, so at most one report appears.
    user.Message(&message);  // settled once: no second report
    std::string err = CapturedErr();
    CapturedOut();
    EXPECT_EQ(!c.removed, Exists(path)) << c.id->fmt;
    // The kept notice names the file's full path.
    std::string kept = "Edited File " + path + " kept due to errors.";
    size_t at = err.find(kept);
    EXPECT_EQ(!c.removed, at != std::string::npos) << c.id->fmt;
    if (at != std::string::npos) {
      EXPECT_EQ(std::string::npos, err.find(kept, at + 1));
    }
    std::remove(path.c_str());
  }
}

// ---- Prompts on a real terminal ----

struct PromptRun {
  std::string screen;  // what the terminal showed
  std::string reply;
  bool eof = false;
};

// Runs one prompt in a child on a new pseudo-terminal, types input, and
// collects the screen and the child's result.
PromptRun RunPrompt(int noEcho, const std::string& typed) {
  int result[2];
  EXPECT_EQ(0, pipe(result));
  int master;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    close(result[0]);
    ClientUser user;
    StrBuf reply;
    Error e;
    user.Prompt(StrPtr("Secret: "), &reply, noEcho, &e);
    std::string out = (e.HasId(MsgClient::TerminalEof) ? "E" : "R") +
                      std::string(reply.Text(), reply.Length());
    // The child reports through the pipe: "E" for TerminalEof or "R", followed by the reply bytes.
    ssize_t ignored = write(result[1], out.data(), out.size());
    (void)ignored;
    // _exit leaves the child without running the test framework's exit-time work in the forked
    // copy.
    _exit(0);
  }
  close(result[1]);
  // Wait for the prompt before typing, so echo is settled.
  std::string screen;
  char buf[4096];
  // The loop reads until the prompt shows; a failed or empty read stops it if the child has gone.
  while (screen.find("Secret: ") == std::string::npos) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    screen.append(buf, n);
  }
  // The prompt is written before echo goes off: wait for the switch.
  for (int i = 0; noEcho && i < 10000; ++i) {
    struct termios t;
    if (tcgetattr(master, &t) != 0 || !(t.c_lflag & ECHO)) break;
    usleep(1000);
  }
  size_t sent = 0;
  // The loop repeats writes until the whole input is sent, since a write may take only part.
  while (sent < typed.size()) {
    ssize_t n = write(master, typed.data() + sent, typed.size() - sent);
    if (n <= 0) break;
    sent += n;
  }
  PromptRun run;
  std::string out;
  ssize_t n;
  while ((n = read(result[0], buf, sizeof buf)) > 0) out.append(buf, n);
  close(result[0]);
  while ((n = read(master, buf, sizeof buf)) > 0) screen.append(buf, n);
  close(master);
  waitpid(pid, nullptr, 0);
  run.screen = screen;
  run.eof = !out.empty() && out[0] == 'E';
  if (!out.empty()) run.reply = out.substr(1);
  return run;
}

TEST(ClientUserPromptTest, EchoOffHidesTheTypedLine) {
  PromptRun hidden = RunPrompt(1, "hunter2\n");
  EXPECT_FALSE(hidden.eof);
  EXPECT_EQ("hunter2", hidden.reply);
  // With echo off, the typed secret must be absent from everything the terminal showed.
  EXPECT_EQ(std::string::npos, hidden.screen.find("hunter2"));

  PromptRun shown = RunPrompt(0, "visible\n");
  EXPECT_EQ("visible", shown.reply);
  EXPECT_NE(std::string::npos, shown.screen.find("visible"));
}

TEST(ClientUserPromptTest, ReadsAtMost2048Bytes) {
  PromptRun run = RunPrompt(0, std::string(3000, 'a') + "\n");
  EXPECT_FALSE(run.eof);
  // Of 3000 typed bytes the reply keeps the first 2048.
  EXPECT_EQ(std::string(2048, 'a'), run.reply);
}

TEST(ClientUserPromptTest, EndOfInputFails) {
  // "\x04" is the terminal's end-of-file character; alone at a line start it ends input, and after
  // "abc" the first one passes the text on and the second ends input.
  PromptRun empty = RunPrompt(1, "\x04");
  EXPECT_TRUE(empty.eof);
  EXPECT_EQ("", empty.reply);
  // Text typed before the end stays in the reply.
  PromptRun partial = RunPrompt(0, "abc\x04\x04");
  EXPECT_TRUE(partial.eof);
  EXPECT_EQ("abc", partial.reply);
}

}  // namespace
