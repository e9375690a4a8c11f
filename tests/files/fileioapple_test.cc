// Apple file pairs and the AppleSingle/AppleDouble codec. Expected streams
// are built by Python's struct module, an encoder independent of ours.
#include "files/fileioapple.h"

#include <dirent.h>
#include <utime.h>

#include <memory>
#include <string>
#include <vector>

#include "files/fileioapplefork.h"
#include "files/fileioapplesplitter.h"
#include "support/timestamp.h"
#include "tests/charset/peer.h"
#include "tests/files/filetestutil.h"

using namespace q9;

namespace {

// apple(magic, entries, ...) lays out a stream the way the format
// describes it: header, descriptors with running offsets, data.
const char kBuilder[] =
    "import struct\n"
    "def apple(magic, entries, version=0x00020000, count=None):\n"
    "    count = len(entries) if count is None else count\n"
    "    out = struct.pack('>II16sH', magic, version, bytes(16), count)\n"
    "    offset = 26 + 12 * len(entries)\n"
    "    for eid, data in entries:\n"
    "        out += struct.pack('>III', eid, offset, len(data))\n"
    "        offset += len(data)\n"
    "    return out + b''.join(d for _, d in entries)\n"
    // apple_at(magic, [(id, offset, data), ...]) puts each entry's data at
    // the given offset, in descriptor order as listed, zeros elsewhere.
    "def apple_at(magic, entries):\n"
    "    out = struct.pack('>II16sH', magic, 0x00020000, bytes(16), len(entries))\n"
    "    for eid, offset, data in entries:\n"
    "        out += struct.pack('>III', eid, offset, len(data))\n"
    "    end = max([len(out)] + [o + len(d) for _, o, d in entries if d])\n"
    "    out = bytearray(out + bytes(end - len(out)))\n"
    "    for _, offset, data in entries:\n"
    "        out[offset:offset + len(data)] = data\n"
    "    return bytes(out)\n"
    "def put(name, data):\n"
    "    open(name, 'wb').write(data)\n"
    "SINGLE, DOUBLE = 0x00051600, 0x00051607\n"
    "RES = b'resource fork \\x00\\xff' * 3\n"
    "INFO = bytes(range(32))\n"
    "DATA = b'the data fork\\n' * 5\n"
    "BIG = bytes(i * 7 % 251 for i in range(300000))\n";

// Fixture for the Apple pair tests: expected streams come from the Python helpers, our FileSys
// objects are driven in chosen piece sizes, and the results are checked on disk through the dir,
// Path, Get, Put, Exists and ModeOf helpers of FileTest.
class FileIOAppleTest : public FileTest {
 protected:
  // Runs Python with the builder; names in `body` are relative to dir.
  void Py(const std::string& body) {
    // The script is kBuilder followed by a change into dir, so names given to put() in body land
    // where Path() later finds them. The final print shows that the script ran to its end.
    std::string script = std::string(kBuilder) + "import os\nos.chdir('" + dir +
                         "')\n" + body + "print('ok')\n";
    // Exactly one output line, "ok", is required. A Python exception, or any stray print in body,
    // fails the assertion, and body is shown with the failure.
    ASSERT_EQ(peer::Python(script), std::vector<std::string>{"ok"}) << body;
  }

  // By default this makes a binary Apple pair. The rename and permission tests pass another kind
  // to get a plain file or an executable pair.
  std::unique_ptr<FileSys> Make(const std::string& p,
                                FileKind kind = KindBinary | KindApple) {
    std::unique_ptr<FileSys> f(FileSys::Make(kind));
    f->SetPath(StrPtr(p.c_str()));
    return f;
  }

  // Writes the stream through our object in pieces of `piece` bytes.
  void WriteWith(const std::string& p, const std::string& stream, Error* e,
                 size_t piece = 1000) {
    // The loop stops at the first failed Write, but Close still runs, so its errors land in the
    // same Error. substr clips the last piece: a 120-byte stream with piece 50 goes out as 50, 50
    // and 20 bytes.
    auto f = Make(p);
    f->Open(AccessWrite, e);
    for (size_t at = 0; at < stream.size() && !e->Failed(); at += piece) {
      std::string part = stream.substr(at, piece);
      f->Write(part.data(), static_cast<int>(part.size()), e);
    }
    f->Close(e);
  }

