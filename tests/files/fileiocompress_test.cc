// Gzip files and gzip streams, checked against the gzip command and
// Python's zlib rather than against our own codec.
#include "files/fileiocompress.h"

#include <memory>
#include <string>

#include "files/fileiobuffer.h"
#include "files/gzipstream.h"
#include "tests/charset/peer.h"
#include "tests/files/filetestutil.h"

using namespace q9;

namespace {

class FileIOCompressTest : public FileTest {
 protected:
  // Close leaves files read-write, so the same path can be rewritten across cases and loops.
  std::unique_ptr<FileSys> Make(const std::string& p, FileKind kind) {
    std::unique_ptr<FileSys> f(FileSys::Make(kind));
    f->SetPath(StrPtr(p.c_str()));
    f->permsOnClose = PermReadWrite;
    return f;
  }

  // Writes content through our object in pieces of `piece` bytes and
  // closes it; failures are left in e.
  void WriteTo(const std::string& p, FileKind kind, const std::string& content,
               size_t piece, Error* e) {
    // Writing stops after the first failure, but Close always runs, so an error raised only on
    // close also reaches e.
    auto f = Make(p, kind);
    f->Open(AccessWrite, e);
    for (size_t at = 0; at < content.size() && !e->Failed(); at += piece) {
      std::string part = content.substr(at, piece);
      f->Write(part.data(), static_cast<int>(part.size()), e);
    }
    f->Close(e);
  }
  void WriteWith(const std::string& p, FileKind kind,
                 const std::string& content, size_t piece = 1000) {
    Error e;
    WriteTo(p, kind, content, piece, &e);
    ASSERT_FALSE(e.Failed()) << Formatted(e);
  }

  // Reads everything through our object in pieces of `piece` bytes.
  std::string ReadWith(const std::string& p, FileKind kind, Error* e,
                       int piece = 777) {
    // Stops at the first error or non-positive count and returns what was read before it. The
    // truncated-file cases rely on that partial output.
    auto f = Make(p, kind);
    f->Open(AccessRead, e);
    std::string out;
    std::string chunk(piece, '\0');
    for (int n; !e->Failed() && (n = f->Read(&chunk[0], piece, e)) > 0;)
      out.append(chunk.data(), n);
    f->Close(e);
    return out;
  }

  static std::string Gunzip(const std::string& p) {
    // stderr is merged and the exit status is appended. A clean decode is therefore exactly the
    // content followed by "rc=0\n", and any gzip complaint makes the comparison fail.
    return peer::Run("gzip -dc < '" + p + "' 2>&1; echo \"rc=$?\"");
  }

