// Content detection, whole-file reading and writing, copying, comparing,
// permission replacement, the byte-wise line reader and digests. Fixtures
// with encoded text are written by Python's codecs; digests are checked
// against git, md5sum and sha256sum.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "charset/charsetapi.h"
#include "files/filesys.h"
#include "support/configurables.h"
#include "tests/files/filetestutil.h"

using namespace q9;

namespace {

// Each test writes fixtures with Put or with Python through PyWrite, builds a FileSys for a path
// with Make, runs one whole-file operation on it (DetectKind, ReadAll, WriteAll, ReadRest,
// ContentsDiffer, CopyTo, ChmodOrReplace, ReadOneLine or a digest) and checks the result against
// an expected kind or against the output of md5sum, sha256sum, git hash-object or cmp read through
// PeerOutput. Tunables set with Configurables::SetList change how the FileSys code behaves, so
// they must be set before the call under test, and TearDown clears them. ReadingHandler replaces
// the file I/O of an object to cap each read and to count reads.
class FileSysContentTest : public FileTest {
 protected:
  // Configurables is reset through a static call, so its settings outlive a test; without this, a
  // tunable such as filesys.bufsize set by one test would still apply in the next.
  void TearDown() override { Configurables::ResetAll(); }

  // Writes each file's bytes, given as a Python expression, in one run of
  // Python.
  static void PyWrite(
      const std::vector<std::pair<std::string, std::string>>& files) {
    // The gzip import is there because some fixture expressions call gzip.compress; each file is
    // opened with 'wb', so the expression's bytes land unchanged.
    std::string script = "import gzip\n";
    for (const auto& f : files)
      script += "open('" + f.first + "', 'wb').write(" + f.second + ")\n";
    // The script goes to python3 on its standard input; pclose gives the exit status, so any
    // Python error fails the assertion and prints the script. The ASSERTs return only from this
    // helper, not from the calling test.
    FILE* py = popen("python3 -", "w");
    ASSERT_NE(py, nullptr);
    fputs(script.c_str(), py);
    ASSERT_EQ(pclose(py), 0) << script;
  }
  static void PyWrite(const std::string& path, const std::string& expr) {
    PyWrite({{path, expr}});
  }

  // Keeps only the first word of the first output line, at most 255 bytes: "hash  path" from
  // md5sum becomes "hash". If the command cannot start or prints nothing, the result is empty. The
  // MD5 checks pass upper, so MD5 digests are expected in upper case while sha256 and git ones are
  // compared as printed.
  static std::string PeerOutput(const std::string& command,
                                bool upper = false) {
    FILE* out = popen(command.c_str(), "r");
    char line[256] = {};
    if (!out || !fgets(line, sizeof line, out)) line[0] = 0;
    if (out) pclose(out);
    std::string word(line, strcspn(line, " \n"));
    if (upper)
      for (char& c : word) c = static_cast<char>(toupper(c));
    return word;
  }