  // This reads until Read returns 0 or less, or e fails. The chunk buffer is reused and only the
  // first n bytes of each read are kept; a 12-byte stream read in pieces of 5 yields 5, 5, 2, then
  // 0.
  static std::string ReadFrom(FileSys* f, Error* e, int piece) {
    f->Open(AccessRead, e);
    std::string out;
    std::string chunk(piece, '\0');
    for (int n; !e->Failed() && (n = f->Read(&chunk[0], piece, e)) > 0;)
      out.append(chunk.data(), n);
    f->Close(e);
    return out;
  }

  std::string ReadWith(const std::string& p, Error* e, int piece = 777) {
    return ReadFrom(Make(p).get(), e, piece);
  }

  // This is a substring match, so the expected text need only appear somewhere in the formatted
  // error.
  static bool Reports(const Error& e, const std::string& text) {
    return Formatted(e).find(text) != std::string::npos;
  }

  // This counts entries in $TEMP whose names begin with "tmp."; rfind(prefix, 0) == 0 is a prefix
  // test. If the directory cannot be opened, the count is 0.
  int TempFilesLeft() {
    int count = 0;
    if (DIR* d = opendir(getenv("TEMP"))) {
      while (dirent* entry = readdir(d))
        if (std::string(entry->d_name).rfind("tmp.", 0) == 0) ++count;
      closedir(d);
    }
    return count;
  }
};

// Both the text and the binary kind with KindApple must give a FileIOApple whose kind is
// unchanged. The failing kind is printed in hex.
TEST_F(FileIOAppleTest, FactoryMakesApplePairs) {
  for (FileKind kind : {KindText | KindApple, KindBinary | KindApple}) {
    std::unique_ptr<FileSys> f(FileSys::Make(kind));
    EXPECT_TRUE(dynamic_cast<FileIOApple*>(f.get())) << std::hex << kind;
    EXPECT_EQ(f->kind, kind);
  }
}

// The input lists the resource fork before the data fork. The expected header keeps the remaining
// entries in that order, including the empty entry 3, and drops only entry 1, which goes to the
// data file "f".
TEST_F(FileIOAppleTest, WriteSplitsIntoDataFileAndAppleDoubleHeader) {
  Py("put('in', apple(SINGLE, [(2, RES), (1, DATA), (9, INFO), (3, b'')]))\n"
     "put('want.header', apple(DOUBLE, [(2, RES), (9, INFO), (3, b'')]))\n"
     "put('want.data', DATA)\n");
  std::string stream = Get(Path("in"));
  // Pieces of 1 and 7 bytes, and the whole stream, show that the split does not depend on where
  // writes fall across the header, descriptor and entry boundaries.
  for (size_t piece : {size_t{1}, size_t{7}, stream.size()}) {
    Error e;
    WriteWith(Path("f"), stream, &e, piece);
    ASSERT_FALSE(e.Failed()) << piece << ": " << Formatted(e);
    EXPECT_EQ(peer::Hex(Get(Path("%f"))), peer::Hex(Get(Path("want.header"))))
        << piece;
    EXPECT_EQ(Get(Path("f")), Get(Path("want.data"))) << piece;
    // Both halves end read-only, as every written file does by default.
    EXPECT_EQ(ModeOf(Path("f")), 0444 & ~mask);
    EXPECT_EQ(ModeOf(Path("%f")), 0444 & ~mask);
    // The pair is made writable again so the next piece size can overwrite it.
    chmod(Path("f").c_str(), 0644);
    chmod(Path("%f").c_str(), 0644);
  }
}

TEST_F(FileIOAppleTest, ReadRebuildsAppleSingleWithDataForkLast) {
  Py("put('%f', apple(DOUBLE, [(2, RES), (9, INFO)]))\n"
     "put('f', DATA)\n"
     "put('want', apple(SINGLE, [(2, RES), (9, INFO), (1, DATA)]))\n"
     // A header that carries the data fork itself needs no data file.
     "put('%g', apple(SINGLE, [(1, DATA), (2, RES)]))\n"
     // A header file with no entries, and an empty one: the data fork only.
     "put('%h', apple(DOUBLE, []))\n"
     "put('h', DATA)\n"
     "put('%i', b'')\n"
     "put('i', DATA)\n"
     "put('want.h', apple(SINGLE, [(1, DATA)]))\n");
  // The expected stream is 26 header bytes, 36 descriptor bytes, then RES (48), INFO (32) and DATA
  // (70), for 212 bytes. A 4096-byte piece therefore reads it in one call, and a 1-byte piece in
  // 212 calls.
  for (int piece : {1, 5, 4096}) {
    Error e;
    EXPECT_EQ(peer::Hex(ReadWith(Path("f"), &e, piece)),
              peer::Hex(Get(Path("want"))))
        << piece;
    EXPECT_FALSE(e.Failed()) << Formatted(e);
  }
  // For g the header file is itself AppleSingle with the data fork inside, so the read must match
  // it byte for byte. An entry-less h and an empty i both yield a stream holding only DATA.
  const struct {
    const char* name;
    const char* want;
  } cases[] = {{"g", "%g"}, {"h", "want.h"}, {"i", "want.h"}};
  for (const auto& c : cases) {
    Error e;
    EXPECT_EQ(peer::Hex(ReadWith(Path(c.name), &e)),
              peer::Hex(Get(Path(c.want))))
        << c.name;
    EXPECT_FALSE(e.Failed()) << c.name << ": " << Formatted(e);
  }
}

// Entries are read at their offsets: padding before and between them, and
// data in another order than the descriptors, as other systems write
// them. Entries reach the files in stream order.
TEST_F(FileIOAppleTest, EntriesAreTakenAtTheirOffsets) {
  // With three descriptors the data area starts at 62. In padded, RES sits at 80 after 18 zero
  // bytes. In reversed, stream order is RES at 62, INFO at 200, DATA at 400, so the header gets
  // RES before INFO. In empty, entry 3 at offset 0 precedes RES at 200 and comes first.
  Py("put('padded', apple_at(SINGLE, [(2, 80, RES), (1, 150, DATA), (9, 300, INFO)]))\n"
     "put('want.padded', apple(DOUBLE, [(2, RES), (9, INFO)]))\n"
     "put('reversed', apple_at(SINGLE, [(1, 400, DATA), (9, 200, INFO), (2, 62, RES)]))\n"
     "put('want.reversed', apple(DOUBLE, [(2, RES), (9, INFO)]))\n"
     // An empty entry may point anywhere.
     "put('empty', apple_at(SINGLE, [(1, 74, DATA), (3, 0, b''), (2, 200, RES)]))\n"
     "put('want.empty', apple(DOUBLE, [(3, b''), (2, RES)]))\n"
     "put('want.data', DATA)\n");
  for (const char* name : {"padded", "reversed", "empty"}) {
    std::string stream = Get(Path(name));
    for (size_t piece : {size_t{1}, size_t{13}, stream.size()}) {
      Error e;
      WriteWith(Path(name), stream, &e, piece);
      ASSERT_FALSE(e.Failed()) << name << " " << piece << ": " << Formatted(e);
      EXPECT_EQ(peer::Hex(Get(Path(std::string("%") + name))),
                peer::Hex(Get(Path(std::string("want.") + name))))
          << name << " " << piece;
      EXPECT_EQ(Get(Path(name)), Get(Path("want.data"))) << name;
      // Written pairs are read-only, so they are made writable before the next piece size rewrites
      // them.
      chmod(Path(name).c_str(), 0644);
      chmod(Path(std::string("%") + name).c_str(), 0644);
    }
  }

  // A header file laid out so reads the same way.
  Py("put('%h', apple_at(DOUBLE, [(9, 500, INFO), (2, 100, RES)]))\n"
     "put('h', DATA)\n"
     "put('want.h', apple(SINGLE, [(2, RES), (9, INFO), (1, DATA)]))\n");
  // The descriptors list INFO first, but RES at offset 100 comes before INFO at 500 in the file.
  // The rebuilt stream therefore has RES, then INFO, then the data fork last.
  Error e;
  EXPECT_EQ(peer::Hex(ReadWith(Path("h"), &e, 5)),
            peer::Hex(Get(Path("want.h"))));
  EXPECT_FALSE(e.Failed()) << Formatted(e);
}

// The pair is written from a stream with the data fork first, yet reads back with RES first and
// DATA last, as every read places the data fork.
TEST_F(FileIOAppleTest, WrittenPairReadsBackAndReopensAfresh) {
  Py("put('in', apple(SINGLE, [(1, DATA), (2, RES)]))\n"
     "put('want', apple(SINGLE, [(2, RES), (1, DATA)]))\n");
  Error e;
  WriteWith(Path("f"), Get(Path("in")), &e);
  ASSERT_FALSE(e.Failed()) << Formatted(e);
  // Each open starts a new stream: a second read is the same as the first.
  auto f = Make(Path("f"));
  std::string want = peer::Hex(Get(Path("want")));
  // The same object and Error serve both reads, and the final check covers failures from either.
  EXPECT_EQ(peer::Hex(ReadFrom(f.get(), &e, 100)), want);
  EXPECT_EQ(peer::Hex(ReadFrom(f.get(), &e, 100)), want);
  EXPECT_FALSE(e.Failed()) << Formatted(e);
}

// BIG is 300000 bytes, written in 4000-byte pieces. Comparing with == keeps a failure from
// printing its contents.
TEST_F(FileIOAppleTest, LargeEntriesGoThroughTemporaryFile) {
  Py("put('in', apple(SINGLE, [(2, BIG), (1, DATA)]))\n"
     "put('want.header', apple(DOUBLE, [(2, BIG)]))\n"
     "put('%g', apple(DOUBLE, [(2, RES)]))\n"
     "put('g', BIG)\n"
     "put('want.g', apple(SINGLE, [(2, RES), (1, BIG)]))\n");
  Error e;
  WriteWith(Path("f"), Get(Path("in")), &e, 4000);
  ASSERT_FALSE(e.Failed()) << Formatted(e);
  EXPECT_TRUE(Get(Path("%f")) == Get(Path("want.header")));
  EXPECT_TRUE(ReadWith(Path("g"), &e, 3000) == Get(Path("want.g")));
  EXPECT_FALSE(e.Failed()) << Formatted(e);
  // A count of 0 after the write and the read shows that neither left a file named tmp.* behind.
  EXPECT_EQ(TempFilesLeft(), 0);

  // One write of kMemoryLimit + 1 bytes stays in memory; only the following write makes Spilled()
  // true and leaves one temporary file while combine exists.
  AppleForkCombine combine;
  std::string big(AppleForkCombine::kMemoryLimit + 1, 'x');
  combine.BeginEntry(2, &e);
  combine.WriteEntry(big.data(), static_cast<int>(big.size()), &e);
  EXPECT_FALSE(combine.Spilled());
  combine.WriteEntry("y", 1, &e);
  EXPECT_TRUE(combine.Spilled());
  EXPECT_EQ(TempFilesLeft(), 1);
}

TEST_F(FileIOAppleTest, HostileStreamsFailCleanly) {
  Py("put('version', apple(SINGLE, [(1, DATA)], version=0x00010000))\n"
     "put('magic', apple(0x00051601, [(1, DATA)]))\n"
     "put('count', apple(SINGLE, [(2, b'x')] * 1001))\n"
     "put('trailing', apple(SINGLE, [(1, DATA)]) + b'!')\n"
     // Lengths past the end of the stream.
     "h = apple(SINGLE, [(2, RES)])\n"
     "put('short', h[:-1])\n"
     "put('huge', h[:34] + b'\\xff\\xff\\xff\\xff' + h[38:])\n"
     "put('cut.header', h[:20])\n"
     "put('cut.descriptors', h[:30])\n"
     // Data is taken at its offset: one past the end of the stream, one
     // inside the descriptors, two entries that overlap.
     "put('offsets', h[:30] + b'\\xff\\xff\\xff\\xf0' + h[34:])\n"
     "put('inheader', h[:30] + b'\\0\\0\\0\\x20' + h[34:])\n"
     "put('overlap', apple_at(SINGLE, [(1, 62, DATA), (2, 70, RES)]))\n");
  // Byte positions in h: the header ends at 26, and the one descriptor holds the id at 26, the
  // offset at 30 and the length at 34. So huge sets the length to 0xffffffff, offsets moves the
  // data far past the end, and inheader points the offset at 32, inside the descriptor. cut.header
  // stops within the 26-byte header. In overlap, DATA spans 62 to 132, so RES at 70 starts inside
  // it.
  const struct {
    const char* name;
    const char* message;  // null: accepted
  } cases[] = {
      {"version", "Bad AppleSingle/Double header."},
      {"magic", "Bad AppleSingle/Double header."},
      {"count", "Bad AppleSingle/Double header."},
      {"trailing", "AppleSingle/Double corrupted."},
      {"short", "Premature end of AppleSingle/Double data."},
      {"huge", "Premature end of AppleSingle/Double data."},
      {"cut.header", "Premature end of AppleSingle/Double data."},
      {"cut.descriptors", "Premature end of AppleSingle/Double data."},
      {"offsets", "Premature end of AppleSingle/Double data."},
      {"inheader", "AppleSingle/Double corrupted."},
      {"overlap", "AppleSingle/Double corrupted."},
  };
  for (const auto& c : cases) {
    std::string stream = Get(Path(c.name));
    // Written in one piece and byte by byte.
    for (size_t piece : {stream.size(), size_t{1}}) {
      std::string target = std::string("out.") + c.name;
      Error e;
      WriteWith(Path(target), stream, &e, piece);
      if (!c.message) {
        EXPECT_FALSE(e.Failed()) << c.name << ": " << Formatted(e);
        continue;
      }
      EXPECT_TRUE(Reports(e, c.message)) << c.name << ": " << Formatted(e);
      // Corrupt input is E_FAILED rather than fatal, unlike the missing handler in
      // MissingHandlerIsFatal.
      EXPECT_EQ(e.GetSeverity(), E_FAILED) << c.name;
      // A broken stream never leaves a header file that looks complete.
      EXPECT_FALSE(Exists(Path("%" + target))) << c.name;
    }
    // The same bytes as a header file on disk.
    if (!c.message) continue;
    // Reading takes the same bytes as a header file, paired with a 4-byte data file, and must
    // report the same message. Only the text is checked here, not the severity.
    Put(Path(std::string("%r.") + c.name), stream);
    Put(Path(std::string("r.") + c.name), "data");
    Error e;
    ReadWith(Path(std::string("r.") + c.name), &e);
    EXPECT_TRUE(Reports(e, c.message)) << c.name << ": " << Formatted(e);
  }
}

// The splitter gets only a data fork handler, so the resource entry 2 has nowhere to go. The error
// is fatal and the splitter stays marked as failed.
TEST_F(FileIOAppleTest, MissingHandlerIsFatal) {
  Py("put('in', apple(SINGLE, [(2, RES)]))\n");
  std::string stream = Get(Path("in"));
  // Only the data fork is wanted here.
  std::unique_ptr<FileSys> data(FileSys::Make(KindBinary));
  data->SetPath(StrPtr(Path("data").c_str()));
  DataFork fork(data.get());
  AppleStreamSplitter splitter;
  splitter.AddHandler(&fork);
  Error e;
  splitter.Write(stream.data(), static_cast<int>(stream.size()), &e);
  EXPECT_TRUE(e.IsFatal());
  EXPECT_TRUE(Reports(e, "Missing AppleSingle/Double handler."));
  EXPECT_TRUE(splitter.Failed());

  // Writing without an open has no handler either.
  auto f = Make(Path("f"));
  // Write before any Open on an Apple pair also finds no handler and fails fatally.
  Error w;
  f->Write(stream.data(), static_cast<int>(stream.size()), &w);
  EXPECT_TRUE(w.IsFatal());
}

// With neither file present the header message is reported. With only %d present the data message
// follows, so the header file is read first.
TEST_F(FileIOAppleTest, MissingFilesOnRead) {
  Py("put('%d', apple(DOUBLE, [(2, RES)]))\n");
  Error e;
  ReadWith(Path("none"), &e);
  EXPECT_TRUE(Reports(e, "Unable to read AppleDouble Header.")) << Formatted(e);
  Error d;
  ReadWith(Path("d"), &d);
  EXPECT_TRUE(Reports(d, "Unable to read AppleDouble Data.")) << Formatted(d);
}

TEST_F(FileIOAppleTest, UnwritableHeaderFile) {
  Py("put('in', apple(SINGLE, [(1, DATA), (2, RES)]))\n");
  std::string stream = Get(Path("in"));
  // A directory with the header's name makes creating the header file fail.
  ASSERT_EQ(mkdir(Path("%f").c_str(), 0777), 0);  // the header name is taken
  Error e;
  WriteWith(Path("f"), stream, &e);
  EXPECT_TRUE(Reports(e, "Unable to write AppleDouble Header."))
      << Formatted(e);
}

TEST_F(FileIOAppleTest, HeaderFileSitsBesideTheDataFile) {
  Py("put('in', apple(SINGLE, [(1, DATA), (2, RES)]))\n");
  std::string stream = Get(Path("in"));
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0777), 0);
  // After changing into dir, the relative paths resolve there. The header name puts % before the
  // last path component only, for both relative and absolute paths.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  const struct {
    std::string path;
    std::string header;
  } cases[] = {{"one", "%one"},
               {"sub/two", "sub/%two"},
               {Path("sub/three"), Path("sub/%three")}};
  for (const auto& c : cases) {
    Error e;
    WriteWith(c.path, stream, &e);
    EXPECT_FALSE(e.Failed()) << c.path << ": " << Formatted(e);
    EXPECT_TRUE(Exists(c.header)) << c.path;
  }
}

