// The rules in force decide as a plain matcher does that tries every
// pattern of the list in turn: a differential over random rule files and
// random paths whose names hold "*", "..." and %%n, under each case mode.
//
// The plain matcher reads each rule line as the rules do (a rule foo in
// a level's file reads foo, .../foo, foo/... and .../foo/... below the
// level), lists the files in force (the defaults, the files found from
// the path's directory up, deepest first, then the named file) and tries
// each pattern in that order with MapPattern alone: the first that
// matches the path below its level decides, and for a directory also the
// first keep pattern that matches some path beginning with the
// directory's, told by matching each leading piece of the pattern. A
// path is text: it is never read as a pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/strarray.h"
#include "tests/text/maplisttesting.h"
#include "text/ignorerules.h"
#include "text/mappattern.h"

using namespace q9;

namespace {

const char kRoot[] = "/w";
const char kNamed[] = "/rules/named";
const char kSetting[] = ".q9ignore;.alt;/rules/named";

// Ignore files held in memory, by path.
class MemoryReader : public IgnoreFileReader {
 public:
  explicit MemoryReader(const std::map<std::string, std::string>* files)
      : files_(files) {}
  bool Read(const StrPtr& path, bool, StrBuf* text) override {
    auto found = files_->find(path.Text());
    if (found == files_->end()) return false;
    text->Set(found->second.c_str());
    return true;
  }

 private:
  const std::map<std::string, std::string>* files_;
};

bool Holds(const std::string& text, const char* what) {
  return text.find(what) != std::string::npos;
}

std::string Dotted(std::string text) {
  for (size_t at; (at = text.find("**")) != std::string::npos;)
    text.replace(at, 2, "...");
  return text;
}

// One entry of the plain list.
struct Entry {
  enum Role { kRule, kFile, kLine } role;
  std::string text;   // a rule's pattern, or the marker's text
  std::string shown;  // as the rules list it, without "!"
  int below = 0;      // the bytes of a path the pattern leaves out
  bool keep = false;
  std::shared_ptr<MapPattern> pattern;
};

// The pattern texts of one rule line read in dir, then its marker.
std::vector<std::string> LineTexts(const std::string& line,
                                   const std::string& dir, int number) {
  std::vector<std::string> out;
  bool star = Holds(line, "*");
  char last = line.empty() ? 0 : line.back();
  std::string p1 = Holds(line, "*****") || Holds(line, "...")
                       ? "### SENSELESS JUXTAPOSITION "
                       : "";
  std::string body = line;
  if (!body.empty() && body[0] == '!') {
    p1 += "!";
    body.erase(0, 1);
  }
  char first = body.empty() ? 0 : body[0];
  std::string rest = first == '/' ? body.substr(1) : body;
  p1 += dir;
  if (!dir.empty() && dir.back() != '/') p1 += "/";
  std::string p2 = p1 + "...";
  p1 += rest;
  std::string unstarred = rest;
  if (first == '/' || rest.empty() || rest[0] != '*') {
    p2 += "/" + rest;
  } else {
    size_t plain = rest.find_first_not_of('*');
    unstarred = plain == std::string::npos ? "" : rest.substr(plain);
    p2 += unstarred;
  }
  if (last == '/') {
    p1 += "...";
    p2 += "...";
  }
  bool both = !star || first == '/' || Holds(unstarred, "*");
  auto add = [&] {
    if (both) out.push_back(Dotted(p1));
    if (!both || first != '/') out.push_back(Dotted(p2));
  };
  add();
  if (last != '/' && !(p1.size() >= 2 && p1.substr(p1.size() - 2) == "**")) {
    p1 += "/...";
    p2 += "/...";
    add();
  }
  out.push_back("#LINE " + std::to_string(number) + ":" + line);
  return out;
}

// The entries of one file: level is its directory, or empty for a file
// the setting names (read over whole paths).
std::vector<Entry> FileEntries(const std::string& path, const std::string& text,
                               const std::string& level) {
  std::vector<Entry> lines;  // in reading order
  int number = 0;
  for (size_t at = 0; at <= text.size();) {
    size_t stop = text.find('\n', at);
    if (stop == std::string::npos) stop = text.size();
    std::string line = text.substr(at, stop - at);
    at = stop + 1;
    if (at > text.size() && line.empty()) break;
    ++number;
    line.erase(0, line.find_first_not_of(' '));
    line.erase(line.find_last_not_of(' ') + 1);
    if (line.empty() || line[0] == '#') continue;
    if (line.size() > 1 && line[0] == '\\' && line[1] == '#') line.erase(0, 1);
    bool whole = level.empty() || Holds(line, "*****") || Holds(line, "...");
    std::vector<std::string> texts =
        LineTexts(line, whole ? level : std::string(), number);
    for (size_t i = 0; i < texts.size(); ++i) {
      Entry e;
      e.role = i + 1 == texts.size() ? Entry::kLine : Entry::kRule;
      e.keep = e.role == Entry::kRule && texts[i][0] == '!';
      e.text = texts[i].substr(e.keep ? 1 : 0);
      e.shown = e.text;
      if (e.role == Entry::kRule && !whole) {
        e.below = static_cast<int>(level.size()) + 1;
        e.shown = Dotted(level) + "/" + e.text;
      }
      e.pattern = std::make_shared<MapPattern>(StrPtr(e.text.c_str()));
      lines.push_back(std::move(e));
    }
  }
  std::vector<Entry> out;
  Entry marker;
  marker.role = Entry::kFile;
  marker.text = marker.shown = "#FILE " + path;
  out.push_back(marker);
  out.insert(out.end(), lines.rbegin(), lines.rend());
  return out;
}

// Whether the pattern matches some path that begins with text: some
// leading piece of the pattern's text matches the text whole.
bool MatchesAnExtension(const MapPattern& pattern, const std::string& text) {
  if (!pattern.IsMatchable()) return false;
  const std::string& all = pattern.Text().Text();
  StrPtr path(text.c_str(), static_cast<int>(text.size()));
  for (size_t n = 0; n <= all.size(); ++n) {
    MapPattern piece(StrPtr(all.c_str(), static_cast<int>(n)));
    if (piece.MatchesPath(&path)) return true;
  }
  return false;
}

struct Answer {
  int ignored = 0;
  std::string where;
  std::vector<std::string> listed;
};

// The plain matcher over one tree of ignore files.
class PlainRules {
 public:
  explicit PlainRules(const std::map<std::string, std::string>* files) {
    std::vector<Entry> defaults =
        FileEntries("- defaults", "**/q9config\n**/.q9root\n", std::string());
    for (Entry& e : defaults) {
      if (e.text == ".../q9config/...") continue;
      e.below = 0;
      defaults_.push_back(e);
    }
    for (const auto& [path, text] : *files) {
      std::string level = path == kNamed ? "" : path.substr(0, path.rfind('/'));
      read_[path] = FileEntries(path, text, level);
    }
  }

