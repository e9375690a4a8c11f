// Text files: line-end translation at every buffer split, line reading,
// flushing on destruction; shared append logs with rotation.
#include "files/fileiobuffer.h"

#include <sys/stat.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "files/filesys.h"
#include "tests/files/filetestutil.h"

using namespace q9;

namespace {

// The four newline settings every translation test loops over; 0 leaves bytes as they are, both
// when reading and when writing.
const FileKind kModes[] = {0, KindNewlineCr, KindNewlineCrLf,
                           KindNewlineLfOrCrLf};

// Searching resumes after the inserted text, so a replacement that contains `from` is not scanned
// again: "a\nb" with "\n" to "\r\n" matches at 1, becomes "a\r\nb", then resumes at 3 and finds
// nothing more.
std::string ReplaceAll(std::string s, const std::string& from,
                       const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos;
       at += to.size())
    s.replace(at, from.size(), to);
  return s;
}

// What the caller should see for bytes on disk (dos2unix for CRLF).
std::string Decoded(FileKind newline, const std::string& disk) {
  // For LfOrCrLf, CR LF pairs are folded before lone CRs, so "d\r\r\n" becomes "d\r\n" and then
  // "d\n\n". Reversing the order would give three newlines.
  switch (newline) {
    case KindNewlineCr:
      return ReplaceAll(disk, "\r", "\n");
    case KindNewlineCrLf:
      return ReplaceAll(disk, "\r\n", "\n");
    case KindNewlineLfOrCrLf:
      return ReplaceAll(ReplaceAll(disk, "\r\n", "\n"), "\r", "\n");
    default:
      return disk;
  }
}

// What should land on disk for the caller's text (unix2dos for CRLF).
std::string Encoded(FileKind newline, const std::string& text) {
  // LfOrCrLf has no case of its own, so it falls to the default and LF is written unchanged. In
  // every mode a lone CR in the caller's text passes through as it is.
  switch (newline) {
    case KindNewlineCr:
      return ReplaceAll(text, "\n", "\r");
    case KindNewlineCrLf:
      return ReplaceAll(text, "\n", "\r\n");
    default:
      return text;
  }
}

class TextFileTest : public FileTest {
 protected:
  // Returns an unopened object for the path; callers may resize the buffer or set close options
  // before Open.
  std::unique_ptr<FileSys> Make(const std::string& p, FileKind kind) {
    std::unique_ptr<FileSys> f(FileSys::Make(kind));
    f->SetPath(StrPtr(p.c_str()));
    return f;
  }

  // Opens the object, so it must be passed unopened. The loop ends on any non-positive count, and
  // errors are checked only once, after Close.
  std::string ReadAllThrough(FileSys* f, int chunk) {
    Error e;
    f->Open(AccessRead, &e);
    std::string got;
    std::vector<char> buf(chunk);
    int n;
    while ((n = f->Read(buf.data(), chunk, &e)) > 0) got.append(buf.data(), n);
    f->Close(&e);
    EXPECT_FALSE(e.Failed()) << Formatted(e);
    return got;
  }
};

// Mixes lone LF, lone CR, CR LF and CR CR LF, and ends on a lone CR with no LF after it. Each
// translation therefore meets every pairing, including a CR as the very last byte.
const char kSample[] = "a\r\nb\rc\nd\r\r\ne\r\n\r\nf\r";

TEST_F(TextFileTest, ReadTranslationAtEverySplitPoint) {
  std::string disk = kSample;
  std::string p = Path("in");
  Put(p, disk);
  for (FileKind newline : kModes) {
    // Buffer sizes from 1 to one past the file length put a refill boundary after every byte, so a
    // CR can end one fill and its LF begin the next. The last size holds the whole file in one
    // fill.
    for (int size = 1; size <= static_cast<int>(disk.size()) + 1; ++size) {
      // The caller's read size is varied separately from the buffer size, so translated bytes are
      // also handed out across partial reads.
      for (int chunk : {1, 2, 5, 64}) {
        auto f = Make(p, KindText | newline);
        f->ResizeIoBuffer(size);
        EXPECT_EQ(ReadAllThrough(f.get(), chunk), Decoded(newline, disk))
            << "newline " << std::hex << newline << std::dec << " buffer "
            << size << " chunk " << chunk;
      }
    }
  }
}

TEST_F(TextFileTest, WriteTranslationAtEverySplitPoint) {
  const std::string text = "one\ntwo\n\nthree\rfour\n";
  std::string p = Path("out");
  for (FileKind newline : kModes) {
    // As with reading, buffer sizes up to past the text length move the flush point across every
    // byte, including between a translated LF's CR and LF.
    for (int size = 1; size <= static_cast<int>(text.size()) + 2; ++size) {
      for (size_t piece : {1, 3, 100}) {
        auto f = Make(p, KindText | newline);
        f->ResizeIoBuffer(size);
        // Keeps the file writable so the next iteration can reopen the same path. The destruction
        // test shows that the default close leaves a file mode 0444.
        f->permsOnClose = PermReadWrite;
        Error e;
        f->Open(AccessWrite, &e);
        // The last piece is clamped to what remains: with 20 bytes and piece 3, the final write is
        // 2 bytes.
        for (size_t at = 0; at < text.size(); at += piece)
          f->Write(text.data() + at,
                   static_cast<int>(std::min(piece, text.size() - at)), &e);
        f->Close(&e);
        ASSERT_FALSE(e.Failed()) << Formatted(e);
        EXPECT_EQ(Get(p), Encoded(newline, text))
            << "newline " << std::hex << newline << std::dec << " buffer "
            << size << " piece " << piece;
      }
    }
  }
}

