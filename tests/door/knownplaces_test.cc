// What the path guard remembers of a command's directories: entries that
// stay where they are.
#include "door/knownplaces.h"

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/files/filetestutil.h"

using namespace q9;

namespace {

class KnownPlacesTest : public FileTest {};

// An entry handed back stays the same entry, at the same address, while
// more directories are remembered beside it and it is used again.
TEST_F(KnownPlacesTest, RememberedEntryStaysWhereItIs) {
  KnownPlaces known;
  known.Refresh({});
  std::vector<std::string> dirs;
  for (int i = 0; i < 8; ++i) {
    dirs.push_back(Path("d" + std::to_string(i)));
    mkdir(dirs.back().c_str(), 0700);
  }
  auto remember = [&](const std::string& dir) {
    std::shared_ptr<HeldDirectory> held =
        HeldDirectory::Open(StrPtr(dir.c_str()));
    PlaceId place;
    PlaceId::At(held->Descriptor(), ".", false, &place);
    return known.RememberJudgedDirectory(held, place, StrPtr(dir.c_str()),
                                         StrBuf(dir.c_str()));
  };
  const KnownPlaces::Judged* first = remember(dirs[0]);
  ASSERT_NE(nullptr, first);
  for (size_t i = 1; i < dirs.size(); ++i) {
    remember(dirs[i]);
    // Used again, so that it stays among the lately used.
    ASSERT_EQ(first, known.JudgedNamed(StrPtr(dirs[0].c_str()))) << i;
  }
  EXPECT_EQ(dirs[0], first->text.Text());
}

}  // namespace
