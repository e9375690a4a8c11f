#include "text/ignorerules.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/strarray.h"

using namespace q9;

namespace {

// A workspace under the test's scratch directory.
class IgnoreRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    root_ = std::string(cwd) + "/ws-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    mkdir(root_.c_str(), 0755);
  }

  void Write(const std::string& rel, const std::string& text) {
    std::string path = root_ + "/" + rel;
    for (size_t i = root_.size() + 1; i < path.size(); ++i) {
      if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
    }
    std::ofstream(path) << text;
  }

  // A level of its own for the n-th row of a table, named after name,
  // holding an ignore file with rules: its path below the root.
  std::string LayLevel(int n, const char* name, const char* rules) {
    std::string level = "row" + std::to_string(n) + "/" + name;
    Write(level + "/.q9ignore", rules);
    return level;
  }

  int Ignored(const std::string& rel, const char* setting = ".q9ignore",
              StrBuf* where = nullptr) {
    std::string path = root_ + "/" + rel;
    StrPtr p(path.c_str()), s(setting);
    return rules_.IsIgnored(&p, &s, "q9config", where);
  }

  int IgnoredDir(const std::string& rel) {
    std::string path = root_ + "/" + rel;
    StrPtr p(path.c_str()), s(".q9ignore");
    return rules_.IsIgnoredDir(&p, &s, "q9config", nullptr);
  }

  std::string root_;
  IgnoreRules rules_;
};

TEST_F(IgnoreRulesTest, UnsetAppliesOnlyTheDefaults) {
  EXPECT_EQ(Ignored("q9config", "unset"), 1);
  EXPECT_EQ(Ignored("a/b/q9config", "unset"), 1);
  EXPECT_EQ(Ignored("a/.q9root", "unset"), 1);
  EXPECT_EQ(Ignored("a/.q9root/x", "unset"), 1);
  EXPECT_EQ(Ignored("a/q9config/x", "unset"), 0);
  EXPECT_EQ(Ignored("a/b.c", "unset"), 0);
}

TEST_F(IgnoreRulesTest, LaterLinesWin) {
  Write("one/.q9ignore", "*.txt\n!keep.txt\n");
  EXPECT_EQ(Ignored("one/a.txt"), 1);
  EXPECT_EQ(Ignored("one/keep.txt"), 0);
  EXPECT_EQ(Ignored("one/sub/keep.txt"), 0);
  Write("two/.q9ignore", "!keep.txt\n*.txt\n");
  EXPECT_EQ(Ignored("two/keep.txt"), 1);
}

TEST_F(IgnoreRulesTest, AnchoredAndCommentLines) {
  Write(".q9ignore",
        "# a comment\n  /top.o  \nany.o\n\\#x\nbad/.../y\nbuild/\n");
  EXPECT_EQ(Ignored("top.o"), 1);
  EXPECT_EQ(Ignored("d/top.o"), 0);
  EXPECT_EQ(Ignored("any.o"), 1);
  EXPECT_EQ(Ignored("d/e/any.o"), 1);
  EXPECT_EQ(Ignored("d/any.o/inside"), 1);
  EXPECT_EQ(Ignored("#x"), 1);
  EXPECT_EQ(Ignored("# a comment"), 0);
  EXPECT_EQ(Ignored("bad/q/y"), 0);  // a rule with "..." never matches
  EXPECT_EQ(Ignored("d/build/f"), 1);
  EXPECT_EQ(Ignored("d/build"), 0);
}

TEST_F(IgnoreRulesTest, KeptFileKeepsItsDirectory) {
  Write(".q9ignore", "logs\n!logs/important.log\n");
  EXPECT_EQ(IgnoredDir("logs"), 0);
  EXPECT_EQ(Ignored("logs/other.log"), 1);
  EXPECT_EQ(Ignored("logs/important.log"), 0);
  EXPECT_EQ(IgnoredDir("cache"), 0);
}

TEST_F(IgnoreRulesTest, WhereNamesTheDecidingLine) {
  Write(".q9ignore", "a.o\n\n*.tmp\n");
  StrBuf where;
  EXPECT_EQ(Ignored("x/f.tmp", ".q9ignore", &where), 1);
  EXPECT_EQ(std::string(where.Text()), root_ + "/.q9ignore:3:*.tmp");
}