  // KindBinary is the default, so content is read as raw bytes with no line-end translation unless
  // a test asks for a text kind.
  std::unique_ptr<FileSys> Make(const std::string& path,
                                FileKind kind = KindBinary) {
    std::unique_ptr<FileSys> f(FileSys::Make(kind));
    f->SetPath(StrPtr(path.c_str()));
    return f;
  }
};

// One fixture per classification rule, with the content character set and
// the tunables it is classified under.
TEST_F(FileSysContentTest, DetectKindClassifiesContent) {
  // Each case gives the file's bytes as a Python expression, whether it gets the exec bits, the
  // content character set and the tunables in force. The two "one-space-per" cases pin a boundary:
  // UTF-16 with a space after every 39 letters is still UTF-16, while one after every 40 falls to
  // binary.
  const struct {
    const char* name;
    const char* bytes;  // a Python expression
    bool exec;
    CharSetId set;
    const char* tunables;
    FileKind expected;
  } cases[] = {
      {"text", "b'hello world\\n'", false, 0, "", KindText},
      {"script", "b'#!/bin/sh\\necho hi\\n'", true, 0, "", 0x101},
      {"exec-binary", "b'\\x7fELF\\x00\\x01\\x02\\x03\\x00'", true, 0, "",
       0x102},
      {"gif", "b'GIF89a\\x01\\x00\\x01\\x00\\x80\\x00'", false, 0, "", 0x402},
      {"gzip", "gzip.compress(b'hello hello hello')", false, 0, "", 0x402},
      {"plain-binary", "b'\\x00\\x01\\x02\\x03\\x04\\x05'", false, 0, "", 2},
      {"short-binary", "b'\\x1f\\x8b\\x00'", false, 0, "", 2},
      {"pdf", "b'%PDF-1.4 plain words\\n'", false, 0, "", 2},
      {"exec-pdf", "b'%PDF-1.4 plain words\\n'", true, 0, "", 0x102},
      {"utf8-bom", "'\\ufeffcaf\\u00e9 na\\u00efve\\n'.encode('utf-8')", false,
       0, "", KindUtf8},
      {"utf8-bom-control", "'\\ufeffcaf\\u00e9\\x01\\n'.encode('utf-8')", false,
       0, "", 2},
      {"utf8-none", "'caf\\u00e9\\n'.encode('utf-8')", false, 0, "", KindText},
      {"utf8-set1", "'caf\\u00e9\\n'.encode('utf-8')", false, 1, "",
       KindUnicode},
      {"utf8-set1-detect", "'caf\\u00e9\\n'.encode('utf-8')", false, 1,
       "filesys.detectutf8=1", KindUtf8},
      {"utf8-set1-nounicode", "'caf\\u00e9\\n'.encode('utf-8')", false, 1,
       "filesys.detectunicode=0", KindText},
      {"latin1-set1", "'caf\\u00e9\\n'.encode('latin-1')", false, 1, "",
       KindText},
      {"utf8-set1-control", "b'caf\\x01\\n'", false, 1, "", 2},
      {"latin1-set", "'caf\\u00e9\\n'.encode('latin-1')", false,
       CharSetApi::kIso8859_1, "", KindUnicode},
      {"latin1-set-nounicode", "'caf\\u00e9\\n'.encode('latin-1')", false,
       CharSetApi::kIso8859_1, "filesys.detectunicode=0", KindText},
      {"latin1-set-control", "b'caf\\xe9\\x01\\n'", false,
       CharSetApi::kIso8859_1, "", 2},
      {"latin1-set-ascii", "b'plain\\n'", false, CharSetApi::kIso8859_1, "",
       KindText},
      // 0x81 has no character in winansi (Python's cp1252 agrees).
      {"winansi-undefined", "b'caf\\x81\\n'", false, 6, "", KindText},
      {"utf16-bom", "('word ' * 30).encode('utf-16')", false, 0, "", KindUtf16},
      {"utf16be-bom", "b'\\xfe\\xff' + ('word ' * 30).encode('utf-16-be')",
       false, 0, "", KindUtf16},
      {"utf16-exec", "b'\\xff\\xfe' + ('word ' * 30).encode('utf-16-le')", true,
       0, "", KindUtf16 | KindExec},
      {"utf16-no-space", "b'\\xff\\xfe' + ('x' * 100).encode('utf-16-le')",
       false, 0, "", 2},
      {"utf16-one-space-per-40",
       "b'\\xff\\xfe' + (('a' * 39 + ' ') * 10).encode('utf-16-le')", false, 0,
       "", KindUtf16},
      {"utf16-one-space-per-41",
       "b'\\xff\\xfe' + (('a' * 40 + ' ') * 10).encode('utf-16-le')", false, 0,
       "", 2},
      {"utf16-bad-surrogate",
       "b'\\xff\\xfe' + ('word ' * 10).encode('utf-16-le') + b'\\x00\\xdc'",
       false, 0, "", 2},
      {"mark-then-zeros", "b'\\xff\\xfe\\x00\\x00abc'", false, 0, "", 2},
      {"utf16le-set", "('word ' * 30).encode('utf-16-le')", false,
       CharSetApi::kUtf16Le, "", KindUnicode},
      {"utf16le-set-zeros", "b'\\x00\\x00' + ('word ' * 3).encode('utf-16-le')",
       false, CharSetApi::kUtf16Le, "", 2},
      {"utf16le-set-ascii", "b'plain words\\n'", false, CharSetApi::kUtf16Le,
       "", KindText},
      {"utf32le-set", "('word ' * 30).encode('utf-32-le')", false,
       CharSetApi::kUtf32Le, "", KindUnicode},
      {"utf32-set-mark", "('word ' * 30).encode('utf-32')", false,
       CharSetApi::kUtf32, "", KindUnicode},
  };
  // All fixtures are written by a single Python run before any is classified.
  std::vector<std::pair<std::string, std::string>> fixtures;
  for (const auto& c : cases) fixtures.emplace_back(Path(c.name), c.bytes);
  PyWrite(fixtures);
  for (const auto& c : cases) {
    // The reset comes before each case's own tunables, so a setting like filesys.detectunicode=0
    // does not spill into the next case.
    Configurables::ResetAll();
    Configurables::SetList(c.tunables);
    std::string p = Path(c.name);
    // Only the mode differs between otherwise equal fixtures such as pdf and exec-pdf, and it
    // alone changes the expected kind.
    chmod(p.c_str(), c.exec ? 0755 : 0644);
    auto f = Make(p);
    f->contentCharSet = c.set;
    // DetectKind is called a second time in the failure message only to print the value it
    // returned, in hex.
    EXPECT_EQ(f.get()->DetectKind(-1), c.expected)
        << c.name << " got 0x" << std::hex << f.get()->DetectKind(-1);
  }
}

// Python's 'utf-16' codec writes a byte-order mark, and detecting it also rewrites the object's
// contentCharSet from 0 to kUtf16NoBom.
TEST_F(FileSysContentTest, DetectKindOfUtf16MarksTheObject) {
  std::string p = Path("u16");
  PyWrite(p, "('some words ' * 10).encode('utf-16')");
  auto f = Make(p);
  f->contentCharSet = 0;
  EXPECT_EQ(f.get()->DetectKind(-1), KindUtf16);
  EXPECT_EQ(f->contentCharSet, CharSetApi::kUtf16NoBom);
}

// The dangling link names no existing target, so it is the link itself that is classified, as
// KindSymlink.
TEST_F(FileSysContentTest, DetectKindByStatus) {
  Put(Path("empty"), "");
  mkdir(Path("dir").c_str(), 0777);
  ASSERT_EQ(symlink("nowhere", Path("dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0666), 0);
  const struct {
    const char* name;
    FileKind expected;
  } cases[] = {
      {"empty", KindEmpty},   {"missing", KindMissing},
      {"dir", KindDirectory}, {"dangling", KindSymlink},
      {"fifo", KindSpecial},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Make(Path(c.name)).get()->DetectKind(-1), c.expected) << c.name;
}

// With mode 0 the file cannot be opened by an ordinary user. Root would bypass that, so under root
// the check runs through InChild and the child's exit status is compared instead.
TEST_F(FileSysContentTest, DetectKindOfUnreadableFile) {
  std::string p = Path("secret");
  Put(p, "text\n");
  chmod(p.c_str(), 0);
  if (geteuid() != 0) {
    EXPECT_EQ(Make(p).get()->DetectKind(-1), KindUnreadable);
    return;
  }
  int status = InChild(
      [&] { return Make(p).get()->DetectKind(-1) == KindUnreadable ? 0 : 1; },
      true);
  EXPECT_EQ(status, 0);
}

// The NUL sits at offset 100, just past a 100-byte window, so only a scan reaching byte 101 finds
// it and calls the file binary.
TEST_F(FileSysContentTest, DetectKindSampleWindow) {
  std::string p = Path("late-nul");
  Put(p, std::string(100, 'a') + std::string(1, '\0'));
  auto f = Make(p);
  EXPECT_EQ(f.get()->DetectKind(100), KindText);
  EXPECT_EQ(f.get()->DetectKind(-1), KindBinary);
  // An explicitly set scan size wins over the caller's.
  Configurables::SetList("filesys.binaryscan=100");
  // The caller asks for 1000 bytes, but filesys.binaryscan=100 keeps the window at 100, so the NUL
  // is again missed.
  EXPECT_EQ(f.get()->DetectKind(1000), KindText);
}

// A window that ends inside a character of valid UTF-8 does not make the
// file invalid.
TEST_F(FileSysContentTest, DetectKindWindowCutsUtf8Character) {
  std::string p = Path("long-utf8");
  // Each é is two UTF-8 bytes, so the file is 200 bytes; a window of 51 ends right after the lead
  // byte of the 26th character, a window of 50 ends between characters, and both must pass.
  PyWrite(p, "('\\u00e9' * 100).encode('utf-8')");
  Configurables::SetList("filesys.detectutf8=1");
  auto f = Make(p);
  f->contentCharSet = CharSetApi::kUtf8;
  EXPECT_EQ(f.get()->DetectKind(51), KindUtf8);
  EXPECT_EQ(f.get()->DetectKind(50), KindUtf8);
  // A file that itself ends inside a character is no valid UTF-8, however
  // large the window (the sample then holds the whole file).
  std::string cut = Path("cut-utf8");
  // Dropping the last byte leaves 199 bytes ending in a lone lead byte. A 1000-byte window takes
  // that as the file's end and rejects it, while a window of exactly 199 still yields KindUtf8, as
  // if the sample had been cut by the window.
  PyWrite(cut, "('\\u00e9' * 100).encode('utf-8')[:-1]");
  auto g = Make(cut);
  g->contentCharSet = CharSetApi::kUtf8;
  EXPECT_EQ(g.get()->DetectKind(1000), KindText);
  EXPECT_EQ(g.get()->DetectKind(199), KindUtf8);
}

TEST_F(FileSysContentTest, ReadAllAndWriteAll) {
  std::string data, expected;
  // 30000 CRLF rows make a file far larger than any single read buffer, so reading and writing
  // must loop over chunks.
  for (int i = 0; i < 30000; ++i) {
    data += "row " + std::to_string(i) + "\r\n";
    expected += "row " + std::to_string(i) + "\n";
  }
  std::string p = Path("big");
  Put(p, data);

  StrBuf out;
  Error e;
  Make(p).get()->ReadAll(&out, &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(std::string(out.Text(), out.Length()), data);
  // ReadAll leaves a NUL just past the content's length.
  EXPECT_EQ(out.Text()[out.Length()], 0);

  // Through a text object the line ends are translated.
  Make(p, KindText | KindNewlineCrLf).get()->ReadAll(&out, &e);
  // The same StrBuf now holds only the translated text, so ReadAll replaces the buffer's content
  // instead of appending.
  EXPECT_EQ(std::string(out.Text(), out.Length()), expected);

  std::string q = Path("written");
  auto w = Make(q, KindText | KindNewlineCrLf);
  w->permsOnClose = PermReadWrite;
  // Writing LF text through a CrLf text object puts CRLF back, so the file equals the original
  // data; permsOnClose makes the closed file 0666 less the umask.
  w.get()->WriteAll(StrPtr(expected.c_str(), expected.size()), &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(Get(q), data);
  EXPECT_EQ(ModeOf(q), 0666 & ~mask);

  Make(Path("missing")).get()->ReadAll(&out, &e);
  EXPECT_TRUE(e.Failed());
}

TEST_F(FileSysContentTest, ReadRestContinuesAnOpenFile) {
  std::string p = Path("f");
  Put(p, "headerrest of it");
  auto f = Make(p);
  Error e;
  f->Open(AccessRead, &e);
  char head[6];
  ASSERT_EQ(f->Read(head, 6, &e), 6);
  // The "stale" content must be gone afterwards, so ReadRest replaces the buffer's content and
  // starts where the earlier Read of six bytes stopped.
  StrBuf out("stale");
  f.get()->ReadRest(&out, &e);
  f->Close(&e);
  EXPECT_FALSE(e.Failed());
  EXPECT_STREQ(out.Text(), "rest of it");
}

// Serves a file's bytes through a descriptor, at most `most` a read (a
// few at a time, as a decompressing or converting reader may), counting
// the reads where asked to.
class ReadingHandler : public FileIoHandler {
 public:
  explicit ReadingHandler(int most, int* reads = nullptr)
      : most_(most), reads_(reads) {}
  // The access mode and error are ignored; a failed open leaves fd_ at -1, so later reads return
  // -1.
  void Open(const StrPtr& path, FileAccessMode, Error*) override {
    fd_ = open(path.Text(), O_RDONLY);
  }
  void Write(const char*, int, Error*) override {}
  int Read(char* buffer, int size, Error*) override {
    if (reads_) ++*reads_;
    // Returns at most most_ bytes even when the caller's buffer is larger.
    return static_cast<int>(read(fd_, buffer, size < most_ ? size : most_));
  }
  void Close(Error*) override {
    if (fd_ >= 0) close(fd_);
    // Setting fd_ back to -1 makes a second Close do nothing.
    fd_ = -1;
  }

 private:
  int most_;
  int* reads_;
  int fd_ = -1;
};

TEST_F(FileSysContentTest, ContentsDiffer) {
  std::string data(100000, 'x');
  // A letter every seventh byte keeps the 100000 bytes from being uniform.
  for (size_t i = 0; i < data.size(); i += 7) data[i] = 'a' + i % 26;
  Put(Path("a"), data);
  Put(Path("same"), data);
  Put(Path("longer"), data + "!");
  std::string late = data;
  // The only difference is the final byte, so it is found only if the comparison runs to the end.
  late[data.size() - 1] = '?';
  Put(Path("late"), late);

  const struct {
    const char* other;
    bool differ;
    bool failed;
  } cases[] = {
      {"same", false, false},
      {"longer", true, false},
      {"late", true, false},
      {"missing", false, true},
  };
  // A missing file is reported through the error and counts as no difference.
  for (const auto& c : cases) {
    Error e;
    EXPECT_EQ(
        Make(Path("a")).get()->ContentsDiffer(Make(Path(c.other)).get(), &e),
        c.differ)
        << c.other;
    EXPECT_EQ(e.Failed(), c.failed) << c.other;
  }

  // Short reads from one side are not a difference.
  std::unique_ptr<FileSys> trickle(
      FileSys::Make(KindBinary, new ReadingHandler(3)));
  trickle->SetPath(StrPtr(Path("same").c_str()));
  Error e;
  // The trickling side returns at most 3 bytes per read while the other returns full chunks, so
  // the comparison must line up bytes across reads rather than compare read results one to one.
  EXPECT_FALSE(Make(Path("a")).get()->ContentsDiffer(trickle.get(), &e));
  EXPECT_FALSE(e.Failed());
}

// A text file is digested with one read a chunk and one that finds the
// end, whatever the chunk size of the digest before it.
TEST_F(FileSysContentTest, TextDigestReadsEachChunkAndTheEndOnce) {
  // Worked counts: with bufsize 4096 a 10000-byte file takes reads of 4096, 4096 and 1808 plus one
  // that returns 0, four in all; an empty file needs only the read that finds the end; 8192 bytes
  // take two full reads and the end.
  const struct {
    const char* bufsize;
    size_t size;
    int reads;
  } cases[] = {
      {"4096", 0, 1},     {"4096", 1024, 2},   {"4096", 4096, 2},
      {"4096", 10000, 4}, {"65536", 10000, 2}, {"4096", 8192, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bufsize) + " " + std::to_string(c.size));
    // SetList overrides the previous case's bufsize without a reset, which is what the test name's
    // "whatever the chunk size of the digest before it" refers to.
    Configurables::SetList(
        (std::string("filesys.bufsize=") + c.bufsize).c_str());
    std::string p = Path("counted" + std::to_string(c.size));
    std::string data(c.size, 'x');
    for (size_t i = 0; i < data.size(); i += 5) data[i] = 'a' + i % 26;
    Put(p, data);
    int reads = 0;
    std::unique_ptr<FileSys> f(
        FileSys::Make(KindText, new ReadingHandler(1 << 20, &reads)));
    f->SetPath(StrPtr(p.c_str()));
    StrBuf digest;
    Error e;
    f->DigestMD5(&digest, &e);
    EXPECT_FALSE(e.Failed());
    EXPECT_EQ(PeerOutput("md5sum '" + p + "'", true), digest.Text());
    EXPECT_EQ(c.reads, reads);
  }
}

TEST_F(FileSysContentTest, CopyToGivesContentAndPermission) {
  std::string data(200000, 'c');
  data += "tail";
  Put(Path("src"), data);
  const struct {
    PermChoice perms;
    int mode;
  } cases[] = {
      {PermReadWrite, 0666}, {PermReadOnly, 0444}, {PermOwnerAll, 0700}};
  // Each permission choice maps to a mode, and the copy must equal it after the umask: 0666, 0444
  // or 0700.
  for (const auto& c : cases) {
    std::string target = Path("dst" + std::to_string(c.mode));
    Error e;
    auto t = Make(target);
    Make(Path("src"))->CopyTo(t.get(), c.perms, &e);
    EXPECT_FALSE(e.Failed());
    EXPECT_EQ(
        std::system(("cmp -s '" + Path("src") + "' '" + target + "'").c_str()),
        0);
    EXPECT_EQ(ModeOf(target), c.mode & ~mask);
  }
}

// A gzip file read through a compressing object shows its plain content
// to comparing, copying and digests.
TEST_F(FileSysContentTest, WholeFileOperationsThroughCompressedObjects) {
  std::string plain = Path("plain"), gz = Path("plain.gz");
  // The gz fixture is compressed from the plain file, which works because its line comes first in
  // the one script and is written before the gz line reads it.
  PyWrite({{plain, "b''.join(b'line %d of many\\n' % i for i in range(20000))"},
           {gz, "gzip.compress(open('" + plain + "', 'rb').read())"}});
  Put(Path("other"), Get(plain) + "x");
  // Each operation gets a new gzip-reading object.
  auto gzipped = [&] { return Make(gz, KindBinary | KindGzipFile); };

  Error e;
  EXPECT_FALSE(gzipped().get()->ContentsDiffer(Make(plain).get(), &e));
  EXPECT_TRUE(gzipped().get()->ContentsDiffer(Make(Path("other")).get(), &e));
  EXPECT_FALSE(e.Failed());

  StrBuf digest;
  // Kind 4 must match sha256sum of the plain file, so the digest covers the decompressed content.
  gzipped()->DigestOfKind(4, &digest, &e);
  EXPECT_EQ(digest.Text(), PeerOutput("sha256sum '" + plain + "'"));

  std::string copy = Path("copy");
  gzipped()->CopyTo(Make(copy).get(), PermReadWrite, &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(std::system(("cmp -s '" + plain + "' '" + copy + "'").c_str()), 0);
}

// As nobody, chmod of root's file fails; the file is then replaced by a
// copy with the wanted permission when the directory allows it.
TEST_F(FileSysContentTest, ChmodOrReplace) {
  // The file has to be owned by root so that the unprivileged child cannot chmod it.
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to own a file that nobody cannot chmod";
  std::string p = Path("owned");
  Put(p, "root's content\n");
  chmod(p.c_str(), 0644);
  int status = InChild(
      [&] {
        Error e;
        Make(p).get()->ChmodOrReplace(PermReadWrite, &e);
        struct stat st;
        if (e.Failed() || stat(p.c_str(), &st) != 0) return 1;
        // Success needs the replacement owned by the child's user, with 0666 less the umask and
        // the old content; exit codes 1, 2 and 3 tell which of these failed.
        if (st.st_uid != getuid() || (st.st_mode & 0777) != (0666 & ~mask))
          return 2;
        return Get(p) == "root's content\n" ? 0 : 3;
      },
      true);
  EXPECT_EQ(status, 0);

  // A directory nobody cannot write keeps the file and the failure.
  std::string locked = Path("locked");
  // The directory is root's 0755, so the child cannot create a replacement in it.
  mkdir(locked.c_str(), 0755);
  std::string q = locked + "/owned";
  Put(q, "kept\n");
  chmod(q.c_str(), 0644);
  status = InChild(
      [&] {
        Error e;
        Make(q).get()->ChmodOrReplace(PermReadWrite, &e);
        return e.Failed() ? 0 : 1;
      },
      true);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Get(q), "kept\n");
  EXPECT_EQ(ModeOf(q), 0644);
  // Exactly one entry left in the directory means no stray replacement file stays behind after the
  // failure.
  EXPECT_EQ(PeerOutput("ls -A '" + locked + "' | wc -l"), "1");
}

TEST_F(FileSysContentTest, ReadOneLineOfBinaryObject) {
  Configurables::SetList("filesys.bufsize=4096");
  std::string p = Path("lines");
  std::string longLine(4096 + 10, 'L');
  Put(p, "ab\n\n" + longLine + "\ncd");
  auto f = Make(p);
  Error e;
  f->Open(AccessRead, &e);
  const struct {
    int result;
    std::string line;
  } expected[] = {
      {1, "ab"},
      {1, ""},
      {-1, std::string(4096, 'L')},
      {1, std::string(10, 'L')},
      {-1, "cd"},
      {0, ""},
  };
  for (const auto& x : expected) {
    StrBuf line;
    EXPECT_EQ(f->ReadOneLine(&line, &e), x.result) << x.line;
    EXPECT_EQ(std::string(line.Text(), line.Length()), x.line);
  }
  f->Close(&e);
  EXPECT_FALSE(e.Failed());
}

TEST_F(FileSysContentTest, DigestsOfTranslatedContentAndFailures) {
  std::string p = Path("crlf");
  Put(p, "one\r\ntwo\r\n");
  Put(Path("lf"), "one\ntwo\n");
  // The CrLf text object digests translated content, so its digests must equal those of the
  // LF-only file.
  auto text = Make(p, KindText | KindNewlineCrLf);
  const struct {
    int kind;
    std::string expected;
  } cases[] = {
      {1, PeerOutput("md5sum '" + Path("lf") + "'", true)},
      {2, PeerOutput("git hash-object '" + Path("lf") + "'")},
      {4, PeerOutput("sha256sum '" + Path("lf") + "'")},
  };
  for (const auto& c : cases) {
    StrBuf out;
    Error e;
    text->DigestOfKind(c.kind, &out, &e);
    EXPECT_FALSE(e.Failed());
    EXPECT_EQ(out.Text(), c.expected) << c.kind;
  }

  auto missing = Make(Path("missing"));
  // For a missing file, no kind changes the output buffer; kinds 1 to 4 set the error, while 0 and
  // 5 leave it clear.
  for (int kind : {0, 1, 2, 3, 4, 5}) {
    StrBuf out("untouched");
    Error e;
    missing->DigestOfKind(kind, &out, &e);
    EXPECT_STREQ(out.Text(), "untouched") << kind;
    EXPECT_EQ(e.Failed(), kind >= 1 && kind <= 4) << kind;
  }
}

TEST_F(FileSysContentTest, DigestOfSymlinkHashesTheLinkText) {
  std::unique_ptr<FileSys> link(FileSys::Make(KindSymlink));
  // FileSys::Make may return null for KindSymlink, and the test is skipped then.
  if (!link) GTEST_SKIP() << "symbolic-link file objects are not built yet";
  std::string p = Path("link");
  ASSERT_EQ(symlink("x", p.c_str()), 0);
  link->SetPath(StrPtr(p.c_str()));
  StrBuf out;
  Error e;
  link->DigestOfKind(2, &out, &e);
  EXPECT_FALSE(e.Failed());
  // The expected blob is git's hash of the one-byte text "x", the link's target, not of any file
  // it points to.
  EXPECT_EQ(out.Text(), PeerOutput("printf x | git hash-object --stdin"));
}

}  // namespace
