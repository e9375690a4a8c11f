// View lines: two mapping tables, each line validated and inserted,
// paths translated both ways, and the tables joined and composed.
//
// Input: table NUL table NUL paths, one line each. A table line is an
// optional type character (-, +, $, @, &), the left side, a blank and the
// right side; a line with one side maps a path to itself. Lines are
// inserted whether or not they validate, as the client's own tables are.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzzsupport.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "text/mapjoiner.h"
#include "text/maplist.h"
#include "text/mappattern.h"
#include "text/maptree.h"
#include "text/pathmapper.h"

using namespace q9;

namespace {

const size_t kMaxLines = 24;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size() && lines.size() < kMaxLines) {
    size_t eol = text.find('\n', start);
    if (eol == std::string::npos) eol = text.size();
    lines.push_back(text.substr(start, eol - start));
    start = eol + 1;
  }
  return lines;
}

void Fill(MapList* list, const std::string& text) {
  static const std::string kTypes = " -+$@&";
  for (const std::string& line : Lines(text)) {
    int type = MapInclude;
    size_t at = 0;
    if (!line.empty() && kTypes.find(line[0]) != std::string::npos) {
      type = static_cast<int>(kTypes.find(line[0]));
      at = 1;
    }
    size_t blank = line.find(' ', at);
    std::string left = line.substr(
        at, blank == std::string::npos ? std::string::npos : blank - at);
    std::string right =
        blank == std::string::npos ? left : line.substr(blank + 1);
    StrBuf l, r;
    l.Set(left.data(), static_cast<int>(left.size()));
    r.Set(right.data(), static_cast<int>(right.size()));
    // The client's own tables insert what the server sent unvalidated.
    Error e;
    MapList::ValidateTexts(&l, &r, &e);
    list->Insert(&l, &r, type);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = SplitInput(data, size, 3);
  MapList first, second;
  Fill(&first, parts[0]);
  Fill(&second, parts[1]);
  std::vector<std::string> paths = Lines(parts[2]);

  for (const std::string& path : paths) {
    StrBuf from, to;
    from.Set(path.data(), static_cast<int>(path.size()));
    for (int side = 0; side < 2; ++side) {
      first.Translate(side, &from, &to);
      first.TranslateAll(side, &from);
      first.Overlaps(side, &from);
    }
    MapTextMatches(&from, &from);
    IsDirectoryWildcard(&from);
  }
  std::unique_ptr<MapList> restricted =
      MapList::Restrict(&first, 0, &second, 1, nullptr);
  std::unique_ptr<MapList> composed = first.Compose(1, &second, 0, nullptr);
  first.Intersects(0, &second, 1);
  first.Disambiguate(8);
  for (const std::string& path : paths) {
    StrBuf from, to;
    from.Set(path.data(), static_cast<int>(path.size()));
    first.Translate(0, &from, &to);
    composed->Translate(1, &from, &to);
  }
  return 0;
}