TEST_F(TextFileTest, NewlineFieldsWithoutTranslation) {
  std::string p = Path("raw");
  Put(p, kSample);
  // Each of these kind values must read the sample back byte for byte, just as mode 0 does.
  for (FileKind newline : {0x1000, 0x5000, 0xf000}) {
    auto f = Make(p, KindText | newline);
    EXPECT_EQ(ReadAllThrough(f.get(), 7), kSample) << newline;
  }
}

// lines pairs each expected ReadOneLine result with the expected text. In these cases 1 means a
// line ending was consumed, -1 means text came back without one (end of file or a full buffer),
// and 0 means nothing was left.
struct LineCase {
  FileKind newline;
  const char* disk;
  int bufferSize;
  std::vector<std::pair<int, std::string>> lines;
};

TEST_F(TextFileTest, ReadOneLine) {
  // In mode 0 only LF ends a line, so "ab\r\n" keeps its CR in the returned text.
  const LineCase cases[] = {
      {0, "ab\ncd", 64, {{1, "ab"}, {-1, "cd"}, {0, ""}}},
      {0, "ab\r\n", 64, {{1, "ab\r"}, {0, ""}}},
      {KindNewlineCrLf,
       "ab\r\ncd\re\n",
       64,
       {{1, "ab"}, {1, "cd\re"}, {0, ""}}},
      // The CR ends one refill and its LF begins the next.
      {KindNewlineCrLf,
       "x\na\r\nd\n",
       4,
       {{1, "x"}, {1, "a"}, {1, "d"}, {0, ""}}},
      {KindNewlineLfOrCrLf,
       "x\na\r\nd",
       4,
       {{1, "x"}, {1, "a"}, {-1, "d"}, {0, ""}}},
      // A line that fills the buffer stops there, even before its CR LF.
      {KindNewlineCrLf, "abc\r\n", 4, {{-1, "abc\r"}, {1, ""}, {0, ""}}},
      {KindNewlineCr, "a\rb\nc", 64, {{1, "a"}, {1, "b"}, {-1, "c"}, {0, ""}}},
      // Longer than the buffer: returned in pieces.
      {0,
       "abcdefghij\nk\n",
       4,
       {{-1, "abcd"}, {-1, "efgh"}, {1, "ij"}, {1, "k"}, {0, ""}}},
      {0, "", 64, {{0, ""}}},
  };
  // Each case gets its own file name from a running index.
  int i = 0;
  for (const LineCase& c : cases) {
    std::string p = Path("lines" + std::to_string(i++));
    Put(p, c.disk);
    auto f = Make(p, KindText | c.newline);
    f->ResizeIoBuffer(c.bufferSize);
    Error e;
    f->Open(AccessRead, &e);
    for (const auto& want : c.lines) {
      StrBuf line;
      int result = f->ReadOneLine(&line, &e);
      EXPECT_EQ(result, want.first) << p << " " << want.second;
      EXPECT_EQ(std::string(line.Text(), line.Length()), want.second) << p;
      // The line buffer must stay NUL-terminated right after its reported length.
      EXPECT_EQ(line.Text()[line.Length()], 0);
    }
    f->Close(&e);
  }
}

// The object is destroyed while still open, without Close. Its pending CR LF bytes, the requested
// modification time and the default read-only mode must all still be applied.
TEST_F(TextFileTest, DestroyingOpenFileWritesPendingBytes) {
  std::string p = Path("pending");
  {
    auto f = Make(p, KindText | KindNewlineCrLf);
    f->modTimeOnClose = 1000000000;
    Error e;
    f->Open(AccessWrite, &e);
    f->Write("kept\n", 5, &e);
  }
  EXPECT_EQ(Get(p), "kept\r\n");
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
  // The default close mode is 0444, taken through the fixture's mask.
  EXPECT_EQ(ModeOf(p), 0444 & ~mask);
}