TEST_F(IgnoreRulesTest, DeeperFilesAndSubdirectories) {
  Write(".q9ignore", "*.log\n");
  Write("sub/.q9ignore", "!*.log\n");
  EXPECT_EQ(Ignored("top.log"), 1);
  EXPECT_EQ(Ignored("sub/a.log"), 0);
  EXPECT_EQ(Ignored("sub/deeper/b.log"), 0);
  // A subdirectory without an ignore file keeps the list.
  StrArray before, after;
  std::string p1 = root_ + "/sub/deeper/x", p2 = root_ + "/sub/deeper/more/y";
  StrPtr a(p1.c_str()), b(p2.c_str()), s(".q9ignore");
  int n = rules_.ListPatterns(&a, &s, "q9config", &before);
  EXPECT_EQ(rules_.ListPatterns(&b, &s, "q9config", &after), n);
  EXPECT_STREQ(after.Get(n - 1)->Text(), before.Get(n - 1)->Text());
}

// One rules object asked in any order answers as a fresh object asked
// about each path alone.  The tree holds a lower file that undoes a higher
// one, siblings whose names extend each other (ig, ig2; sub, sub2) and a
// file two levels above a directory without one.
TEST_F(IgnoreRulesTest, AnswersDoNotDependOnTheOrderOfQueries) {
  Write("ig/.q9ignore", "*.o\n");
  Write("ig/sub/.q9ignore", "!*.o\n");
  Write("ig2/.q9ignore", "*.c\n");
  Write("ig/c/.q9ignore", "*.c\n!*.o\n");
  Write("ig/c/d/keep", "");
  Write("ig/sub2/keep", "");
  Write("free/in/.q9ignore", "*\n");  // nothing above it
  struct Query {
    const char* path;
    bool dir;
  };
  std::vector<Query> queries = {
      {"ig/sub/top", false},      {"ig/x", false},
      {"ig/sub/a.o", false},      {"ig/a.o", false},
      {"ig/sub/deep/b.o", false}, {"ig/sub2/a.o", false},
      {"ig2/a.o", false},         {"ig2/x.c", false},
      {"ig2/sub/y.c", false},     {"ig/c/d/e.o", false},
      {"ig/c/d/e.c", false},      {"ig/c/e.o", false},
      {"ig/a/b/f.o", false},      {"top.o", false},
      {"ig/sub", true},           {"ig/c/d", true},
      {"ig2/sub", true},          {"free/in/x", false},
      {"free/in", true},          {"free/y", false},
  };
  auto ask = [&](IgnoreRules& rules, const Query& q) {
    std::string path = root_ + "/" + q.path;
    StrPtr p(path.c_str()), s(".q9ignore");
    return q.dir ? rules.IsIgnoredDir(&p, &s, "q9config", nullptr)
                 : rules.IsIgnored(&p, &s, "q9config", nullptr);
  };
  std::vector<int> expected;
  for (const Query& q : queries) {
    IgnoreRules fresh;
    expected.push_back(ask(fresh, q));
  }
  // Spot checks of the fresh answers themselves.
  EXPECT_EQ(expected[2], 0);   // ig/sub/a.o kept by the lower file
  EXPECT_EQ(expected[3], 1);   // ig/a.o
  EXPECT_EQ(expected[5], 1);   // ig/sub2/a.o: the lower file is sub's only
  EXPECT_EQ(expected[6], 0);   // ig2/a.o: ig's rules stop at ig
  EXPECT_EQ(expected[10], 1);  // ig/c/d/e.c from two levels up
  EXPECT_EQ(expected[17], 1);  // free/in/x
  EXPECT_EQ(expected[18], 0);  // free/in: its own file does not apply

  std::vector<size_t> order(queries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The order of the report first, then shuffles from fixed seeds.
  std::vector<std::vector<size_t>> orders = {
      {0, 1, 2}, {12, 9, 10}, {5, 14, 2}, {17, 18}};
  std::mt19937 random(19);
  for (int round = 0; round < 200; ++round) {
    std::shuffle(order.begin(), order.end(), random);
    orders.push_back(order);
  }
  for (const std::vector<size_t>& visit : orders) {
    IgnoreRules rules;
    std::string trail;
    for (size_t i : visit) {
      trail += std::string(" ") + queries[i].path;
      ASSERT_EQ(expected[i], ask(rules, queries[i])) << "after" << trail;
    }
  }
}

// One rules object walked down and across a tree holds, for every path,
// the very list (and so the decisions) of a fresh object asked about that
// path alone. The files lie at several levels, some with keeps, under two
// names looked for in each directory and a named file.
TEST_F(IgnoreRulesTest, ListAlongAWalkIsTheListMadeAfresh) {
  Write(".q9ignore", "*.o\n");
  Write("a/.q9ignore", "!keep.o\n*.c\n");
  Write("a/.alt", "*.tmp\n");
  Write("a/b/c/.q9ignore", "!*.c\n");
  Write("a/b/c/d/.alt", "!x.tmp\n");
  Write("a/b/c/d/e/.q9ignore", "e*\n!e.o\n");
  Write("a/b/c/d/e/f/g/.alt", "*.o\n");
  Write("a/b2/.q9ignore", "*\n");
  Write("rules/global", "!*.log\n*.bak\n");
  const std::string setting = ".q9ignore;.alt;" + root_ + "/rules/global";
  const std::vector<std::string> walk = {
      "top.o",
      "a/keep.o",
      "a/x.c",
      "a/b/y.c",
      "a/b/c/z.c",
      "a/b/c/w.tmp",
      "a/b/c/d/x.tmp",
      "a/b/c/d/y.tmp",
      "a/b/c/d/e/e1",
      "a/b/c/d/e/e.o",
      "a/b/c/d/e/f/g.o",
      "a/b/c/d/e/f/g/h/i.o",
      "a/b/c/d/e/f/g/h/j.log",
      "a/b/c/k.bak",
      "a/b2/q",
      "a/b2/c/d/e/r.c",
      "a/b/c/d/e/f/g/s.o",
      "a/n.log",
      "z/a/b/c.o",
  };
  auto list = [&](IgnoreRules& rules, const std::string& rel) {
    std::string path = root_ + "/" + rel;
    StrPtr p(path.c_str()), s(setting.c_str());
    StrArray out;
    rules.ListPatterns(&p, &s, "q9config", &out);
    std::string all;
    for (int i = 0; i < out.Count(); ++i)
      all += out.Get(i)->Text() + std::string("\n");
    return all + std::to_string(rules.IsIgnored(&p, &s, "q9config", nullptr));
  };
  std::map<std::string, std::string> fresh;
  for (const std::string& rel : walk) {
    IgnoreRules rules;
    fresh[rel] = list(rules, rel);
  }
  // Spot checks of the fresh decisions themselves.
  EXPECT_EQ(fresh["a/keep.o"].back(), '0');
  EXPECT_EQ(fresh["a/b/c/z.c"].back(), '0');
  EXPECT_EQ(fresh["a/b/c/w.tmp"].back(), '1');
  EXPECT_EQ(fresh["a/b/c/d/x.tmp"].back(), '0');
  EXPECT_EQ(fresh["a/b/c/d/e/e.o"].back(), '0');
  EXPECT_EQ(fresh["a/b/c/d/e/f/g/h/i.o"].back(), '1');
  EXPECT_EQ(fresh["a/b/c/d/e/f/g/h/j.log"].back(), '0');
  EXPECT_EQ(fresh["a/b/c/k.bak"].back(), '1');

  // Down and across, deepest first as a walk that judges on its way back
  // up, then shuffles from a fixed seed.
  std::vector<std::vector<std::string>> orders = {
      walk, std::vector<std::string>(walk.rbegin(), walk.rend())};
  std::mt19937 random(7);
  for (int round = 0; round < 100; ++round) {
    orders.push_back(walk);
    std::shuffle(orders.back().begin(), orders.back().end(), random);
  }
  for (const std::vector<std::string>& order : orders) {
    IgnoreRules rules;
    std::string trail;
    for (const std::string& rel : order) {
      trail += " " + rel;
      ASSERT_EQ(fresh[rel], list(rules, rel)) << "after" << trail;
    }
  }
}

// A changed setting applies at once, also in a directory asked before.
TEST_F(IgnoreRulesTest, ChangedSettingAppliesAtOnce) {
  Write("s/.q9ignore", "*.o\n");
  Write("s/alt", "*.c\n");
  struct Step {
    const char* setting;
    const char* path;
    int ignored;
  } steps[] = {
      {".q9ignore", "s/a.o", 1},     {"alt", "s/a.o", 0},
      {"alt", "s/a.c", 1},           {"unset", "s/a.c", 0},
      {".q9ignore", "s/a.c", 0},     {".q9ignore", "s/b.o", 1},
      {"alt;.q9ignore", "s/a.c", 1},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(step.ignored, Ignored(step.path, step.setting))
        << step.setting << " " << step.path;
  }
}

TEST_F(IgnoreRulesTest, ExplicitFileEntry) {
  Write("rules/global", "*.bak\n");
  std::string setting = root_ + "/rules/global";
  EXPECT_EQ(Ignored("a/b.bak", setting.c_str()), 1);
  EXPECT_EQ(Ignored("a/b.c", setting.c_str()), 0);
}

TEST_F(IgnoreRulesTest, SettingEntries) {
  StrArray out;
  StrPtr setting("a;b:c\\d;;x/y");
  EXPECT_EQ(rules_.SettingEntries(&setting, 1, 1, &out), 4);
  ASSERT_EQ(out.Count(), 4);
  EXPECT_STREQ(out.Get(0)->Text(), "a");
  EXPECT_STREQ(out.Get(1)->Text(), "b");
  EXPECT_STREQ(out.Get(2)->Text(), "c/d");
  EXPECT_STREQ(out.Get(3)->Text(), "x/y");
  StrArray names;
  EXPECT_EQ(rules_.SettingEntries(&setting, 0, 1, &names), 2);
  StrArray single;
  StrPtr plain("c\\d");
  EXPECT_EQ(rules_.SettingEntries(&plain, 1, 1, &single), 1);
  EXPECT_STREQ(single.Get(0)->Text(), "c\\d");
}

// On their own the rules read an ignore file by its path's text: only a
// regular file (a link to one followed) of at most the longest length is
// read; anything else is absent, and nothing waits on it.
TEST_F(IgnoreRulesTest, OnTheirOwnOnlyRegularFilesOfBoundedLengthAreRead) {
  const int kMax = IgnoreFileReader::kMaxLength;
  struct Row {
    const char* name;
    std::function<void(const std::string& at)> lay;  // makes at/.q9ignore
    int ignored;
  };
  auto put = [](const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
  };
  int writer = -1;
  const Row rows[] = {
      {"a regular file", [&](const std::string& at) { put(at, "*.o\n"); }, 1},
      {"a link to a regular file",
       [&](const std::string& at) {
         put(at + "-real", "*.o\n");
         ASSERT_EQ(0, symlink(".q9ignore-real", at.c_str()));
       },
       1},
      {"a file of the longest length",
       [&](const std::string& at) {
         put(at, "*.o\n" + std::string(kMax - 5, '#') + "\n");
       },
       1},
      {"a file one byte longer",
       [&](const std::string& at) {
         put(at, "*.o\n" + std::string(kMax - 4, '#') + "\n");
       },
       0},
      {"a link to a device",
       [](const std::string& at) {
         ASSERT_EQ(0, symlink("/dev/zero", at.c_str()));
       },
       0},
      // Its writer has written a rule and stays.
      {"a FIFO",
       [&](const std::string& at) {
         ASSERT_EQ(0, mkfifo(at.c_str(), 0600));
         writer = open(at.c_str(), O_RDWR);
         ASSERT_EQ(4, write(writer, "*.o\n", 4));
       },
       0},
      {"a directory",
       [](const std::string& at) { ASSERT_EQ(0, mkdir(at.c_str(), 0700)); }, 0},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string sub = "row" + std::to_string(n++);
    Write(sub + "/x.c", "");
    row.lay(root_ + "/" + sub + "/.q9ignore");
    IgnoreRules fresh;
    std::string path = root_ + "/" + sub + "/x.o";
    StrPtr p(path.c_str()), s(".q9ignore");
    EXPECT_EQ(row.ignored, fresh.IsIgnored(&p, &s, "q9config", nullptr));
    if (writer >= 0) close(writer);
    writer = -1;
  }
}

// Rules given a reader read every ignore file through it, telling a file
// the setting names by its path from one looked for above a path.
TEST(IgnoreRulesReaderTest, EveryFileIsReadThroughTheReader) {
  struct Reader : IgnoreFileReader {
    std::map<std::string, std::string> files;
    std::vector<std::pair<std::string, bool>>* asked;
    bool Read(const StrPtr& path, bool named, StrBuf* text) override {
      asked->emplace_back(path.Text(), named);
      auto found = files.find(path.Text());
      if (found == files.end()) return false;
      text->Set(found->second.c_str());
      return true;
    }
  };
  std::vector<std::pair<std::string, bool>> asked;
  auto reader = std::make_unique<Reader>();
  reader->asked = &asked;
  reader->files = {{"/nowhere/ws/.ign", "*.o\n"}, {"/rules/x", "*.a\n"}};
  IgnoreRules rules(std::move(reader));
  StrPtr setting(".ign;/rules/x");
  for (const char* path : {"/nowhere/ws/a/b.o", "/nowhere/ws/a/b.a",
                           "/nowhere/ws/a/c/d.o", "/nowhere/ws/a/b.c"}) {
    StrPtr p(path);
    EXPECT_EQ(std::string(path).back() != 'c',
              rules.IsIgnored(&p, &setting, "q9config", nullptr) == 1)
        << path;
  }
  std::vector<std::string> named, looked;
  for (const auto& [path, isNamed] : asked)
    (isNamed ? named : looked).push_back(path);
  EXPECT_EQ(std::vector<std::string>{"/rules/x"}, named);
  // Each file is read once, the first time it is looked for.
  std::vector<std::string> once = looked;
  std::sort(once.begin(), once.end());
  EXPECT_EQ(once.end(), std::adjacent_find(once.begin(), once.end()));
  EXPECT_NE(looked.end(),
            std::find(looked.begin(), looked.end(), "/nowhere/ws/a/c/.ign"));
}

}  // namespace