TEST_F(FileIOAppleTest, PathOperationsCoverBothFiles) {
  Put(Path("f"), "data");
  Put(Path("%f"), "");
  std::unique_ptr<FileIOApple> f(new FileIOApple);
  f->SetPath(StrPtr(Path("f").c_str()));

  EXPECT_EQ(f->GetStatus(), StatExists | StatWritable | StatEmpty);
  // After the header file alone is touched, GetModTime, GetAccessTime and GetModTimeNs all report
  // its time. These times are read from the header file even after SetModTime set the pair.
  f->SetModTime(1000000000, nullptr);
  EXPECT_EQ(f->GetModTime(), 1000000000);
  struct utimbuf later = {2000000000, 2000000000};
  utime(Path("%f").c_str(), &later);
  EXPECT_EQ(f->GetModTime(), 2000000000);
  EXPECT_EQ(f->GetAccessTime(), 2000000000);
  PreciseTime t;
  f->GetModTimeNs(&t);
  EXPECT_EQ(t.Seconds(), 2000000000);

  Error e;
  f->SetPerms(PermOwnerReadWrite, &e);
  EXPECT_TRUE(f->HasExactPerms(PermOwnerReadWrite));
  chmod(Path("%f").c_str(), 0644);
  // Changing only the header's mode makes HasExactPerms false, so the check covers both files.
  EXPECT_FALSE(f->HasExactPerms(PermOwnerReadWrite));
  f->SetPerms(PermReadWrite, &e);
  EXPECT_EQ(ModeOf(Path("f")), 0666 & ~mask);
  EXPECT_EQ(ModeOf(Path("%f")), 0666 & ~mask);

  // An executable pair keeps the execute bits on both files.
  auto exec = Make(Path("f"), KindBinary | KindApple | KindExec);
  exec->SetPerms(PermReadOnly, &e);
  EXPECT_EQ(ModeOf(Path("f")), 0555 & ~mask);
  EXPECT_EQ(ModeOf(Path("%f")), 0555 & ~mask);

  // TruncateAll empties the data file. Nothing is open afterwards, so GetDescriptor gives -1.
  f->TruncateAll(&e);
  EXPECT_EQ(Get(Path("f")), "");
  EXPECT_FALSE(e.Failed()) << Formatted(e);
  EXPECT_EQ(f->GetLength(), 0);
  EXPECT_EQ(f->GetDescriptor(), -1);

  f->Remove(&e);
  EXPECT_FALSE(Exists(Path("f")));
  EXPECT_FALSE(Exists(Path("%f")));
  EXPECT_EQ(f->GetStatus(), 0);
}