  Answer Ask(const std::string& path, bool isDir) const {
    std::vector<const Entry*> list;
    for (const Entry& e : defaults_) list.push_back(&e);
    std::vector<std::string> held;
    std::string dir = path.substr(0, path.rfind('/'));
    for (const char* name : {".q9ignore", ".alt"}) {
      for (std::string level = dir; level.size() >= 2;
           level = level.substr(0, level.rfind('/'))) {
        held.push_back(level + "/" + name);
      }
    }
    held.push_back(kNamed);
    for (const std::string& file : held) {
      auto found = read_.find(file);
      if (found == read_.end()) continue;
      for (const Entry& e : found->second) list.push_back(&e);
    }
    Answer answer;
    for (const Entry* e : list)
      answer.listed.push_back((e->keep ? "!" : "") + e->shown);
    std::string p = path + (isDir ? "/" : "");
    std::string file, line;
    for (const Entry* e : list) {
      if (e->role != Entry::kRule) {
        (e->role == Entry::kFile ? file : line) = e->text.substr(6);
        continue;
      }
      if (static_cast<int>(p.size()) < e->below) continue;
      std::string part = p.substr(e->below);
      StrPtr tested(part.c_str(), static_cast<int>(part.size()));
      if (!e->pattern->MatchesPath(&tested) &&
          !(isDir && e->keep && MatchesAnExtension(*e->pattern, part))) {
        continue;
      }
      answer.ignored = e->keep ? 0 : 1;
      if (!file.empty() && !line.empty()) answer.where = file + ":" + line;
      break;
    }
    return answer;
  }

 private:
  std::vector<Entry> defaults_;
  std::map<std::string, std::vector<Entry>> read_;  // each file, by path
};

// Random trees of ignore files and paths below them.
class Trees {
 public:
  explicit Trees(unsigned seed) : random_(seed) {}

  std::string Pick(const std::vector<std::string>& from) {
    return from[random_() % from.size()];
  }
  bool Chance(int percent) {
    return static_cast<int>(random_() % 100) < percent;
  }