// Each entry of a setting adds what it adds alone: a file found in a
// directory anchors its rules there, the same file named by its path does
// not, and neither reading stands for the other, whatever the order of the
// entries and whatever the rules object read before.
TEST_F(IgnoreRulesTest, EachEntryAddsWhatItAddsAlone) {
  Write("ws/.ign", "/build/\n");
  Write("ws/build/x.c", "");
  const std::string named = root_ + "/ws/.ign";
  struct Row {
    std::string setting;
    int ignored;  // ws/build/x.c
  };
  const std::vector<Row> rows = {
      {".ign", 1},
      {named, 0},  // read whole: "build/..." is no absolute path
      {".ign;" + named, 1},
      {named + ";.ign", 1},
  };
  auto ask = [&](IgnoreRules& rules, const std::string& setting) {
    std::string top = root_ + "/ws", file = root_ + "/ws/build/x.c";
    StrPtr t(top.c_str()), f(file.c_str()), s(setting.c_str());
    // A walk asks about its top directory first, from the level above.
    rules.IsIgnoredDir(&t, &s, "q9config", nullptr);
    return rules.IsIgnored(&f, &s, "q9config", nullptr);
  };
  for (const Row& row : rows) {
    IgnoreRules fresh;
    EXPECT_EQ(row.ignored, ask(fresh, row.setting)) << row.setting;
  }
  // One rules object used with one setting, then another.
  for (const Row& first : rows) {
    for (const Row& then : rows) {
      IgnoreRules rules;
      ask(rules, first.setting);
      EXPECT_EQ(then.ignored, ask(rules, then.setting))
          << first.setting << " then " << then.setting;
    }
  }
}

