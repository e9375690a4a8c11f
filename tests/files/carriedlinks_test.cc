// The links a moved directory carries: found by descriptor, compared with
// GNU find's view of the same trees, in bounded stack and descriptors
// however deep the tree, and never walking on where the tree changed.
#include "files/carriedlinks.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/files/filetestutil.h"

using namespace q9;

namespace {

// A link as "path|depth|target", the form the peer prints.
std::string Described(const CarriedLink& link) {
  return std::string(link.path.Text()) + "|" + std::to_string(link.depth) +
         "|" + link.target.Text();
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

class CarriedLinksTest : public FileTest {
 protected:
  // The walk of name in the test's directory, errno kept.
  bool Each(const std::string& name,
            const std::function<bool(const CarriedLink&)>& visit,
            CarriedLinks::Failure* failure = nullptr) {
    int top = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool walked = CarriedLinks::Each(
        top, name.c_str(),
        [&](const CarriedLink& link, int standsIn) {
          // The directory held for the visit is the one the link stands in.
          std::string last = link.path.Text();
          last = last.substr(last.rfind('/') + 1);
          char target[4096];
          ssize_t length =
              readlinkat(standsIn, last.c_str(), target, sizeof target);
          bool there =
              length >= 0 && std::string(target, length) == link.target.Text();
          EXPECT_TRUE(there) << link.path.Text();
          return visit(link);
        },
        failure);
    int error = errno;
    close(top);
    errno = error;
    return walked;
  }

  // Each link below name, described, sorted; false when the walk failed.
  bool Walk(const std::string& name, std::vector<std::string>* found,
            CarriedLinks::Failure* failure = nullptr) {
    std::vector<CarriedLink> links;
    int top = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool walked = CarriedLinks::Below(top, name.c_str(), &links, failure);
    int error = errno;
    close(top);
    for (const CarriedLink& link : links) found->push_back(Described(link));
    *found = Sorted(*found);
    errno = error;
    return walked;
  }

  void Shell(const std::string& command) {
    ASSERT_EQ(0, std::system(("cd '" + dir + "' && " + command).c_str()))
        << command;
  }

  // What GNU find says of the links below name, in the same form.
  std::vector<std::string> Peer(const std::string& name) {
    std::string command = "cd '" + dir + "' && find '" + name +
                          "' -mindepth 1 -type l -printf '%P|%d|%l\\n'";
    std::vector<std::string> lines;
    FILE* out = popen(command.c_str(), "r");
    char line[8192];
    while (out && fgets(line, sizeof line, out)) {
      std::string text(line, std::strlen(line) - 1);
      // find counts the walked directory's entries as depth 1.
      size_t bar = text.find('|'), next = text.find('|', bar + 1);
      int depth = std::stoi(text.substr(bar + 1, next - bar - 1)) - 1;
      lines.push_back(text.substr(0, bar + 1) + std::to_string(depth) +
                      text.substr(next));
    }
    if (out) pclose(out);
    return Sorted(lines);
  }
};

// One entry of a fixture: a directory ('d'), file ('f'), FIFO ('p'),
// socket ('s') or link ('l', to target).
struct Node {
  char kind;
  std::string path;
  std::string target;
};

struct TreeCase {
  const char* name;
  std::vector<Node> nodes;  // parents first; "tree" is the directory walked
  size_t links;             // how many the walk finds
};

TEST_F(CarriedLinksTest, FindsWhatFindFinds) {
  std::vector<Node> crowded = {{'d', "tree", ""}, {'d', "tree/many", ""}};
  for (int i = 0; i < 3000; ++i) {
    std::string name =
        "tree/many/entry-with-a-longer-name-" + std::to_string(i);
    crowded.push_back(i % 7 ? Node{'f', name, ""} : Node{'l', name, "t"});
  }
  const std::vector<TreeCase> cases = {
      {"links at every depth, the top included",
       {{'d', "tree", ""},
        {'l', "tree/top", "a"},
        {'d', "tree/sub", ""},
        {'l', "tree/sub/up", "../b"},
        {'d', "tree/sub/deep", ""},
        {'l', "tree/sub/deep/abs", "/abs/path"},
        {'d', "tree/sub/deep/deeper", ""},
        {'l', "tree/sub/deep/deeper/out", "../../../../out"}},
       4},
      {"links to directories are listed, not followed",
       {{'d', "tree", ""},
        {'d', "tree/real", ""},
        {'l', "tree/real/in", "x"},
        {'l', "tree/toreal", "real"},
        {'l', "tree/toparent", ".."},
        {'l', "tree/loop", "loop"},
        {'l', "tree/outside", "/"}},
       5},
      {"special files and plain files carry nothing",
       {{'d', "tree", ""},
        {'p', "tree/fifo", ""},
        {'s', "tree/sock", ""},
        {'f', "tree/file", ""},
        {'d', "tree/empty", ""},
        {'d', "tree/files", ""},
        {'f', "tree/files/a", ""},
        {'l', "tree/files/tofifo", "../fifo"}},
       1},
      {"names with spaces and a long target",
       {{'d', "tree", ""},
        {'d', "tree/a b", ""},
        {'l', "tree/a b/c d", "t t"},
        {'l', "tree/long", std::string(4000, 'x')}},
       2},
      {"no links",
       {{'d', "tree", ""}, {'f', "tree/f", ""}, {'d', "tree/d", ""}},
       0},
      {"a listing longer than one read", crowded, 429},
      {"the walked name is a link: it carries nothing",
       {{'d', "real", ""}, {'l', "real/in", "x"}, {'l', "tree", "real"}},
       0},
      {"the walked name is a file", {{'f', "tree", ""}}, 0},
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::system(("rm -rf '" + dir + "'/*").c_str());
    for (const Node& node : c.nodes) {
      std::string at = Path(node.path);
      if (node.kind == 'f') Put(at, "x");
      bool made =
          node.kind == 'f' ||
          (node.kind == 'd' && mkdir(at.c_str(), 0755) == 0) ||
          (node.kind == 'l' && symlink(node.target.c_str(), at.c_str()) == 0) ||
          ((node.kind == 'p' || node.kind == 's') &&
           MakeSpecialNode(at, node.kind));
      ASSERT_TRUE(made) << node.path;
    }
    std::vector<std::string> found;
    ASSERT_TRUE(Walk("tree", &found)) << strerror(errno);
    EXPECT_EQ(Peer("tree"), found);
    EXPECT_EQ(c.links, found.size());
  }
}

TEST_F(CarriedLinksTest, AMissingDirectoryFailsNamingIt) {
  std::vector<std::string> found;
  CarriedLinks::Failure failure;
  EXPECT_FALSE(Walk("missing", &found, &failure));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_STREQ("open", failure.call);
  EXPECT_EQ("", std::string(failure.path.Text()));
}

// A directory that cannot be read fails the walk, naming it; as nobody.
TEST_F(CarriedLinksTest, AnUnreadableDirectoryFailsTheWalk) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
  ASSERT_EQ(0, mkdir(Path("tree").c_str(), 0755));
  ASSERT_EQ(0, mkdir(Path("tree/a").c_str(), 0755));
  ASSERT_EQ(0, mkdir(Path("tree/a/closed").c_str(), 0700));
  ASSERT_EQ(0, symlink("x", Path("tree/a/closed/l").c_str()));
  EXPECT_EQ(0, InChild(
                   [this] {
                     std::vector<std::string> found;
                     CarriedLinks::Failure failure;
                     return !Walk("tree", &found, &failure) &&
                                    errno == EACCES &&
                                    !std::strcmp(failure.call, "open") &&
                                    failure.path == "a/closed"
                                ? 0
                                : 1;
                   },
                   true));
}

// A link whose target cannot be read fails the walk; it is never passed
// over. As nobody, the links of a root process in /proc (its cwd, exe and
// root) are listed but cannot be read.
TEST_F(CarriedLinksTest, ALinkThatCannotBeReadFailsTheWalk) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
  std::string process = "/proc/" + std::to_string(getpid());
  EXPECT_EQ(0, InChild(
                   [&process] {
                     std::vector<CarriedLink> links;
                     CarriedLinks::Failure failure;
                     if (CarriedLinks::Below(AT_FDCWD, process.c_str(), &links,
                                             &failure))
                       return 1;
                     if (errno != EACCES) return 2;
                     if (std::strcmp(failure.call, "readlink")) return 3;
                     return failure.path == "cwd" || failure.path == "exe" ||
                                    failure.path == "root"
                                ? 0
                                : 4;
                   },
                   true));
}