  // Text that deflates but is not trivially repetitive, larger than one
  // I/O chunk.
  static std::string Sample(size_t size) {
    // A fixed-seed linear congruential sequence (unsigned, so it wraps modulo 2^32) picks numbers
    // below 997, giving varied but repeatable lines.
    std::string s;
    unsigned x = 12345;
    while (s.size() < size) {
      x = x * 1103515245 + 12345;
      s += "line " + std::to_string(x % 997) + " of the sample\n";
    }
    // Truncation can cut the last line, so a sample need not end in a newline.
    s.resize(size);
    return s;
  }
};

TEST_F(FileIOCompressTest, GzipFileWrittenByUsReadsWithGzip) {
  std::string p = Path("a.gz");
  std::string content = Sample(200000);
  WriteWith(p, KindBinary | KindGzipFile, content);
  EXPECT_TRUE(Gunzip(p) == content + "rc=0\n");

  std::string disk = Get(p);
  // More than the 10 header bytes plus 8 trailer bytes checked below, so some deflate data must be
  // present.
  ASSERT_GT(disk.size(), 18u);
  EXPECT_EQ(peer::Hex(disk.substr(0, 10)), "1f8b0800000000000003");
  // Trailer: CRC-32 and length, little-endian, as Python's zlib sees them.
  std::string script =
      "import sys, zlib, struct\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "print(struct.pack('<II', zlib.crc32(d), len(d)).hex())\n";
  // Python computes the CRC-32 and length of the plain content and packs them little-endian. Its
  // hex, plus print's newline, must equal the file's last 8 bytes.
  Put(Path("plain"), content);
  peer::WriteFile(Path("trailer.py"), script);
  std::string trailer =
      peer::Run("python3 '" + Path("trailer.py") + "' '" + Path("plain") + "'");
  EXPECT_EQ(peer::Hex(disk.substr(disk.size() - 8)) + "\n", trailer);
}

TEST_F(FileIOCompressTest, EmptyGzipFileIsValid) {
  std::string p = Path("empty.gz");
  auto f = Make(p, KindBinary | KindGzipFile);
  Error e;
  f->Open(AccessWrite, &e);
  f->Close(&e);
  ASSERT_FALSE(e.Failed()) << Formatted(e);
  std::string disk = Get(p);
  EXPECT_EQ(peer::Hex(disk.substr(0, 10)), "1f8b0800000000000003");
  // With no body, both trailer fields are zero.
  EXPECT_EQ(peer::Hex(disk.substr(disk.size() - 8)), "0000000000000000");
  EXPECT_EQ(Gunzip(p), "rc=0\n");
}

TEST_F(FileIOCompressTest, ReadsGzipWrittenByOthers) {
  std::string content = Sample(150000);
  Put(Path("plain"), content);
  // Every optional header field: extra, name, comment and header CRC.
  peer::WriteFile(
      Path("mk.py"),
      "import sys, zlib, struct\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
      "body = c.compress(d) + c.flush()\n"
      "h = b'\\x1f\\x8b\\x08' + bytes([4 | 8 | 16 | 2]) + b'\\0' * 4 + b'\\0\\x03'\n"
      "h += struct.pack('<H', 5) + b'extra' + b'name.txt\\0' + b'a comment\\0'\n"
      "h += struct.pack('<H', zlib.crc32(h) & 0xffff)\n"
      "t = struct.pack('<II', zlib.crc32(d), len(d))\n"
      "open(sys.argv[2], 'wb').write(h + body + t)\n"
      "open(sys.argv[3], 'wb').write(h + body[:len(body) // 2])\n");
  peer::Run("python3 '" + Path("mk.py") + "' '" + Path("plain") + "' '" +
            Path("full.gz") + "' '" + Path("cut.gz") + "'");
  peer::Run("gzip -c < '" + Path("plain") + "' > '" + Path("tool.gz") + "'");

  const struct {
    const char* name;
    int piece;
  } whole[] = {{"full.gz", 777}, {"full.gz", 65536}, {"tool.gz", 1}};
  for (const auto& c : whole) {
    Error e;
    std::string got = ReadWith(Path(c.name), KindBinary | KindGzipFile, &e,
                               c.piece == 1 ? 4096 : c.piece);
    EXPECT_FALSE(e.Failed()) << c.name << ": " << Formatted(e);
    EXPECT_TRUE(got == content) << c.name;
  }

  Error e;
  std::string got = ReadWith(Path("cut.gz"), KindBinary | KindGzipFile, &e);
  // The cut file must fail at end of file. Whatever was returned before the failure must be a
  // prefix of the original content.
  EXPECT_TRUE(e.Failed());
  EXPECT_NE(Formatted(e).find("Unexpected end of file"), std::string::npos);
  EXPECT_TRUE(got == content.substr(0, got.size()));
}

TEST_F(FileIOCompressTest, TrailerInTheReadAfterTheDeflateData) {
  // Stored blocks make the header and deflate data exactly one 65536-byte
  // read; the trailer comes with the next one.
  peer::WriteFile(
      Path("mk.py"),
      "import sys, zlib, struct\n"
      "d = b'x' * 65516\n"
      "c = zlib.compressobj(0, zlib.DEFLATED, -15)\n"
      "body = c.compress(d) + c.flush()\n"
      "assert 10 + len(body) == 65536\n"
      "open(sys.argv[1], 'wb').write(b'\\x1f\\x8b\\x08' + b'\\0' * 6 + b'\\x03' + body\n"
      "    + struct.pack('<II', zlib.crc32(d), len(d)))\n");
  peer::Run("python3 '" + Path("mk.py") + "' '" + Path("b.gz") + "'");
  // 65536 bytes of header and stored data plus the 8-byte trailer.
  ASSERT_EQ(Get(Path("b.gz")).size(), 65544u);
  Error e;
  // The default 777-byte piece is used. The object must still find the trailer in its own later
  // read and finish without an error.
  EXPECT_TRUE(ReadWith(Path("b.gz"), KindBinary | KindGzipFile, &e) ==
              std::string(65516, 'x'));
  EXPECT_FALSE(e.Failed()) << Formatted(e);
}

// Members, trailers, cuts, header flags and what may follow the last
// member: reading the file, and writing it through a gzip-stream object,
// succeed exactly when `gzip -t` passes it, and then yield what `gzip -dc`
// yields; a refused stream fails the write or its close with the reader's
// report.
TEST_F(FileIOCompressTest, MembersAndTrailersAgreeWithGzip) {
  // b drops the sample's first three characters (69998 bytes left), so it differs from a's start.
  // The two members' sizes add up to the stream size checked at the end.
  Put(Path("a"), Sample(100000));
  Put(Path("b"), Sample(70001).substr(3));
  // gzip -n leaves the name and timestamp out of b's header. empty.gz is a member whose body is
  // empty.
  peer::Run("cd '" + dir +
            "' && gzip -c a > a.gz && gzip -nc b > b.gz && "
            ": | gzip -c > empty.gz");
  // flip XORs one bit at an offset. For example, 'badcrc' alters the first trailer byte (the CRC)
  // and 'badlength' alters the last (the length). Offset 3 is the header's flag byte.
  peer::WriteFile(
      Path("mk.py"),
      "import sys\n"
      "a, b, e = (open(n + '.gz', 'rb').read() for n in ('a', 'b', 'empty'))\n"
      "def flip(d, at, bit=1):\n"
      "  return d[:at] + bytes([d[at] ^ bit]) + d[at + 1:]\n"
      "cases = {\n"
      "  'two': a + b, 'three': b + e + a, 'padded': a + b'\\0' * 700,\n"
      "  'badcrc': flip(a, len(a) - 8), 'badlength': flip(a, len(a) - 1),\n"
      "  'badcrc2': a + flip(b, len(b) - 5),\n"
      "  'notrailer': a[:-8], 'halftrailer': a[:-4],\n"
      "  'cutfirstheader': a[:5], 'cutdata': a[:len(a) // 2],\n"
      "  'cutsecond': a + b[:len(b) // 2], 'cutheader': a + b[:5],\n"
      "  'garbage': a + b'garbage after the last member', 'padgarbage': a + b'\\0\\0x',\n"
      "  'nothing': b'',\n"
      "  'text': flip(a, 3), 'flag20': flip(a, 3, 0x20),\n"
      "  'flag40': flip(a, 3, 0x40), 'flag80': flip(a, 3, 0x80),\n"
      "  'flag80second': a + flip(b, 3, 0x80),\n"
      "}\n"
      "for name, d in cases.items(): open(name + '.gz', 'wb').write(d)\n");
  peer::Run("cd '" + dir + "' && python3 mk.py");

  const struct {
    const char* name;
    const char* message;  // our report, when gzip refuses the file
  } cases[] = {
      {"two", nullptr},
      {"three", nullptr},
      {"padded", nullptr},
      {"badcrc", "Gzip trailer wrong!"},
      {"badlength", "Gzip trailer wrong!"},
      {"badcrc2", "Gzip trailer wrong!"},
      {"notrailer", "Unexpected end of file"},
      {"halftrailer", "Unexpected end of file"},
      {"cutfirstheader", "Unexpected end of file"},
      {"cutdata", "Unexpected end of file"},
      {"cutsecond", "Unexpected end of file"},
      {"cutheader", "Unexpected end of file"},
      {"garbage", "Gzip magic header wrong!"},
      {"padgarbage", "Gzip magic header wrong!"},
      {"nothing", "Unexpected end of file"},
      // The flag byte's reserved bits must be clear; the text bit is a hint.
      {"text", nullptr},
      {"flag20", "Gzip magic header wrong!"},
      {"flag40", "Gzip magic header wrong!"},
      {"flag80", "Gzip magic header wrong!"},
      {"flag80second", "Gzip magic header wrong!"},
  };
  for (const auto& c : cases) {
    std::string gz = Path(std::string(c.name) + ".gz");
    // The table is first checked against gzip's own verdict, so an expected message means gzip
    // refuses the file too.
    bool gzipPasses =
        peer::Run("gzip -t '" + gz + "' 2>/dev/null && echo ok") == "ok\n";
    EXPECT_EQ(gzipPasses, c.message == nullptr) << c.name;
    std::string bytes = Get(gz);
    std::string plain = Path(std::string(c.name) + ".out");
    // Two piece sizes move the member and trailer boundaries to different places relative to each
    // call.
    for (int piece : {1000, 65536}) {
      Error e;
      std::string got = ReadWith(gz, KindBinary | KindGzipFile, &e, piece);
      Error written;
      // The raw .gz bytes are also pushed through a gzip-stream writer into a plain .out file. The
      // writer and the reader must accept and refuse the same inputs.
      WriteTo(plain, KindBinary | KindGzipStream, bytes, piece, &written);
      if (!c.message) {
        EXPECT_FALSE(e.Failed()) << c.name << ": " << Formatted(e);
        EXPECT_TRUE(got + "rc=0\n" == Gunzip(gz)) << c.name;
        EXPECT_FALSE(written.Failed()) << c.name << ": " << Formatted(written);
        EXPECT_TRUE(Get(plain) + "rc=0\n" == Gunzip(gz)) << c.name;
      } else {
        EXPECT_NE(Formatted(e).find(c.message), std::string::npos)
            << c.name << ": " << Formatted(e);
        EXPECT_NE(Formatted(written).find(c.message), std::string::npos)
            << c.name << " written: " << Formatted(written);
      }
    }
  }

  // The stream size counts every member.
  auto f = Make(Path("two.gz"), KindBinary | KindGzipFile);
  // The stream size is read without opening the object: 100000 + 69998 = 169998, both members'
  // plain sizes.
  EXPECT_EQ(static_cast<FileIOCompress*>(f.get())->GetStreamSize(), 169998);
}

TEST_F(FileIOCompressTest, BadHeaderAndBadDataAreReported) {
  const struct {
    const char* bytes;
    const char* message;
  } cases[] = {
      {"1f8b0900000000000003abcd", "Gzip magic header wrong!"},
      {"1f8c0800000000000003abcd", "Gzip magic header wrong!"},
      {"1f8b0800000000000003ffffffffffff", "Inflate failed!"},
  };
  for (const auto& c : cases) {
    std::string p = Path("bad.gz");
    Put(p, peer::Unhex(c.bytes));
    Error e;
    // Each hex string is expanded to bytes with peer::Unhex. The first two must be refused at the
    // header and the third during inflation.
    ReadWith(p, KindBinary | KindGzipFile, &e);
    EXPECT_NE(Formatted(e).find(c.message), std::string::npos)
        << c.bytes << ": " << Formatted(e);
  }
}

TEST_F(FileIOCompressTest, GzipStreamReadYieldsGzipOfThePlainFile) {
  std::string content = Sample(140000);
  std::string p = Path("plain");
  Put(p, content);
  Error e;
  // Reading a plain file through a gzip-stream object yields gzip bytes. Decompressing them must
  // give back the file.
  std::string stream = ReadWith(p, KindBinary | KindGzipStream, &e);
  ASSERT_FALSE(e.Failed()) << Formatted(e);
  Put(Path("out.gz"), stream);
  EXPECT_TRUE(Gunzip(Path("out.gz")) == content + "rc=0\n");

  // Before any Open, GetStreamSize must already equal the compressed stream's length.
  auto f = Make(p, KindBinary | KindGzipStream);
  EXPECT_EQ(static_cast<size_t>(
                static_cast<FileIOCompress*>(f.get())->GetStreamSize()),
            stream.size());
}

// A text file read as a gzip stream yields the gzip of the caller's text:
// line ends translated and content converted before compressing.
TEST_F(FileIOCompressTest, GzipStreamReadOfTextCompressesTheTranslatedText) {
  // The sample is followed by multibyte UTF-8 so that content conversion is checked too. Python
  // writes CR LF, CR and UTF-16 copies of the same text.
  std::string text = Sample(150000) + "caf\xc3\xa9 \xe2\x82\xac\n";
  Put(Path("text"), text);
  peer::WriteFile(
      Path("mk.py"),
      "import sys\n"
      "t = open('text', 'rb').read().decode('utf-8')\n"
      "open('crlf', 'wb').write(t.replace('\\n', '\\r\\n').encode('utf-8'))\n"
      "open('cr', 'wb').write(t.replace('\\n', '\\r').encode('utf-8'))\n"
      "open('utf16', 'wb').write(t.replace('\\n', '\\r\\n').encode('utf-16'))\n");
  peer::Run("cd '" + dir + "' && python3 mk.py");

  const struct {
    const char* name;
    FileKind kind;
  } cases[] = {
      {"crlf", KindText | KindNewlineCrLf},
      {"cr", KindText | KindNewlineCr},
      {"utf16", KindUtf16 | KindNewlineCrLf},
  };
  for (const auto& c : cases) {
    FileKind kind = c.kind | KindGzipStream;
    Error e;
    std::string stream = ReadWith(Path(c.name), kind, &e);
    ASSERT_FALSE(e.Failed()) << c.name << ": " << Formatted(e);
    std::string gz = Path(std::string(c.name) + ".gz");
    Put(gz, stream);
    EXPECT_EQ(peer::Run("gzip -t '" + gz + "' 2>&1 && echo ok"), "ok\n")
        << c.name;
    // Whatever the form on disk, the compressed stream must decompress to the original LF, UTF-8
    // text.
    EXPECT_TRUE(Gunzip(gz) == text + "rc=0\n") << c.name;

    auto f = Make(Path(c.name), kind);
    auto* compress = static_cast<FileIOCompress*>(f.get());
    EXPECT_EQ(compress->GetStreamSize(), static_cast<int64_t>(stream.size()))
        << c.name;
    // Moving on reads through the same translation.
    f->Open(AccessRead, &e);
    // A forward seek into the compressed stream followed by a read must return the same bytes as
    // offset 1000 onward of the full read. A short read is allowed.
    f->Seek(1000, &e);
    EXPECT_EQ(f->Tell(), 1000) << c.name;
    std::string rest(stream.size(), '\0');
    int n = f->Read(&rest[0], static_cast<int>(rest.size()), &e);
    EXPECT_TRUE(n > 0 && rest.substr(0, n) == stream.substr(1000, n)) << c.name;
    f->Close(&e);
    EXPECT_FALSE(e.Failed()) << c.name << ": " << Formatted(e);
  }
}

TEST_F(FileIOCompressTest, GzipStreamWriteLandsPlainWithLineEnds) {
  // Several codec windows of decoded text; the translated text overflows
  // the text side's buffer, and every byte of it must reach the disk.
  std::string content = Sample(150000);
  // Ending on a newline means every line gets a CR LF, so the expected disk bytes below are a
  // plain LF-to-CR-LF mapping.
  content.back() = '\n';
  Put(Path("src"), content);
  // Named input: the header carries the file name.
  peer::Run("gzip -c '" + Path("src") + "' > '" + Path("src.gz") + "'");
  std::string gz = Get(Path("src.gz"));
  ASSERT_EQ(gz[3], 8);

  // A binary gzip-stream writer fed 333-byte pieces must store exactly the decompressed content.
  WriteWith(Path("bin"), KindBinary | KindGzipStream, gz, 333);
  EXPECT_TRUE(Get(Path("bin")) == content);

  // One byte at a time: the last decoded byte comes before the end of the
  // deflate data, so the final pass delivers nothing new and the decoder
  // meets used-up windows along the way.
  WriteWith(Path("crlf"), KindText | KindGzipStream | KindNewlineCrLf, gz, 1);
  std::string crlf;
  // Builds the expected disk bytes by turning each LF into CR LF.
  for (char c : content)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string disk = Get(Path("crlf"));
  // The size is compared first, so any lost bytes show up as a length difference.
  EXPECT_EQ(disk.size(), crlf.size());
  EXPECT_TRUE(disk == crlf);
}

TEST_F(FileIOCompressTest, TextGzipFileCompressesWhatItWrites) {
  std::string p = Path("t.gz");
  // Line ends are translated before compression, so gzip sees CR LF inside the file. Reading back
  // through the same kind turns them into LF again.
  WriteWith(p, KindText | KindGzipFile | KindNewlineCrLf, "a\nb\n");
  EXPECT_EQ(Gunzip(p), "a\r\nb\r\nrc=0\n");
  Error e;
  EXPECT_EQ(ReadWith(p, KindText | KindGzipFile | KindNewlineCrLf, &e),
            "a\nb\n");
  EXPECT_FALSE(e.Failed()) << Formatted(e);
}

TEST_F(FileIOCompressTest, SeekTellAndStreamSize) {
  std::string content = Sample(100000);
  std::string p = Path("s.gz");
  WriteWith(p, KindBinary | KindGzipFile, content);

  auto f = Make(p, KindBinary | KindGzipFile);
  auto* c = static_cast<FileIOCompress*>(f.get());
  // The plain size of the stream (100000) is known before Open.
  EXPECT_EQ(c->GetStreamSize(), 100000);
  Error e;
  f->Open(AccessRead, &e);
  f->Seek(10, &e);
  EXPECT_EQ(f->Tell(), 10);
  char got[5];
  ASSERT_EQ(f->Read(got, 5, &e), 5);
  EXPECT_EQ(std::string(got, 5), content.substr(10, 5));
  // A forward seek must skip to 70000 in the decompressed data, not in the compressed file.
  f->Seek(70000, &e);
  ASSERT_EQ(f->Read(got, 5, &e), 5);
  EXPECT_EQ(std::string(got, 5), content.substr(70000, 5));
  f->Seek(3, &e);  // backwards: stays
  // A backward seek is ignored: Tell stays at 70000 + 5 = 70005.
  EXPECT_EQ(f->Tell(), 70005);
  f->Close(&e);
  EXPECT_FALSE(e.Failed()) << Formatted(e);

  // Plain mode: as binary, but Tell counts only gzip-mode reads.
  auto plain = Make(Path("plain"), KindBinary | KindStoreUncompressed);
  plain->Open(AccessWrite, &e);
  plain->Write("abc", 3, &e);
  EXPECT_EQ(plain->Tell(), 0);
  plain->Close(&e);
  EXPECT_EQ(Get(Path("plain")), "abc");
  // In plain mode the stream size is the file size on disk, 3 bytes.
  EXPECT_EQ(static_cast<FileIOCompress*>(plain.get())->GetStreamSize(), 3);
  // For a path with no file, GetStreamSize returns -1.
  EXPECT_EQ(static_cast<FileIOCompress*>(
                Make(Path("none"), KindBinary | KindGzipFile).get())
                ->GetStreamSize(),
            -1);
}

// The writer is destroyed without Close. The header, the data and the trailer must all reach disk
// so that gzip decodes "hello" with status 0.
TEST_F(FileIOCompressTest, DestroyingAWriterFinishesTheFile) {
  std::string p = Path("d.gz");
  {
    auto f = Make(p, KindBinary | KindGzipFile);
    Error e;
    f->Open(AccessWrite, &e);
    f->Write("hello", 5, &e);
  }
  EXPECT_EQ(Gunzip(p), "hellorc=0\n");
}

}  // namespace