// Decisions of rules in a level's file on paths below it, from the level
// itself and from directories below: the table is worked by hand from the
// rules' reading (a rule foo reads D/foo, D/.../foo, D/foo/... and
// D/.../foo/...), and the level's own name holds wildcard characters in a
// part of the rows.
TEST_F(IgnoreRulesTest, RuleDecisionsBelowALevel) {
  struct Row {
    const char* level;  // holds the ignore file, below the workspace
    const char* rules;
    const char* path;  // below the level; a trailing "/" asks as a directory
    int ignored;
  };
  const Row rows[] = {
      {"l", "/x/\n", "x/a", 1},
      {"l", "/x/\n", "x/", 1},
      {"l", "/x/\n", "x", 0},
      {"l", "/x/\n", "s/x/a", 0},
      {"l", "/x\n", "x", 1},
      {"l", "/x\n", "x/y", 1},
      {"l", "/x\n", "s/x", 0},
      {"l", "x\n", "x", 1},
      {"l", "x\n", "s/t/x", 1},
      {"l", "x\n", "x/a", 1},
      {"l", "x\n", "s/x/a/", 1},
      {"l", "x\n", "xy", 0},
      {"l", "x\n", "s/yx", 0},
      {"l", "*.o\n", "a.o", 1},
      {"l", "*.o\n", "s/t/a.o", 1},
      {"l", "*.o\n", "a.o/b", 1},
      {"l", "*.o\n", "a.c", 0},
      {"l", "*.o\n", "o", 0},
      {"l", "*.o\n!keep.o\n", "keep.o", 0},
      {"l", "*.o\n!keep.o\n", "s/keep.o", 0},
      {"l", "*.o\n!keep.o\n", "k.o", 1},
      {"l", "!keep.o\n*.o\n", "keep.o", 1},
      {"l", "**/a\n", "a", 0},
      {"l", "**/a\n", "s/a", 1},
      {"l", "**/a\n", "s/t/a/b", 1},
      {"l", "dir/\n", "dir/f", 1},
      {"l", "dir/\n", "s/dir/f", 1},
      {"l", "dir/\n", "dir/", 1},
      {"l", "dir/\n", "dir", 0},
      {"l", "a...b\n", "a...b", 0},
      {"l", "a...b\n", "aXb", 0},
      {"l", "logs\n!logs/keep\n", "logs/", 0},
      {"l", "logs\n!logs/keep\n", "logs/other", 1},
      {"l", "logs\n!logs/keep\n", "logs/keep", 0},
      {"l", "logs\n!*.txt\n", "s/logs/", 0},
      {"l", "*\n", "a", 1},
      {"l", "*\n", "s/", 1},
      {"l*/m", "*.o\n", "a.o", 1},
      {"l*/m", "/x\n", "x", 1},
      {"l*/m", "/x\n", "s/x", 0},
      {"l*/m", "x\n", "s/x", 1},
      {"l*/m", "x\n", "y", 0},
      {"l*/m", "logs\n!keep\n", "logs/", 0},
      {"a**b", "/x\n", "x", 1},
      {"a**b", "/x\n", "y", 0},
      {"%%1", "*.o\n", "s/a.o", 1},
  };
  int n = 0;
  for (const Row& row : rows) {
    std::string level = LayLevel(n++, row.level, row.rules);
    std::string path = root_ + "/" + level + "/" + row.path;
    bool dir = path.back() == '/';
    if (dir) path.pop_back();
    StrPtr p(path.c_str()), s(".q9ignore");
    // Once asked first, once after a question about the level itself.
    for (int warm = 0; warm < 2; ++warm) {
      IgnoreRules rules;
      if (warm) {
        std::string top = root_ + "/" + level + "/top";
        StrPtr t(top.c_str());
        rules.IsIgnored(&t, &s, "q9config", nullptr);
      }
      EXPECT_EQ(row.ignored,
                dir ? rules.IsIgnoredDir(&p, &s, "q9config", nullptr)
                    : rules.IsIgnored(&p, &s, "q9config", nullptr))
          << row.level << " [" << row.rules << "] " << row.path;
    }
  }
}