// The tree changed while it is walked: what the visit does runs while
// the walk holds the directory of the link visited.
TEST_F(CarriedLinksTest, ChangesDuringTheWalk) {
  struct Change {
    const char* name;
    const char* at;      // the link whose visit makes the change
    const char* change;  // a shell command run in the test's directory
    int error;           // 0: the walk succeeds
    const char* failedAt;
    std::vector<std::string> found;
  };
  const std::vector<Change> changes = {
      {"a directory removed before it is entered is passed over",
       "trigger",
       "rm -r tree/a",
       0,
       "",
       {"a2/l|1|x", "trigger|0|x"}},
      {"a directory replaced by a link fails the walk",
       "trigger",
       "rm -r tree/a && ln -s /etc tree/a",
       ESTALE,
       "a",
       {}},
      {"a directory moved away with the walk in it fails the walk",
       "a/l",
       "mv tree/a away",
       ESTALE,
       "a/..",
       {}},
      {"a directory above moved away fails the walk on leaving it",
       "a/b/l",
       "mv tree/a away",
       ESTALE,
       "a/..",
       {}},
      {"a directory moved within its own directory is walked on",
       "a/l",
       "mv tree/a tree/a3",
       0,
       "",
       {"a/b/l|2|x", "a/l|1|x", "a2/l|1|x", "trigger|0|x"}},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    Shell(
        "rm -rf tree away && mkdir -p tree/a/b tree/a2 && "
        "ln -s x tree/trigger && ln -s x tree/a/l && "
        "ln -s x tree/a/b/l && ln -s x tree/a2/l");
    std::vector<std::string> found;
    CarriedLinks::Failure failure;
    bool walked = Each(
        "tree",
        [&](const CarriedLink& link) {
          if (link.path == c.at) Shell(c.change);
          found.push_back(Described(link));
          return true;
        },
        &failure);
    int error = errno;
    if (!c.error) {
      EXPECT_TRUE(walked) << strerror(error);
      EXPECT_EQ(c.found, Sorted(found));
      continue;
    }
    EXPECT_FALSE(walked);
    EXPECT_EQ(c.error, error) << strerror(error);
    EXPECT_EQ(std::string(c.failedAt), failure.path.Text());
  }
}