TEST_F(FileIOAppleTest, RenameMovesBothFiles) {
  const FileKind kinds[] = {KindBinary | KindApple, KindBinary};
  // Both an Apple target and a plain binary target receive both files.
  for (FileKind targetKind : kinds) {
    Put(Path("from"), "data");
    Put(Path("%from"), "header");
    auto from = Make(Path("from"));
    from->MarkDeleteOnClose();
    auto to = Make(Path("to"), targetKind);
    Error e;
    from->RenameTo(to.get(), &e);
    EXPECT_FALSE(e.Failed()) << Formatted(e);
    // A successful rename clears the delete-on-close mark, so closing the source cannot remove the
    // moved files.
    EXPECT_EQ(from->deleteOnClose, 0);
    EXPECT_EQ(Get(Path("to")), "data") << targetKind;
    EXPECT_EQ(Get(Path("%to")), "header") << targetKind;
    EXPECT_FALSE(Exists(Path("from")));
    EXPECT_FALSE(Exists(Path("%from")));
  }

  // Without a header file nothing moves.
  Put(Path("lone"), "data");
  // Without %lone the rename fails, and both the source and the target name are left as they were.
  auto lone = Make(Path("lone"));
  auto to = Make(Path("other"));
  Error e;
  lone->RenameTo(to.get(), &e);
  EXPECT_TRUE(e.Failed());
  EXPECT_EQ(Get(Path("lone")), "data");
  EXPECT_FALSE(Exists(Path("other")));
}

}  // namespace