// What the rules show of a level's file: its path in the file marker, the
// lines as read, and every pattern over the whole path as read from the
// level ("**" in the level's name reading "...").
TEST_F(IgnoreRulesTest, ListedPatternsShowTheWholePath) {
  Write("a**b/.q9ignore", "x\n!k/\n/y.o\nq...r\n");
  std::string at = root_ + "/a**b/s/f";
  StrPtr p(at.c_str()), s(".q9ignore");
  StrArray out;
  rules_.ListPatterns(&p, &s, "q9config", &out);
  // The level's file, after the defaults.
  std::string listed;
  for (int i = 0; i < out.Count(); ++i) {
    if (listed.empty() && !StrPtr(out.Get(i)->Text()).HasPrefix("#FILE /", 7))
      continue;
    listed += out.Get(i)->Text() + std::string("\n");
  }
  const std::string d = root_ + "/a...b";
  const std::string dull = "### SENSELESS JUXTAPOSITION " + d;
  EXPECT_EQ("#FILE " + root_ +
                "/a**b/.q9ignore\n"
                "#LINE 4:q...r\n" +
                dull + "/.../q...r/...\n" + dull + "/q...r/...\n" + dull +
                "/.../q...r\n" + dull +
                "/q...r\n"
                "#LINE 3:/y.o\n" +
                d + "/y.o/...\n" + d +
                "/y.o\n"
                "#LINE 2:!k/\n"
                "!" +
                d +
                "/.../k/...\n"
                "!" +
                d +
                "/k/...\n"
                "#LINE 1:x\n" +
                d + "/.../x/...\n" + d + "/x/...\n" + d + "/.../x\n" + d +
                "/x\n",
            listed);
}