// Links listed and, before they are read, removed (passed over) or
// replaced by directories (the walk fails).
TEST_F(CarriedLinksTest, LinksChangedAfterTheyAreListed) {
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "removed");
    Shell(
        "rm -rf tree && mkdir tree && "
        "for i in 1 2 3 4 5; do ln -s x tree/l$i; done");
    int visits = 0;
    CarriedLinks::Failure failure;
    bool walked = Each(
        "tree",
        [&](const CarriedLink&) {
          if (++visits == 1)
            Shell(replaced ? "for i in 1 2 3 4 5; do rm tree/l$i && "
                             "mkdir tree/l$i; done"
                           : "rm tree/l*");
          return true;
        },
        &failure);
    EXPECT_EQ(1, visits);
    if (!replaced) {
      EXPECT_TRUE(walked) << strerror(errno);
      continue;
    }
    EXPECT_FALSE(walked);
    EXPECT_EQ(ESTALE, errno) << strerror(errno);
    EXPECT_STREQ("readlink", failure.call);
  }
}

TEST_F(CarriedLinksTest, AVisitThatDeclinesEndsTheWalk) {
  Shell("mkdir -p tree/a tree/b && ln -s x tree/a/l && ln -s x tree/b/l");
  int visits = 0;
  EXPECT_TRUE(Each("tree", [&](const CarriedLink&) {
    ++visits;
    return false;
  }));
  EXPECT_EQ(1, visits);
}

// A tree of any depth, as a server may build by moves that each name a
// short path: made and removed by descriptor, so no path length limits
// it.
class DeepTree {
 public:
  DeepTree(const std::string& top, int levels, std::vector<int> linkDepths)
      : top(top), levels(levels), linkDepths(std::move(linkDepths)) {}

  bool Make() const {
    if (mkdir(top.c_str(), 0755) != 0) return false;
    int fd = open(top.c_str(), kOpenFlags);
    for (int depth = 0; fd >= 0 && depth < levels; ++depth) {
      if (std::count(linkDepths.begin(), linkDepths.end(), depth) &&
          symlinkat(TargetAt(depth).c_str(), fd, "l") != 0)
        break;
      if (depth + 1 == levels) return close(fd) == 0;
      int below =
          mkdirat(fd, "d", 0755) == 0 ? openat(fd, "d", kOpenFlags) : -1;
      close(fd);
      fd = below;
    }
    if (fd >= 0) close(fd);
    return false;
  }

