// Symbolic links as file objects, checked with readlink and lstat.
#include "files/fileiosymlink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "support/configurables.h"
#include "support/strarray.h"
#include "tests/charset/peer.h"
#include "tests/files/filetestutil.h"

using namespace q9;

namespace {

class FileIOSymlinkTest : public FileTest {
 protected:
  std::unique_ptr<FileSys> Make(const std::string& p) {
    std::unique_ptr<FileSys> f(FileSys::Make(KindSymlink));
    f->SetPath(StrPtr(p.c_str()));
    return f;
  }
  static std::string ReadAll(FileSys* f, Error* e) {
    std::string out;
    char chunk[3];
    for (int n; (n = f->Read(chunk, sizeof chunk, e)) > 0;)
      out.append(chunk, n);
    return out;
  }
  static std::string LinkTarget(const std::string& p) {
    char buf[4096];
    ssize_t n = readlink(p.c_str(), buf, sizeof buf);
    return n < 0 ? "<none>" : std::string(buf, n);
  }
};

TEST_F(FileIOSymlinkTest, ReadingDeliversTargetAndNewline) {
  std::string p = Path("l");
  ASSERT_EQ(symlink("some/where else", p.c_str()), 0);
  auto f = Make(p);
  Error e;
  f->Open(AccessRead, &e);
  EXPECT_EQ(ReadAll(f.get(), &e), "some/where else\n");
  f->Close(&e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(LinkTarget(p),
            "some/where else");  // closing a reader creates nothing
  EXPECT_TRUE(f->GetStatus() & StatIsLink);

  auto missing = Make(Path("none"));
  missing->Open(AccessRead, &e);
  EXPECT_NE(Formatted(e).find("readlink"), std::string::npos);
}

// A link whose directory is held is read there, though its directory was
// moved away and another link now stands at its path.
TEST_F(FileIOSymlinkTest, HeldLinkIsReadInItsHeldDirectory) {
  ASSERT_EQ(mkdir(Path("d").c_str(), 0700), 0);
  ASSERT_EQ(symlink("held", Path("d/l").c_str()), 0);
  auto f = Make(Path("d/l"));
  ASSERT_TRUE(f->HoldDirectory());
  ASSERT_EQ(rename(Path("d").c_str(), Path("e").c_str()), 0);
  ASSERT_EQ(mkdir(Path("d").c_str(), 0700), 0);
  ASSERT_EQ(symlink("other", Path("d/l").c_str()), 0);
  Error e;
  f->Open(AccessRead, &e);
  EXPECT_EQ(ReadAll(f.get(), &e), "held\n");
  f->Close(&e);
  EXPECT_FALSE(e.Failed()) << Formatted(e);
}

// filesys.maxsymlink sizes the first read only: a target of any length,
// below, at or above it, reads whole, as readlink(1) shows it.
TEST_F(FileIOSymlinkTest, TargetsAroundTheFirstReadSizeReadWhole) {
  const struct {
    int maxSymlink;
    size_t length;
  } cases[] = {{1024, 1500}, {1024, 1024}, {1024, 1023}, {1, 1},
               {1, 2},       {8, 17},      {8, 4000}};
  for (const auto& c : cases) {
    Configurables::SetList(
        ("filesys.maxsymlink=" + std::to_string(c.maxSymlink)).c_str());
    std::string p = Path("l" + std::to_string(c.maxSymlink) + "_" +
                         std::to_string(c.length));
    std::string target;
    for (size_t i = 0; target.size() < c.length; ++i)
      target += i % 50 == 49 ? '/' : static_cast<char>('a' + i % 26);
    ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0);
    auto f = Make(p);
    Error e;
    f->Open(AccessRead, &e);
    std::string got = ReadAll(f.get(), &e);
    EXPECT_FALSE(e.Failed()) << Formatted(e);
    EXPECT_TRUE(got == peer::Run("readlink '" + p + "'"))
        << c.maxSymlink << " " << c.length << ": " << got.size();
    EXPECT_EQ(got.size(), c.length + 1);
  }
  Configurables::Reset("filesys.maxsymlink");
}

TEST_F(FileIOSymlinkTest, WritingCreatesLinkAtClose) {
  std::string p = Path("new");
  auto f = Make(p);
  Error e;
  f->Open(AccessWrite, &e);
  f->Write("tar", 3, &e);
  f->Write("get\nignored", 11, &e);
  EXPECT_FALSE(Exists(p));
  f->Close(&e);
  EXPECT_FALSE(e.Failed()) << Formatted(e);
  EXPECT_EQ(LinkTarget(p), "target");

  // Over an existing file or link: replaced in one rename, nothing left
  // beside it.
  Put(Path("file"), "data");
  for (const std::string& name : {Path("file"), p}) {
    auto over = Make(name);
    over->Open(AccessWrite, &e);
    over->Write("t\n", 2, &e);
    over->Close(&e);
    EXPECT_FALSE(e.Failed()) << Formatted(e);
    EXPECT_EQ(LinkTarget(name), "t");
  }
  std::unique_ptr<FileSys> listing(FileSys::Make(KindDirectory));
  listing->SetPath(StrPtr(dir.c_str()));
  std::unique_ptr<StrArray> names(listing->ListDirectory(&e));
  ASSERT_TRUE(names);
  EXPECT_EQ(2, names->Count());

  // A NUL byte before the line end: the system would take the text cut
  // there, so no link is made and nothing is left beside the name.
  Error refused;
  auto cut = Make(Path("cut"));
  cut->Open(AccessWrite, &refused);
  cut->Write("t\0x\n", 4, &refused);
  cut->Close(&refused);
  EXPECT_TRUE(refused.Failed());
  EXPECT_FALSE(Exists(Path("cut")));
  names.reset(listing->ListDirectory(&e));
  ASSERT_TRUE(names);
  EXPECT_EQ(2, names->Count());
}

TEST_F(FileIOSymlinkTest, ContentOperationsDoNothing) {
  std::string p = Path("l");
  ASSERT_EQ(symlink("target-missing", p.c_str()), 0);
  auto f = Make(p);
  Error e;
  f->SetPerms(PermReadWrite, &e);
  f->TruncateAll(&e);
  f->Seek(5, &e);
  EXPECT_FALSE(e.Failed());
  int64_t size = 7;
  f->ReportSize(&size);
  EXPECT_EQ(size, 7);
  EXPECT_EQ(f->GetLength(), 0);
  EXPECT_EQ(f->GetDescriptor(), -1);
  EXPECT_EQ(f->GetStatus(), StatIsLink);
  EXPECT_NE(f->GetModTime(), 0);  // the link's own time; the target is missing
  f->Remove(&e);
  EXPECT_FALSE(Exists(p));
}

}  // namespace