// While written bytes still sit in the buffer, Tell must count them (10). Seeking to 2 and writing
// "ab" must overwrite offsets 2 and 3 on disk, not append.
TEST_F(TextFileTest, TellAndSeekAccountForTheBuffer) {
  std::string p = Path("seek");
  auto f = Make(p, KindText);
  f->permsOnClose = PermReadWrite;
  Error e;
  f->Open(AccessWrite, &e);
  f->Write("0123456789", 10, &e);
  EXPECT_EQ(f->Tell(), 10);
  f->Seek(2, &e);
  f->Write("ab", 2, &e);
  f->Close(&e);
  EXPECT_EQ(Get(p), "01ab456789");

  // The same object is reopened for reading after Close. Tell then reports the caller's position
  // (3), not how much the buffer read ahead.
  f->Open(AccessRead, &e);
  char c[3];
  EXPECT_EQ(f->Read(c, 3, &e), 3);
  EXPECT_EQ(f->Tell(), 3);
  f->Close(&e);
}

class AppendTest : public TextFileTest {
 protected:
  void Append(FileSys* f, const std::string& text, Error* e) {
    f->Write(text.data(), static_cast<int>(text.size()), e);
  }
};

// A second object renames the live log while the first still holds it open. The writer's next
// append must land in a new file at the original path, not in the renamed one.
TEST_F(AppendTest, WriterFollowsRotationAndKeepsPermission) {
  std::string log = Path("log");
  auto writer = Make(log, KindAppend);
  Error e;
  writer->Open(AccessWrite, &e);
  Append(writer.get(), "first\n", &e);
  EXPECT_EQ(writer->GetLength(), 6);

  auto rotator = Make(log, KindAppend);
  auto rotated = Make(Path("log.1"), KindBinary);
  rotator->RenameTo(rotated.get(), &e);
  ASSERT_FALSE(e.Failed()) << Formatted(e);
  // Renaming leaves the rotated file read-only.
  EXPECT_EQ(ModeOf(Path("log.1")), 0444 & ~mask);

  Append(writer.get(), "second\n", &e);
  EXPECT_FALSE(e.Failed()) << Formatted(e);
  // GetLiveLength counts only the new file's 7 bytes. The 6 bytes written before rotation stay in
  // log.1.
  EXPECT_EQ(writer->GetLiveLength(), 7);
  writer->Close(&e);
  EXPECT_EQ(Get(Path("log.1")), "first\n");
  EXPECT_EQ(Get(log), "second\n");
  EXPECT_EQ(ModeOf(log), 0666 & ~mask);  // closing a log changes nothing
}

TEST_F(AppendTest, GivesUpAfterNineReopens) {
  // A root process can open a 0444 file for writing anyway, which is what lets the writer keep
  // reopening the same file here.
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to reopen a read-only file for writing";
  std::string log = Path("stuck");
  auto writer = Make(log, KindAppend);
  Error e;
  writer->Open(AccessWrite, &e);
  chmod(log.c_str(), 0444);  // looks rotated every time
  Append(writer.get(), "line\n", &e);
  // The writer must give up with this message and write nothing.
  EXPECT_EQ(Formatted(e), "Tired of waiting for " + log + " to be writeable.");
  EXPECT_EQ(Get(log), "");
}

// Two forked writers each append kLines numbered lines while the parent renames the log 25 times.
// Afterwards the live log and every rotated file together must hold each line exactly once.
TEST_F(AppendTest, TwoProcessesUnderRotationLoseNoLine) {
  std::string log = Path("shared");
  const int kLines = 3000;
  std::vector<pid_t> writers;
  for (int w = 0; w < 2; ++w) {
    // Flushes stdio buffers before fork so that pending output is not copied into the children and
    // written twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      auto f = Make(log, KindAppend);
      Error e;
      f->Open(AccessWrite, &e);
      // A writer stops at its first error. That error becomes exit status 1, which the parent
      // checks.
      for (int i = 0; i < kLines && !e.Failed(); ++i) {
        std::string line =
            "w" + std::to_string(w) + " " + std::to_string(i) + "\n";
        Append(f.get(), line, &e);
      }
      f->Close(&e);
      // _exit skips atexit handlers and stdio flushing, so the child does not run the parent's
      // test teardown.
      _exit(e.Failed() ? 1 : 0);
    }
    writers.push_back(pid);
  }
  int rotations = 0;
  for (; rotations < 25; ++rotations) {
    auto rotator = Make(log, KindAppend);
    auto target = Make(Path("shared." + std::to_string(rotations)), KindBinary);
    Error e;
    rotator->RenameTo(target.get(), &e);
    ASSERT_FALSE(e.Failed()) << Formatted(e);
    // A 2 ms pause between renames lets the writers append into each generation of the log.
    usleep(2000);
  }
  for (pid_t pid : writers) {
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string all = Get(log);
  for (int r = 0; r < rotations; ++r)
    all += Get(Path("shared." + std::to_string(r)));
  std::map<std::string, std::set<int>> seen;
  std::istringstream in(all);
  std::string who;
  int number;
  while (in >> who >> number) seen[who].insert(number);
  // The sets catch missing lines. The newline count below catches duplicated or split ones: one
  // repeated line would give 6001.
  EXPECT_EQ(seen["w0"].size(), static_cast<size_t>(kLines));
  EXPECT_EQ(seen["w1"].size(), static_cast<size_t>(kLines));
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2 * kLines);
}

}  // namespace