  // Removes the tree from the bottom up, one descriptor held.
  void Remove() const {
    int fd = open(top.c_str(), kOpenFlags);
    int depth = 0;
    for (int below; (below = openat(fd, "d", kOpenFlags)) >= 0; ++depth) {
      close(fd);
      fd = below;
    }
    while (fd >= 0) {
      unlinkat(fd, "l", 0);
      if (depth-- == 0) break;
      int above = openat(fd, "..", kOpenFlags);
      close(fd);
      fd = above;
      if (fd >= 0) unlinkat(fd, "d", AT_REMOVEDIR);
    }
    if (fd >= 0) close(fd);
    rmdir(top.c_str());
  }

  // 0 when the walk of the tree finds each link placed and no other;
  // else says what went wrong on stderr and returns 1 (the walk failed)
  // or 2 (other links found).
  int Check(const char* how) const {
    std::vector<CarriedLink> links;
    if (!CarriedLinks::Below(AT_FDCWD, top.c_str(), &links)) {
      std::fprintf(stderr, "%s: the walk failed: %s\n", how, strerror(errno));
      return 1;
    }
    std::vector<std::string> found, placed;
    for (const CarriedLink& link : links) {
      bool pathRight = link.path == PathAt(link.depth).c_str();
      found.push_back(std::to_string(link.depth) + " " + link.target.Text() +
                      (pathRight ? "" : " at a wrong path"));
    }
    for (int depth : linkDepths)
      placed.push_back(std::to_string(depth) + " " + TargetAt(depth));
    if (Sorted(found) == Sorted(placed)) return 0;
    std::fprintf(stderr, "%s: %zu links found, %zu placed\n", how, found.size(),
                 placed.size());
    return 2;
  }

 private:
  static constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  static std::string TargetAt(int depth) { return "t" + std::to_string(depth); }
  static std::string PathAt(int depth) {
    std::string path;
    for (int i = 0; i < depth; ++i) path += "d/";
    return path + "l";
  }

  std::string top;
  int levels;
  std::vector<int> linkDepths;
};

// One deep tree for the suite: on a busy disk, removing tens of
// thousands of directories takes a while.
class CarriedLinksDeepTest : public FileTest {
 protected:
  static void SetUpTestSuite() {
    const char* scratch = getenv("Q9_SCRATCH");
    std::string top = std::string(scratch ? scratch : ".") + "/deep-tree";
    std::system(("rm -rf '" + top + "'").c_str());
    tree =
        new DeepTree(top, kLevels, {0, 1, 2, 63, 64, 1000, 10000, kLevels - 1});
    made = tree->Make();
  }
  static void TearDownTestSuite() {
    tree->Remove();
    delete tree;
  }
  void SetUp() override {
    FileTest::SetUp();
    ASSERT_TRUE(made) << "making the deep tree failed";
  }

  static constexpr int kLevels = 20000;
  static DeepTree* tree;
  static bool made;
};

DeepTree* CarriedLinksDeepTest::tree = nullptr;
bool CarriedLinksDeepTest::made = false;

void* CheckInThread(void* tree) {
  int status = static_cast<DeepTree*>(tree)->Check("a 256 KiB stack");
  return reinterpret_cast<void*>(static_cast<intptr_t>(status));
}

TEST_F(CarriedLinksDeepTest, WalksInASmallStack) {
  DeepTree* deep = tree;
  // In a child: a walk that overflows the stack kills the process.
  EXPECT_EQ(0, InChild([deep] {
              pthread_attr_t small;
              pthread_attr_init(&small);
              pthread_attr_setstacksize(&small, 256 * 1024);
              pthread_t thread;
              void* status = nullptr;
              if (pthread_create(&thread, &small, CheckInThread, deep) != 0 ||
                  pthread_join(thread, &status) != 0)
                return 3;
              return static_cast<int>(reinterpret_cast<intptr_t>(status));
            }));
}

TEST_F(CarriedLinksDeepTest, WalksWithFewDescriptors) {
  DeepTree* deep = tree;
  EXPECT_EQ(0, InChild([deep] {
              struct rlimit few = {64, 64};
              if (setrlimit(RLIMIT_NOFILE, &few) != 0) return 3;
              return deep->Check("64 descriptors");
            }));
}

}  // namespace