// A level's name is no pattern: its rules hold below it as they would in
// any other directory, whatever characters its name holds.
TEST_F(IgnoreRulesTest, LevelNamesAreNoPatterns) {
  struct Row {
    const char* level;
    const char* rules;
    const char* path;  // below the level
    int ignored;
  } rows[] = {
      {"l...", "/x\n", "s/x", 0},  // not at the level itself
      {"l...", "/x\n", "x", 1},      {"a**b", "/x\n", "sb/x", 0},
      {"%%1%%1", "*.o\n", "a.o", 1},  // a repeated parameter
      {"b\\c", "*.o\n", "a.o", 1},    // a backslash
      {"b\\c", "/x\n", "s/x", 0},
  };
  int n = 0;
  for (const Row& row : rows) {
    std::string level = LayLevel(n++, row.level, row.rules);
    std::string path = root_ + "/" + level + "/" + row.path;
    IgnoreRules rules;
    StrPtr p(path.c_str()), s(".q9ignore");
    EXPECT_EQ(row.ignored, rules.IsIgnored(&p, &s, "q9config", nullptr))
        << row.level << " [" << row.rules << "] " << row.path;
  }
}

// Whether a kept file may lie below a directory is asked of the
// directory's path as it stands: "*", "..." and %%n in its names are
// characters like any other.
TEST_F(IgnoreRulesTest, KeptFilesBelowADirectoryAreSoughtByItsLiteralPath) {
  struct Row {
    const char* rules;
    const char* path;  // below the level; a trailing "/" asks as a directory
    int ignored;
  } rows[] = {
      {"*\n!keep\n", "%%1/", 0},         {"*\n!keep\n", "%%1/%%1/", 0},
      {"*\n!keep\n", "%%1/%%1/keep", 0}, {"*\n!keep\n", "%%1/%%1/other", 1},
      {"*\n!keep\n", "a/a/", 0},         {"/*\n!/a/keep\n", "a/", 0},
      {"/*\n!/a/keep\n", "a/keep", 0},   {"/*\n!/a/keep\n", "b/", 1},
      {"/*\n!/a/keep\n", "*/", 1},       {"/*\n!/a/keep\n", ".../", 1},
      {"/*\n!/a/keep\n", "%%1/", 1},     {"/*\n!/a/keep\n", "a.../", 1},
      {"/*\n!/a*/keep\n", "a.../", 0},   {"/*\n!/a*/keep\n", "b*/", 1},
  };
  int n = 0;
  for (const Row& row : rows) {
    std::string level = LayLevel(n++, "l", row.rules);
    std::string path = root_ + "/" + level + "/" + row.path;
    bool dir = path.back() == '/';
    if (dir) path.pop_back();
    IgnoreRules rules;
    StrPtr p(path.c_str()), s(".q9ignore");
    EXPECT_EQ(row.ignored, dir ? rules.IsIgnoredDir(&p, &s, "q9config", nullptr)
                               : rules.IsIgnored(&p, &s, "q9config", nullptr))
        << "[" << row.rules << "] " << row.path;
  }
}