  std::string Rule() {
    static const std::vector<std::string> names = {"a",
                                                   "b",
                                                   "ab",
                                                   "x.o",
                                                   "keep",
                                                   "A",
                                                   "q.O",
                                                   "%%1",
                                                   "a%%2",
                                                   "*",
                                                   "*.o",
                                                   "a*",
                                                   "*b*",
                                                   "**",
                                                   "*a*b",
                                                   "x*y",
                                                   "...",
                                                   "x...",
                                                   "%%1%%1",
                                                   "*x",
                                                   "f",
                                                   "KEEP",
                                                   "a*b*c*d*e*f*g*h*i*j*k",
                                                   "*..o",
                                                   "a*b*c*d*e*f*g*h*i*j"};
    std::string rule = Chance(25) ? "!" : "";
    if (Chance(20)) rule += "/";
    rule += Pick(names);
    if (Chance(25)) rule += "/" + Pick(names);
    if (Chance(15)) rule += "/";
    return rule;
  }

  std::string File() {
    std::string text;
    int lines = 1 + random_() % 5;
    for (int i = 0; i < lines; ++i) {
      if (Chance(10)) text += Chance(50) ? "# note\n" : "\n";
      text += (Chance(5) ? "\\#" : "") + Rule();
      text += Chance(5) ? " \n" : "\n";
    }
    // The last line read from the end need not end the text.
    if (Chance(20)) text.pop_back();
    return text;
  }

  std::string DirName() {
    static const std::vector<std::string> names = {
        "a",   "b",     "ab",  "x.o",  "keep", "*", "a*",
        "...", "x...y", "%%1", "%%2b", "q",    "f"};
    return Pick(names);
  }

  std::string FileName() {
    static const std::vector<std::string> names = {"A",   "Q.O", "KEEP", "a*b",
                                                   "x.o", "ab",  "%%1",  "..."};
    return Chance(50) ? DirName() : Pick(names);
  }

  std::mt19937& Random() { return random_; }

 private:
  std::mt19937 random_;
};

std::string Joined(const StrArray& texts) {
  std::string all;
  for (int i = 0; i < texts.Count(); ++i)
    all += texts.Get(i)->Text() + std::string("\n");
  return all;
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& t : texts) all += t + "\n";
  return all;
}

TEST(IgnoreSetTest, DecidesAsEveryPatternTriedInTurn) {
  Trees trees(20240611);
  for (int round = 0; round < 60; ++round) {
    std::map<std::string, std::string> files;
    std::vector<std::string> dirs = {kRoot};
    for (int i = 0; i < 8; ++i) {
      std::string dir = trees.Pick(dirs) + "/" + trees.DirName();
      if (std::count(dirs.begin(), dirs.end(), dir) == 0 &&
          std::count(dir.begin(), dir.end(), '/') <= 4) {
        dirs.push_back(dir);
      }
    }
    for (const std::string& dir : dirs) {
      if (trees.Chance(60)) files[dir + "/.q9ignore"] = trees.File();
      if (trees.Chance(15)) files[dir + "/.alt"] = trees.File();
    }
    if (trees.Chance(40)) files[kNamed] = trees.File();
    struct Query {
      std::string path;
      bool dir;
    };
    std::vector<Query> queries;
    for (int i = 0; i < 40; ++i) {
      std::string path = trees.Pick(dirs);
      if (trees.Chance(30)) path += "/" + trees.DirName();
      queries.push_back({path + "/" + trees.FileName(), trees.Chance(35)});
    }
    // As a walk meets them, then in any order.
    std::vector<Query> order = queries;
    std::sort(order.begin(), order.end(),
              [](const Query& x, const Query& y) { return x.path < y.path; });
    std::shuffle(queries.begin(), queries.end(), trees.Random());
    order.insert(order.end(), queries.begin(), queries.end());

    PlainRules plain(&files);
    for (int mode : {0, 1, 2}) {
      CaseModeScope scope(mode);
      IgnoreRules rules(std::make_unique<MemoryReader>(&files));
      StrPtr setting(kSetting);
      int asked = 0;
      for (const Query& q : order) {
        SCOPED_TRACE("round " + std::to_string(round) + " mode " +
                     std::to_string(mode) + (q.dir ? " dir " : " file ") +
                     q.path);
        Answer expected = plain.Ask(q.path, q.dir);
        StrPtr p(q.path.c_str());
        StrBuf where;
        int ignored = q.dir
                          ? rules.IsIgnoredDir(&p, &setting, "q9config", &where)
                          : rules.IsIgnored(&p, &setting, "q9config", &where);
        ASSERT_EQ(expected.ignored, ignored) << Joined(expected.listed);
        ASSERT_EQ(expected.where, where.Text());
        if (++asked % 4 == 0) {
          StrArray listed;
          rules.ListPatterns(&p, &setting, "q9config", &listed);
          ASSERT_EQ(Joined(expected.listed), Joined(listed));
        }
      }
    }
  }
}

}  // namespace
