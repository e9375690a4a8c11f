// Received and moved links, played by the Python test server: a link is
// judged by where it leads from the directory it is made in, and refused
// only when that is a secret, a configuration file's place, or a directory
// holding a secret.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/client.h"
#include "tests/client/clienttesting.h"
#include "tests/client/noproctesting.h"
#include "tests/client/secrethometesting.h"
#include "tests/client/workerscript.h"

using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

// Whether a ".." follows another name in target.
bool ClimbsAfterName(const std::string& target) {
  bool named = false;
  size_t at = 0;
  while (at <= target.size()) {
    size_t end = std::min(target.find('/', at), target.size());
    std::string name = target.substr(at, end - at);
    if (name == ".." && named) return true;
    if (!name.empty() && name != "." && name != "..") named = true;
    at = end + 1;
  }
  return false;
}

// The refusal of a link: for a ".." after a name in its target, or for
// where it leads.
std::string Refusal(const std::string& link, const std::string& target) {
  if (ClimbsAfterName(target))
    return link + " - can't make a link to " + target +
           ": a '..' may only lead a link's target.";
  return link + " - can't make a link to " + target +
         ", which is, holds or leads to a ticket, trust, enviro or "
         "configuration file.";
}

class LinkTest : public SecretHomeTest {
 protected:
  // A step of a sequence: a link put at a path, or a path moved (forced)
  // to another; paths below the sequence's workspace.
  struct Op {
    bool link;
    std::string a, b;  // where and its target, or from and to
  };
  static Op Link(const std::string& at, const std::string& target) {
    return {true, at, target};
  }
  static Op Move(const std::string& from, const std::string& to) {
    return {false, from, to};
  }
  static void PlayOps(std::vector<Step>* steps, const std::string& base,
                      const std::vector<Op>& ops, const std::string& tag) {
    int n = 0;
    for (const Op& op : ops) {
      std::string id = tag + std::to_string(n++);
      if (op.link) {
        PutLink(steps, base + "/" + op.a, op.b, id);
        continue;
      }
      steps->push_back(Call("client-MoveFile", {{"path", base + "/" + op.a},
                                                {"path2", base + "/" + op.b},
                                                {"force", ""},
                                                {"confirm", "dm-Moved"}}));
    }
  }

  // Plays the steps and a ping as one command of s, with the test's
  // secrets, its temporary directory in ws and, bounded, ws the client
  // path; from workingDir when given.
  void PlayRoute(ServiceSession* s, std::vector<Step> steps, bool bounded,
                 const std::string& workingDir = "") {
    ScopedEnv env;
    char before[PATH_MAX] = {};
    ASSERT_NE(nullptr, getcwd(before, sizeof before));
    if (!workingDir.empty()) {
      // Relative names are taken from where the client runs.
      ASSERT_EQ(0, chdir(workingDir.c_str()));
      env.Set("PWD", workingDir.c_str());
      s->api.SetWorkingDir(workingDir.c_str());
    }
    env.Set("Q9CLIENTPATH", bounded ? ws.c_str() : nullptr);
    env.Set("TEMP", ws.c_str());
    s->api.SetTicketFilePath(tickets.c_str());
    s->api.SetTrustFilePath(trust.c_str());
    steps.push_back(Call("client-Ping", {{"fileSize", "0"}}));
    s->Play(std::move(steps), 40);
    ASSERT_EQ(0, chdir(before));
  }

  // Every link standing below root, with where it leads as Python's
  // os.path.realpath resolves it: links followed, and a name where nothing
  // stands taken as the directory it may come to be (a ".." after it
  // climbs out of that); a loop ends where it closes.
  static std::vector<std::pair<std::string, std::string>> LinksBelow(
      const std::string& root) {
    std::vector<std::pair<std::string, std::string>> found;
    std::string list =
        peer::Run(std::string(Q9_PYTHON) +
                  " -c 'import os, sys\n"
                  "for top, dirs, files in os.walk(sys.argv[1]):\n"
                  "    for n in dirs + files:\n"
                  "        p = os.path.join(top, n)\n"
                  "        if os.path.islink(p):\n"
                  "            print(p + \"\\t\" + os.path.realpath(p))' '" +
                  root + "'");
    size_t at = 0;
    while (at < list.size()) {
      size_t end = list.find('\n', at);
      if (end == std::string::npos) end = list.size();
      std::string line = list.substr(at, end - at);
      at = end + 1;
      size_t tab = line.find('\t');
      if (tab != std::string::npos)
        found.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return found;
  }

  // No link below ws leads, now or once a missing name on its way is
  // made, to a secret or its lock, below one, to a directory holding one,
  // or, bounded, outside ws.
  void ExpectNoLinkReachesASecret(bool bounded) {
    const std::string secrets[] = {tickets, trust, tickets + ".lck",
                                   trust + ".lck"};
    for (const auto& [link, lead] : LinksBelow(ws)) {
      if (IsUsersOwn(link)) continue;
      SCOPED_TRACE(link + " -> " + LinkAt(link) + ", leading to " + lead);
      ASSERT_FALSE(lead.empty());
      for (const std::string& secret : secrets) {
        EXPECT_NE(secret, lead);
        EXPECT_NE(0u, lead.rfind(secret + "/", 0));
        EXPECT_NE(0u, secret.rfind(lead == "/" ? lead : lead + "/", 0));
      }
      if (bounded) {
        EXPECT_TRUE(lead == ws || lead.rfind(ws + "/", 0) == 0);
      }
    }
  }

  // A link of the user's own, made at path before the server plays: where
  // it leads is the user's, and the checks pass it over while it stands
  // there as made. The server's links that run through it are checked.
  void UserLink(const std::string& path, const std::string& target) {
    ASSERT_EQ(0, symlink(target.c_str(), path.c_str())) << path;
    struct stat st;
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    userLinks[path] = st.st_ino;
  }
  bool IsUsersOwn(const std::string& path) const {
    auto made = userLinks.find(path);
    struct stat st;
    return made != userLinks.end() && lstat(path.c_str(), &st) == 0 &&
           st.st_ino == made->second;
  }
  std::map<std::string, ino_t> userLinks;

  // A put of a link under its own handle, acknowledged.
  static void PutLink(std::vector<Step>* steps, const std::string& at,
                      const std::string& target, const std::string& handle) {
    Append(steps, Put(at, handle, "4", target + "\n"));
    steps->push_back(Call(
        "client-Ack",
        {{"handle", handle}, {"confirm", "dm-Ok"}, {"decline", "dm-Bad"}}));
  }
};

// The link's path ends its directory in "." or "..", or reaches it through
// a linked directory: its target is taken from where it stands, not from
// its text. Each is put, and moved there from a place where the same
// target leads nowhere protected; with no client path, with ws, and with
// ws and home.
TEST_F(LinkTest, TargetIsTakenFromTheDirectoryTheLinkStandsIn) {
  // The client paths a row is played with: a link in home is put there
  // only when home is permitted, and a path naming ".." is outside every
  // client path.
  enum Paths { None = 1, Ws = 2, WsAndHome = 4, Any = 7 };
  struct Row {
    const char* name;
    std::string at;      // where the link is made, below the test's directory
    std::string target;  // relative
    std::string from;    // where a link moved to at lies first
    bool made;
    int paths;
  };
  const Row rows[] = {
      {"a directory ending in \".\"", "ws/a/./z", "../../home/.q9tickets",
       "ws/a/b/z", false, Any},
      {"a directory ending in \"..\"", "ws/a/b/../w", "../../home/.q9tickets",
       "ws/a/b/c/w", false, None},
      {"a directory ending in \".\", in home", "home/sub/./x", "../.q9tickets",
       "home/sub/s/x", false, None | WsAndHome},
      {"the same to the trust file", "home/sub/./t", "../.q9trust",
       "home/sub/s/t", false, None | WsAndHome},
      {"a linked directory", "ws/d/y", "../.q9tickets", "ws/e/y", false,
       None | WsAndHome},
      {"a linked directory, to the ticket file's lock", "ws/d/k",
       "../.q9tickets.lck", "ws/e/k", false, None | WsAndHome},
      {"a directory ending in \".\", to a harmless file", "ws/a/./h",
       "../a/b/c", "ws/a/b/h", true, Any},
      {"a linked directory, to a harmless directory", "ws/d/u", "s", "ws/e/u",
       true, None | WsAndHome},
  };
  for (Paths paths : {None, Ws, WsAndHome}) {
    SCOPED_TRACE(paths == None ? "no client path"
                 : paths == Ws ? "Q9CLIENTPATH=ws"
                               : "Q9CLIENTPATH=ws;home");
    MakeHome();
    const std::string root = RealPath(dir) + "/";
    for (const char* sub : {"a", "a/b", "a/b/c", "e"})
      mkdir((ws + "/" + sub).c_str(), 0700);
    for (const char* sub : {"sub", "sub/s"})
      mkdir((home + "/" + sub).c_str(), 0700);
    ASSERT_EQ(0, symlink((home + "/sub").c_str(), (ws + "/d").c_str()));
    std::string list = paths == None ? "" : paths == Ws ? ws : ws + ";" + home;
    // The temporary directory is permitted too: it is put inside ws here.
    ScopedEnv env;
    env.Set("Q9CLIENTPATH", list.empty() ? nullptr : list.c_str());
    env.Set("TEMP", ws.c_str());
    ServiceSession s;
    s.api.SetTicketFilePath(tickets.c_str());
    s.api.SetTrustFilePath(trust.c_str());
    std::vector<Step> steps;
    std::vector<const Row*> played;
    int n = 0;
    for (const Row& row : rows) {
      if (!(row.paths & paths)) continue;
      played.push_back(&row);
      PutLink(&steps, root + row.at, row.target, "h" + std::to_string(n++));
      ASSERT_EQ(0, symlink(row.target.c_str(), (root + row.from).c_str()));
      steps.push_back(Call("client-MoveFile", {{"path", root + row.from},
                                               {"path2", root + row.at + "m"},
                                               {"confirm", "dm-Moved"}}));
    }
    steps.push_back(Call("client-Ping", {{"fileSize", "0"}}));
    s.Play(steps, 40);
    int made = 0;
    for (const Row* row : played) {
      SCOPED_TRACE(row->name);
      std::string put = root + row->at, moved = put + "m";
      if (row->made) {
        ++made;
        EXPECT_EQ(row->target, LinkAt(put));
        EXPECT_EQ(row->target, LinkAt(moved));
        continue;
      }
      EXPECT_FALSE(Exists(put)) << LinkAt(put);
      EXPECT_FALSE(Exists(moved)) << LinkAt(moved);
      EXPECT_EQ(row->target, LinkAt(root + row->from));
      EXPECT_THAT(s.user.errors, Contains(Refusal(put, row->target)));
      EXPECT_THAT(s.user.errors, Contains(Refusal(moved, row->target)));
    }
    EXPECT_EQ(made, CountReceived(*s.server, "dm-Ok"));
    EXPECT_EQ(made, CountReceived(*s.server, "dm-Moved"));
    EXPECT_EQ(2 * (played.size() - made), s.user.errors.size())
        << ::testing::PrintToString(s.user.errors);
    ExpectSecretsUntouched();
  }
}

// Which links are refused: one that is or leads to a secret (the ticket,
// trust and enviro files and their locks, present or not) or a place the
// settings files are read from, or to a directory that holds a secret;
// with a client path, one leading out of it. A directory that holds only
// the settings files' places is the user's tree (its "..", its "."),
// wherever the client runs, and a permitted root lies inside itself.
TEST_F(LinkTest, LinksAreRefusedForSecretsNotForTheTreeAboveTheUser) {
  enum When { Never, Always, WithConfig, WithClientPath, WithEither };
  struct Row {
    const char* name;
    std::string at;  // below ws
    std::string target;
    When refused;
  };
  for (bool config : {false, true}) {
    for (bool bounded : {false, true}) {
      for (const char* cwd : {"", "/sub"}) {
        SCOPED_TRACE(std::string(config ? "Q9CONFIG" : "no Q9CONFIG") +
                     (bounded ? ", Q9CLIENTPATH=ws" : ", no client path") +
                     ", client in ws" + cwd);
        MakeHome();
        for (const char* sub : {"sub", "sub/deep"})
          mkdir((ws + "/" + sub).c_str(), 0700);
        mkdir((home + "/sub").c_str(), 0700);
        WriteFile(ws + "/plain", "p");
        ASSERT_EQ(0, symlink("../home/.q9trust.lck", (ws + "/lk").c_str()));
        // A settings file's place above ws is a link leading nowhere.
        unlink((dir + "/.q9config").c_str());
        ASSERT_EQ(0, symlink("gone.cfg", (dir + "/.q9config").c_str()));
        ASSERT_EQ(0, symlink("loop2", (ws + "/loop1").c_str()));
        ASSERT_EQ(0, symlink("loop1", (ws + "/loop2").c_str()));
        // The enviro file in a directory yet to be made.
        const std::string enviro = RealPath(dir) + "/env/.q9enviro";
        const Row rows[] = {
            {"the directory above", "sub/up", "..", Never},
            {"its own directory, at the top", "rootdot", ".", Never},
            {"two directories up", "sub/deep/upup", "../..", Never},
            {"its own directory", "sub/dot", ".", Never},
            {"the permitted root by its path", "sub/root", ws, Never},
            {"a file of the tree", "sub/file", "../plain", Never},
            {"links leading round", "sub/loop", "../loop1", Never},
            {"a directory outside ws", "sub/out", "../../home/sub",
             WithClientPath},
            {"the configuration file's place above", "sub/cfg", "../.q9config",
             WithConfig},
            {"the configuration file's name below", "sub/subcfg", ".q9config",
             WithConfig},
            {"the same in a directory yet to be made", "sub/newcfg",
             "new/.q9config", WithConfig},
            {"a link at a configuration file's place, outside ws", "sub/cfgup",
             "../../.q9config", WithEither},
            {"the ticket file", "sub/tickets", "../../home/.q9tickets", Always},
            {"the trust file's lock, absent", "sub/lock", trust + ".lck",
             Always},
            {"the enviro file, absent", "sub/enviro", enviro, Always},
            {"the enviro file's directory, absent", "sub/envdir", "../../env",
             Always},
            {"a dangling link to a lock", "sub/chain", "../lk", Always},
            {"a missing directory climbed back out of", "sub/gone",
             "gone/../../../home/.q9tickets", Always},
            {"home", "sub/home", "../../home", Always},
            {"the directory above home", "sub/above", "../..", Always},
            {"the root", "sub/slash", "/", Always},
        };
        ScopedEnv env;
        env.Set("Q9CONFIG", config ? ".q9config" : nullptr);
        env.Set("Q9CLIENTPATH", bounded ? ws.c_str() : nullptr);
        env.Set("TEMP", ws.c_str());
        env.Set("Q9ENVIRO", enviro.c_str());
        ServiceSession s;
        s.api.SetTicketFilePath(tickets.c_str());
        s.api.SetTrustFilePath(trust.c_str());
        s.api.SetWorkingDir((ws + cwd).c_str());
        std::vector<Step> steps;
        int n = 0;
        for (const Row& row : rows)
          PutLink(&steps, ws + "/" + row.at, row.target,
                  "h" + std::to_string(n++));
        s.Play(steps, 40);
        size_t refusals = 0;
        for (const Row& row : rows) {
          SCOPED_TRACE(row.name);
          bool protectedPlace =
              row.refused == Always || (config && (row.refused == WithConfig ||
                                                   row.refused == WithEither));
          bool outside = bounded && (row.refused == WithClientPath ||
                                     row.refused == WithEither);
          bool refused = protectedPlace || outside;
          std::string link = ws + "/" + row.at;
          EXPECT_EQ(refused ? "" : row.target, LinkAt(link));
          if (!refused) continue;
          ++refusals;
          if (!protectedPlace)
            EXPECT_THAT(s.user.errors,
                        Contains(HasSubstr(
                            "is not inside permitted filesystem path " + ws)));
          else
            EXPECT_THAT(s.user.errors, Contains(Refusal(link, row.target)));
        }
        EXPECT_EQ(refusals, s.user.errors.size())
            << ::testing::PrintToString(s.user.errors);
        ExpectSecretsUntouched();
      }
    }
  }
}

// A link whose target climbs out of a name (a missing one, a file, a link
// or a standing directory), or one a moved directory carries to another
// depth, could be made harmless and then re-pointed by a later link or
// move: each such route ends with nothing in ws leading to a secret, or
// out of a bounded ws, while the harmless links of the route stand.
TEST_F(LinkTest, NoLaterLinkOrMoveRePointsAnEarlierLink) {
  struct Row {
    const char* name;
    bool bounded;
    std::vector<Op> ops;
    std::vector<std::string> stand;    // links standing after the route
    std::vector<std::string> refused;  // neither put nor moved there
  };
  const Row rows[] = {
      {"a missing name climbed out of, then linked to \".\"",
       false,
       {Link("L", "d/../home/.q9tickets"), Link("d", ".")},
       {"d"},
       {"L"}},
      {"a file climbed out of, then replaced by a link to \".\"",
       false,
       {Link("L", "f/../home/.q9tickets"), Link("f", ".")},
       {"f"},
       {"L"}},
      {"a file climbed out of, then replaced by a link into home",
       false,
       {Link("L", "f/../.q9tickets"), Link("f", "HOME/sub")},
       {"f"},
       {"L"}},
      {"a link climbed out of, then re-pointed",
       false,
       {Link("d", "sub"), Link("L", "d/../home/.q9tickets"), Link("d", ".")},
       {"d"},
       {"L"}},
      {"a missing name climbed out of, leading out of ws",
       true,
       {Link("L", "d/../outside/secret"), Link("d", ".")},
       {"d"},
       {"L"}},
      {"a directory moved up carries its link above ws",
       false,
       {Link("a/b/L4", "../../home/.q9tickets"), Move("a/b", "b")},
       {"a/b/L4"},
       {"b"}},
      {"a directory moved up carries its link out of ws",
       true,
       {Link("a/b/L", "../../outside/o"), Move("a/b", "b")},
       {"a/b/L"},
       {"b"}},
      {"a directory moved carries a link that climbs to a harmless place",
       false,
       {Link("a/b/H", "../../sub/x"), Move("a/b", "b")},
       {"b/H"},
       {}},
      {"the same, bounded, moved as deep and staying inside ws",
       true,
       {Link("a/b/H", "../../sub"), Move("a/b", "sub/b")},
       {"sub/b/H"},
       {}},
      {"a standing directory climbed out of, moved and re-linked",
       false,
       {Link("L", "sub/../home/.q9tickets"), Move("sub", "x"),
        Link("sub", "../outside")},
       {"sub"},
       {"L"}},
  };
  // Named as the server names them: whole, and relative to ws.
  for (bool relative : {false, true})
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) +
                   (relative ? ", relative names" : ""));
      MakeHome();
      const std::string root = RealPath(dir);
      for (const std::string& d : {ws + "/sub", ws + "/a", ws + "/a/b",
                                   home + "/sub", root + "/outside"})
        mkdir(d.c_str(), 0700);
      WriteFile(ws + "/f", "f");
      std::vector<Op> ops = row.ops;
      for (Op& op : ops)
        if (op.b.rfind("HOME", 0) == 0) op.b = home + op.b.substr(4);
      std::vector<Step> steps;
      PlayOps(&steps, relative ? "." : ws, ops, "h");
      ServiceSession s;
      PlayRoute(&s, steps, row.bounded, relative ? ws : "");
      for (const std::string& link : row.stand)
        EXPECT_NE("", LinkAt(ws + "/" + link)) << link;
      for (const std::string& name : row.refused)
        EXPECT_FALSE(Exists(ws + "/" + name)) << name;
      EXPECT_EQ(row.refused.empty(), s.user.errors.empty())
          << ::testing::PrintToString(s.user.errors);
      ExpectNoLinkReachesASecret(row.bounded);
      ExpectSecretsUntouched();
    }
}

// Links the server makes, moves or carries lead where they were judged to
// lead, whoever made the links they pass through: the user's own link
// with a ".." after a name, a way through the process file system (whose
// places are each follower's own) and an absolute link a moved directory
// carries are each refused where a server link would run through them.
TEST_F(LinkTest, ServerLinksMeanTheSameThroughTheUsersLinks) {
  struct Row {
    const char* name;
    bool bounded;
    std::vector<std::pair<std::string, std::string>> user;  // links
    std::vector<Op> ops;
    std::vector<std::string> refused;  // neither put nor moved there
    std::string says;                  // a refusal says this
  };
  const std::string climbs = "a '..' may only lead a link's target.";
  const std::string process = "which leads into the process file system";
  const Row rows[] = {
      {"the user's link climbs out of a name re-pointed later",
       false,
       {{"u", "x/.."}},
       {Link("L", "u/.q9tickets"), Move("x", "gone"), Link("x", "HOME/sub")},
       {"L"},
       "on its way, the link " + std::string("WS/u leads to x/.., and ") +
           climbs},
      {"the follower's working directory",
       false,
       {},
       {Link("P1", "/proc/self/cwd/.q9tickets")},
       {"P1"},
       process},
      {"the follower's working directory itself, bounded",
       true,
       {},
       {Link("P2", "/proc/self/cwd")},
       {"P2"},
       process},
      {"a thread's working directory",
       false,
       {},
       {Link("P3", "/proc/thread-self/cwd/x")},
       {"P3"},
       process},
      {"the follower's descriptors",
       false,
       {},
       {Link("P4", "/dev/fd/0"), Link("P5", "/dev/stdin")},
       {"P4", "P5"},
       process},
      {"through the user's link to the process places",
       false,
       {{"me", "/proc/self"}},
       {Link("P6", "me/cwd")},
       {"P6"},
       process},
      {"a carried absolute link to home",
       false,
       {{"tools/home", "HOME"}},
       {Link("L", "Z/home/.q9tickets"), Move("tools", "Z")},
       {"Z"},
       "WS/tools - can't be moved to WS/Z: it carries the link "
       "WS/tools/home -> HOME"},
      {"a carried absolute link out of the root, bounded",
       true,
       {{"tools/out", "ROOT/outside"}},
       {Link("L", "Z/out/o"), Move("tools", "Z")},
       {"Z"},
       "WS/tools - can't be moved to WS/Z: it carries the link "
       "WS/tools/out -> ROOT/outside"},
      {"a moved absolute link to home",
       false,
       {{"hl", "HOME"}},
       {Link("L", "Z/.q9tickets"), Move("hl", "Z")},
       {"Z"},
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeHome();
    const std::string root = RealPath(dir);
    for (const std::string& d :
         {ws + "/x", ws + "/tools", home + "/sub", root + "/outside"})
      mkdir(d.c_str(), 0700);
    auto named = [&](std::string text) {
      for (const auto& [word, value] :
           {std::pair<std::string, std::string>{"HOME", home},
            {"ROOT", root},
            {"WS", ws}}) {
        for (size_t at; (at = text.find(word)) != std::string::npos;)
          text.replace(at, word.size(), value);
      }
      return text;
    };
    userLinks.clear();
    for (const auto& [at, target] : row.user)
      UserLink(ws + "/" + at, named(target));
    std::vector<Op> ops = row.ops;
    for (Op& op : ops) op.b = named(op.b);
    std::vector<Step> steps;
    PlayOps(&steps, ws, ops, "h");
    ServiceSession s;
    PlayRoute(&s, steps, row.bounded, ws);
    for (const std::string& name : row.refused)
      EXPECT_FALSE(Exists(ws + "/" + name)) << name;
    if (!row.says.empty())
      EXPECT_THAT(s.user.errors, Contains(HasSubstr(named(row.says))));
    else
      EXPECT_FALSE(s.user.errors.empty());
    ExpectNoLinkReachesASecret(row.bounded);
    ExpectSecretsUntouched();
  }
}

// The process places lead each program that follows them somewhere of
// its own, whether or not the client sees /proc: where it has none while
// other programs do (a mount namespace of its own), a way into "/proc",
// /dev/fd or /dev/std* is refused as where it has one; a device is not.
TEST_F(LinkTest, ProcessPlacesAreRefusedWithoutProcToo) {
  std::string up;
  for (int i = 0; i < 64; ++i) up += "../";
  const std::vector<Op> refused = {
      Link("cpu", "/proc/cpuinfo"),
      Link("mounts", "/proc/self/mounts"),
      Link("fd0", "/dev/fd/0"),
      Link("in", "/dev/stdin"),
      Link("T", "/proc/self/cwd/.q9tickets"),
      Link("up", up + "proc/self/cwd"),
  };
  auto play = [&]() {
    MakeHome();
    std::vector<Op> ops = refused;
    ops.push_back(Link("null", "/dev/null"));
    std::vector<Step> steps;
    PlayOps(&steps, ws, ops, "p");
    ServiceSession s;
    PlayRoute(&s, steps, false, home);
    for (const Op& op : refused) {
      EXPECT_FALSE(Exists(ws + "/" + op.a)) << op.a;
      EXPECT_THAT(s.user.errors,
                  Contains(ws + "/" + op.a + " - can't make a link to " + op.b +
                           ", which leads into the process file system, "
                           "where each program that follows it finds "
                           "places of its own."));
    }
    EXPECT_EQ(refused.size(), s.user.errors.size())
        << ::testing::PrintToString(s.user.errors);
    EXPECT_EQ("/dev/null", LinkAt(ws + "/null"));
    ExpectSecretsUntouched();
  };
  PlayWithAndWithoutProc(play);
}

// A link whose way cannot be walked is refused with the system's failure,
// naming the call that failed.
TEST_F(LinkTest, AWayThatCannotBeWalkedNamesTheCall) {
  MakeHome();
  const std::string target = "d/" + std::string(300, 'n');
  mkdir((ws + "/d").c_str(), 0700);
  std::vector<Step> steps;
  PlayOps(&steps, ws, {Link("long", target)}, "w");
  ServiceSession s;
  PlayRoute(&s, steps, false);
  EXPECT_FALSE(Exists(ws + "/long"));
  EXPECT_THAT(s.user.errors,
              Contains(HasSubstr("stat: " + target + ": File name too long")));
}

// A ".." after a name is refused with a message of its own, whether the
// target is received, moved with its link or carried by a directory
// moved; a move refused for a link it carries names the move, the link
// and its target.
TEST_F(LinkTest, AClimbAfterANameIsToldAsSuch) {
  MakeHome();
  for (const char* d : {"/lib", "/tools", "/tools/docs", "/abs"})
    mkdir((ws + d).c_str(), 0700);
  ASSERT_EQ(0, symlink("lib/../include", (ws + "/mine").c_str()));
  ASSERT_EQ(0, symlink("../docs/api/..", (ws + "/tools/docs/up").c_str()));
  ASSERT_EQ(0, symlink("/usr/lib/../include", (ws + "/abs/inc").c_str()));
  std::vector<Step> steps;
  PlayOps(&steps, ws,
          {Link("got", "lib/../include"), Move("mine", "moved"),
           Move("tools", "tools2"), Move("abs", "abs2")},
          "h");
  ServiceSession s;
  PlayRoute(&s, steps, false);
  const std::string says = ": a '..' may only lead a link's target.";
  EXPECT_THAT(
      s.user.errors,
      Contains(ws + "/got - can't make a link to lib/../include" + says));
  EXPECT_THAT(
      s.user.errors,
      Contains(ws + "/moved - can't make a link to lib/../include" + says));
  EXPECT_THAT(s.user.errors,
              Contains(HasSubstr(ws + "/tools2/docs/up - can't make a link to "
                                      "../docs/api/..: a '..' may only lead")));
  EXPECT_THAT(s.user.errors,
              Contains(HasSubstr(ws + "/tools - can't be moved to " + ws +
                                 "/tools2: it carries the link " + ws +
                                 "/tools/docs/up -> ../docs/api/..")));
  EXPECT_THAT(s.user.errors,
              Contains(HasSubstr(ws +
                                 "/abs2/inc - can't make a link to "
                                 "/usr/lib/../include" +
                                 says)));
  for (const char* name : {"/got", "/moved", "/tools2", "/abs2"})
    EXPECT_FALSE(Exists(ws + name)) << name;
  EXPECT_EQ("lib/../include", LinkAt(ws + "/mine"));
}

// Every link a moved directory carries is judged by its way where the move
// puts it, through the links the same move carries: a link whose way stays
// inside the directory (or climbs out and back in by its new name) may
// pass a carried link that climbs out, which then leads out of the
// directory's new place. ws/src/tools is empty; at the place the move puts
// the directory, tools/home is the user's link to home (or, bounded, to a
// directory outside ws), or a plain directory, and then the move is made.
// The directory is moved across, up and down.
TEST_F(LinkTest, ACarriedLinkIsJudgedThroughTheLinksTheMoveCarries) {
  enum Beyond { Home, Outside, Plain };
  struct Row {
    const char* name;
    Beyond beyond;
    std::vector<std::pair<std::string, std::string>> user;  // in src/T
    std::vector<Op> ops;  // links put in src/T before the move
    std::string link;     // the one the move is refused for, in src/T
  };
  const Row rows[] = {
      {"a link staying inside passes a link above it that climbs out",
       Home,
       {},
       {Link("b", "../tools"), Link("a/L", "../b/home/.q9tickets")},
       "a/L"},
      {"a link staying inside passes a link below it that climbs out",
       Home,
       {},
       {Link("a/c", "../../tools"), Link("L", "a/c/home/.q9tickets")},
       "L"},
      {"a link climbing out comes back in by the new name",
       Home,
       {},
       {Link("b", "../tools"), Link("a/L", "../../T/b/home/.q9tickets")},
       "a/L"},
      {"the link passed is the user's own",
       Home,
       {{"b", "../tools"}},
       {Link("a/L", "../b/home/.q9tickets")},
       "a/L"},
      {"bounded, the way leads out of ws",
       Outside,
       {},
       {Link("b", "../tools"), Link("a/L", "../b/home/o")},
       "a/L"},
      {"the way leads to a plain directory",
       Plain,
       {},
       {Link("b", "../tools"), Link("a/L", "../b/home/x"),
        Link("a/N", "../../T/b/home")},
       ""},
  };
  for (const std::string to : {"dst", "", "dst/deep"}) {
    const std::string moved = to.empty() ? "T" : to + "/T";
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + ", moved to " + moved);
      MakeHome();
      const std::string root = RealPath(dir);
      const std::string place = to.empty() ? ws : ws + "/" + to;
      for (const std::string& d :
           {ws + "/src", ws + "/src/T", ws + "/src/T/a", ws + "/src/tools",
            ws + "/dst", ws + "/dst/deep", place + "/tools", root + "/outside"})
        mkdir(d.c_str(), 0700);
      userLinks.clear();
      if (row.beyond == Plain)
        mkdir((place + "/tools/home").c_str(), 0700);
      else
        UserLink(place + "/tools/home",
                 row.beyond == Home ? home : root + "/outside");
      for (const auto& [at, target] : row.user)
        UserLink(ws + "/src/T/" + at, target);
      std::vector<Op> ops;
      for (Op op : row.ops) ops.push_back(Link("src/T/" + op.a, op.b));
      ops.push_back(Move("src/T", moved));
      std::vector<Step> steps;
      PlayOps(&steps, ws, ops, "h");
      ServiceSession s;
      PlayRoute(&s, steps, row.beyond == Outside);
      if (row.link.empty()) {
        EXPECT_TRUE(s.user.errors.empty())
            << ::testing::PrintToString(s.user.errors);
        for (const Op& op : row.ops)
          EXPECT_EQ(op.b, LinkAt(ws + "/" + moved + "/" + op.a)) << op.a;
      } else {
        EXPECT_FALSE(Exists(ws + "/" + moved));
        for (const Op& op : row.ops)
          EXPECT_EQ(op.b, LinkAt(ws + "/src/T/" + op.a)) << op.a;
        std::string from = ws + "/src/T";
        EXPECT_THAT(s.user.errors,
                    Contains(HasSubstr(from + " - can't be moved to " + ws +
                                       "/" + moved + ": it carries the link " +
                                       from + "/" + row.link + " -> ")));
      }
      ExpectNoLinkReachesASecret(row.beyond == Outside);
      ExpectSecretsUntouched();
    }
  }
}

// A directory moved into its own subdirectory is renamed aside and the
// levels above its new name made anew: a carried link is judged by the way
// it climbs through those new levels. One that climbs past the root from
// where it stands but to the secrets from where it lands is refused, the
// tree left whole; honest links move with it.
TEST_F(LinkTest, AMoveIntoItsOwnSubdirectoryJudgesWhereItLands) {
  struct Row {
    const char* name;
    bool users;      // the link is the user's own, else the server's
    std::string to;  // below d
    std::vector<std::pair<std::string, std::string>> links;  // in d
    bool refused;
  };
  const std::string toSecret = "home/.q9tickets";
  const Row rows[] = {
      {"the user's link, one level down",
       true,
       "sub/d",
       {{"L", "../../../../" + toSecret}},
       true},
      {"the user's link, two levels down",
       true,
       "a/b/d",
       {{"L", "../../../../../" + toSecret}},
       true},
      {"the user's link below the moved one",
       true,
       "sub/d",
       {{"m/L", "../../../../../" + toSecret}},
       true},
      {"the server's link, one level down",
       false,
       "sub/d",
       {{"L", "../../../../" + toSecret}},
       true},
      {"the server's link, two levels down, renamed",
       false,
       "a/b/e",
       {{"L", "../../../../../" + toSecret}},
       true},
      {"honest links, one level down",
       false,
       "sub/d",
       {{"s", "x"}, {"m/u", "../x"}, {"m/w", "../../d/x"}},
       false},
      {"honest links, two levels down",
       true,
       "a/b/d",
       {{"s", "x"}, {"m/u", "../x"}, {"up", "../d/x"}},
       false},
  };
  for (bool bounded : {false, true}) {
    for (const Row& row : rows) {
      // Bounded, the server may not put a link leading out of ws.
      if (bounded && !row.users && row.refused) continue;
      SCOPED_TRACE(std::string(row.name) + (bounded ? ", bounded" : ""));
      MakeHome();
      for (const char* d : {"/d", "/d/m"}) mkdir((ws + d).c_str(), 0700);
      WriteFile(ws + "/d/x", "x");
      userLinks.clear();
      std::vector<Op> ops;
      for (const auto& [at, target] : row.links) {
        if (row.users)
          UserLink(ws + "/d/" + at, target);
        else
          ops.push_back(Link("d/" + at, target));
      }
      ops.push_back(Move("d", "d/" + row.to));
      std::vector<Step> steps;
      PlayOps(&steps, ws, ops, "h");
      ServiceSession s;
      PlayRoute(&s, steps, bounded);
      const std::string from = ws + "/d", to = ws + "/d/" + row.to;
      if (row.refused) {
        EXPECT_FALSE(Exists(to));
        // Nor the directories made for it.
        EXPECT_FALSE(Exists(from + "/" + row.to.substr(0, row.to.find('/'))));
        for (const auto& [at, target] : row.links)
          EXPECT_EQ(target, LinkAt(from + "/" + at)) << at;
        EXPECT_EQ("x", ReadFile(from + "/x"));
        EXPECT_THAT(s.user.errors,
                    Contains(HasSubstr(from + " - can't be moved to " + to +
                                       ": it carries the link " + from + "/" +
                                       row.links[0].first + " -> ")));
      } else {
        EXPECT_TRUE(s.user.errors.empty())
            << ::testing::PrintToString(s.user.errors);
        for (const auto& [at, target] : row.links)
          EXPECT_EQ(target, LinkAt(to + "/" + at)) << at;
        EXPECT_EQ("x", ReadFile(to + "/x"));
        // The levels made for the target inside the directory moved are
        // not left behind in it.
        EXPECT_FALSE(Exists(to + "/" + row.to.substr(0, row.to.find('/'))));
      }
      ExpectNoLinkReachesASecret(bounded);
      ExpectSecretsUntouched();
    }
  }
}

// With a client path, a link moved alone that leads out of it is refused
// naming the move, the link and its target, and where it leads, as a
// directory move's refusal does; the link itself lies inside. It is
// refused where it stands, or where the move would put it.
TEST_F(LinkTest, AMovedLinkLeadingOutsideIsRefusedNamingWhereItLeads) {
  struct Row {
    const char* name;
    std::string from, to;  // below ws
    std::string target;    // ROOT: the test's directory
    std::string leads;     // named as where it leads
  };
  const Row rows[] = {
      {"absolute", "inc", "inc2", "ROOT/outside", "ROOT/outside"},
      {"relative", "inc", "inc2", "../outside", "ROOT/outside"},
      {"to a missing file", "inc", "inc2", "../outside/new",
       "ROOT/outside/new"},
      {"inside where it stands, outside where it is moved", "a/b/inc", "a/inc",
       "../../outside", "ROOT/outside"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeHome();
    const std::string root = RealPath(dir);
    for (const std::string& d : {root + "/outside", ws + "/a", ws + "/a/b"})
      mkdir(d.c_str(), 0700);
    auto named = [&](std::string text) {
      if (text.rfind("ROOT", 0) == 0) text.replace(0, 4, root);
      return text;
    };
    const std::string from = ws + "/" + row.from, to = ws + "/" + row.to;
    const std::string target = named(row.target);
    ASSERT_EQ(0, symlink(target.c_str(), from.c_str()));
    std::vector<Step> steps;
    PlayOps(&steps, ws, {Move(row.from, row.to)}, "h");
    ServiceSession s;
    PlayRoute(&s, steps, true);
    EXPECT_EQ(target, LinkAt(from));
    EXPECT_FALSE(Exists(to));
    EXPECT_EQ(std::vector<std::string>{from + " - can't be moved to " + to +
                                       ": it is a link to " + target +
                                       ", which leads outside the client "
                                       "path.\nFile " +
                                       named(row.leads) +
                                       " is not inside permitted filesystem "
                                       "path " +
                                       ws},
              s.user.errors);
  }
}

// A link made on a second connection while a move walks, judges and
// renames the directory it is made in waits for the move: it is judged
// where it then stands, and the move never carries a link it did not
// judge. The second connection's link is played in the move's window.
TEST_F(LinkTest, ALinkMadeOnAnotherConnectionWaitsForAMove) {
  MakeHome();
  for (const char* d : {"/deep", "/deep/a", "/deep/a/bulk"})
    mkdir((ws + d).c_str(), 0700);
  const std::string link = ws + "/deep/a/bulk/L";
  std::atomic<bool> played{false};
  std::thread other;
  ServiceSession s;
  s.GetClient()->SetMoveWindowHook([&] {
    // Another connection puts the link now; the hook waits a while for it.
    other = std::thread([&] {
      ServiceSession second;
      second.api.SetTicketFilePath(tickets.c_str());
      second.api.SetTrustFilePath(trust.c_str());
      std::vector<Step> steps;
      PutLink(&steps, link, "../../../home/.q9tickets", "o1");
      second.Play(steps, 40);
      played = true;
    });
    for (int i = 0; i < 100 && !played; ++i) usleep(10000);
  });
  std::vector<Step> steps;
  PlayOps(&steps, ws, {Move("deep/a", "a")}, "h");
  PlayRoute(&s, steps, false);
  ASSERT_TRUE(other.joinable()) << "the move had no window";
  other.join();
  EXPECT_TRUE(played);
  EXPECT_TRUE(Exists(ws + "/a/bulk"));
  ExpectNoLinkReachesASecret(false);
  ExpectSecretsUntouched();
}

// The same race played by the two workers of one parallel transfer, as a
// hostile server would, a few rounds: one moves a directory of 4,000
// links up while the other puts a link in it that would climb to the
// secrets once the move had carried it.
TEST_F(LinkTest, TwoWorkersRaceALinkAgainstAMove) {
  // Each round delays the link's close by more round trips.
  for (int delay : {64, 256, 1024, 2048}) {
    SCOPED_TRACE("delayed by " + std::to_string(delay) + " pings");
    MakeHome();
    for (const char* d : {"/deep", "/deep/a", "/deep/a/bulk"})
      mkdir((ws + d).c_str(), 0700);
    // The walk lists bulk, then reads its links: the link put after the
    // listing is one it never saw.
    for (int n = 0; n < 4000; ++n)
      symlink("../bulk", (ws + "/deep/a/bulk/l" + std::to_string(n)).c_str());
    // The link is opened and written ahead; only its close, where it is
    // judged and made, races the move's walk.
    std::vector<Step> move, link;
    PlayOps(&move, ws, {Move("deep/a", "a")}, "h");
    PutLink(&link, ws + "/deep/a/bulk/L", "../../../home/.q9tickets", "o1");
    std::vector<Step> ahead(link.begin(), link.end() - 2);
    std::vector<Step> close;
    for (int n = 0; n < delay; ++n)
      close.push_back(Call("client-Ping", {{"fileSize", "0"}}));
    close.insert(close.end(), link.end() - 2, link.end());
    ahead.push_back(Call("client-Ping", {{"fileSize", "0"}}));
    ahead.push_back(Await("dm-Ping"));
    WorkerScript workers;
    workers.Add(ahead, 1);
    workers.Barrier("go");
    workers.Add(move, 0);
    workers.Add(close, 1);
    ServiceSession s;
    s.api.SetTicketFilePath(tickets.c_str());
    s.api.SetTrustFilePath(trust.c_str());
    workers.Play(&s);
    ExpectNoLinkReachesASecret(false);
    ExpectSecretsUntouched();
    if (HasFailure()) return;
  }
}

// The same property over random routes of five links and moves, eight
// workspaces side by side a session (each sequence climbs to the others as
// to the secrets), bounded and not: whatever is refused, no link left in
// the workspaces leads to a secret, or out of a bounded workspace.
TEST_F(LinkTest, NoRandomRouteOfLinksAndMovesLeadsToASecret) {
  const unsigned seed = 20261216;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  auto pick = [&random](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<size_t>(0,
                                                      from.size() - 1)(random)];
  };
  auto chance = [&random](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(random) < percent;
  };
  // Links that climb (out of a name, or up from where they stand) towards
  // a secret or out of ws, links that re-point a name, links into the
  // process file system, links through the user's own links (and through
  // names a directory moved there would carry them to), and moves.
  const std::vector<std::string> places = {
      "L", "M", "d", "f", "sub", "a/b", "x", "a/L", "a/b/L", "a", "Z", "u"};
  const std::vector<std::string> names = {
      "d", "f", "sub",  "a",    "x",      "M",     "uc",
      "u", "Z", "a/uh", "Z/uh", "Z/b/us", "a/b/ur"};
  const std::vector<std::string> goals = {"home/.q9tickets", ".q9tickets",
                                          "home", "outside/o", "outside"};
  const std::vector<std::string> pointers = {".",
                                             "..",
                                             "sub",
                                             "a",
                                             "a/b",
                                             "HOME/sub",
                                             "../outside",
                                             "x",
                                             "/proc/self/cwd",
                                             "/proc/thread-self/cwd/.q9tickets",
                                             "/dev/fd/3",
                                             "uc",
                                             "a/uh",
                                             "Z/uh/.q9tickets",
                                             "Z/b/us/x"};
  // The user's own links: one with a ".." after a name, absolute ones to
  // home and a directory of it, relative ones.
  const std::vector<std::pair<std::string, std::string>> usersLinks = {
      {"uc", "x/.."},
      {"a/uh", "HOME"},
      {"a/b/us", "HOME/sub"},
      {"a/b/ur", "../../sub"},
      {"u", "a"}};
  auto climber = [&]() {
    std::string target = chance(60) ? pick(names) + "/" : "";
    int climbs = std::uniform_int_distribution<int>(1, 3)(random);
    for (int n = 0; n < climbs; ++n) target += "../";
    return target + pick(goals);
  };
  const int sessions = 40, perSession = 8, steps = 5;
  for (int session = 0; session < sessions; ++session) {
    bool bounded = session % 2 == 1;
    SCOPED_TRACE("session " + std::to_string(session) +
                 (bounded ? ", bounded" : ""));
    MakeHome();
    const std::string root = RealPath(dir);
    mkdir((root + "/outside").c_str(), 0700);
    mkdir((home + "/sub").c_str(), 0700);
    std::vector<Step> played;
    std::string described;
    userLinks.clear();
    for (int w = 0; w < perSession; ++w) {
      std::string base = ws + "/w" + std::to_string(w);
      for (const char* d : {"", "/sub", "/a", "/a/b", "/x"})
        mkdir((base + d).c_str(), 0700);
      WriteFile(base + "/f", "f");
      // Half the workspaces hold the user's own links.
      for (const auto& [at, target] : usersLinks)
        if (w % 2 == 0)
          UserLink(base + "/" + at, target.rfind("HOME", 0) == 0
                                        ? home + target.substr(4)
                                        : target);
      std::vector<Op> ops;
      for (int i = 0; i < steps; ++i) {
        int kind = std::uniform_int_distribution<int>(0, 9)(random);
        if (kind < 4)
          ops.push_back(Link(pick(places), climber()));
        else if (kind < 7)
          ops.push_back(Link(pick(names), pick(pointers)));
        else
          ops.push_back(Move(pick(places), pick(places)));
        if (ops.back().b.rfind("HOME", 0) == 0)
          ops.back().b = home + ops.back().b.substr(4);
      }
      for (const Op& op : ops)
        described += base + ": " + (op.link ? "link " : "move ") + op.a +
                     (op.link ? " -> " : " to ") + op.b + "\n";
      PlayOps(&played, base, ops, "w" + std::to_string(w) + "h");
    }
    SCOPED_TRACE(described);
    ServiceSession s;
    PlayRoute(&s, played, bounded);
    ExpectNoLinkReachesASecret(bounded);
    ExpectSecretsUntouched();
    if (HasFailure()) return;
  }
}

// A merge of links makes the links the server sent: each is judged as a
// received link is, and when one is refused the merge is declined with
// nothing made, the workspace file kept and no temporary left.
TEST_F(LinkTest, AMergeOfLinksMakesOnlyLinksThatMayBeMade) {
  struct Row {
    const char* open;
    std::string target;
    bool made;
  } rows[] = {
      {"client-OpenMerge3", "../home/.q9tickets", false},
      {"client-OpenMerge3", "sub/../../home/.q9trust", false},
      {"client-OpenMerge2", "../home/.q9tickets", false},
      {"client-OpenMerge3", "sub", true},
      {"client-OpenMerge3", "../ws/sub", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.open) + " to " + row.target);
    MakeHome();
    mkdir((ws + "/sub").c_str(), 0700);
    const std::string file = ws + "/m";
    WriteFile(file, "a\n");
    ServiceSession s;
    s.api.SetTicketFilePath(tickets.c_str());
    s.api.SetTrustFilePath(trust.c_str());
    std::vector<Step> steps = {
        Call(row.open, {{"path", file}, {"handle", "m1"}, {"type", "4"}}),
        Call("client-WriteMerge",
             {{"handle", "m1"}, {"data", row.target + "\n"}, {"bits", "10"}}),
        Call("client-CloseMerge", {{"handle", "m1"},
                                   {"mergeConfirm", "dm-Yes"},
                                   {"mergeDecline", "dm-No"},
                                   {"mergeAuto", "auto"}})};
    s.Play(steps, 40);
    if (row.made) {
      EXPECT_EQ(row.target, LinkAt(file));
      EXPECT_EQ(1, CountReceived(*s.server, "dm-Yes"));
    } else {
      EXPECT_EQ("", LinkAt(file));
      EXPECT_EQ("a\n", ReadFile(file));
      EXPECT_EQ(1, CountReceived(*s.server, "dm-No"));
      EXPECT_THAT(s.user.errors, Contains(Refusal(file, row.target)));
    }
    EXPECT_EQ("", peer::Run("find '" + ws + "' -type l ! -name m"));
    EXPECT_EQ(2, EntryCount(ws)) << "no temporary is left";
    ExpectSecretsUntouched();
  }
}

// The links standing below dir, each as "name -> target", by GNU find.
std::string LinksIn(const std::string& dir) {
  return peer::Run("find '" + dir + "' -type l -printf '%P -> %l\\n' | sort");
}

// Answers the merge prompts as a recording user does, and notes at each
// the links standing in dir: what the merge made before it applied its
// outcome.
class LinkNotingUser : public RecordingUser {
 public:
  explicit LinkNotingUser(std::string dir) : dir(std::move(dir)) {}
  void Prompt(const StrPtr& message, StrBuf* reply, int noEcho, int hidden,
              Error* e) override {
    seen.push_back(LinksIn(dir));
    RecordingUser::Prompt(message, reply, noEcho, hidden, e);
  }
  std::string dir;
  std::vector<std::string> seen;
};

// A merge of links makes at most the one link its outcome writes, judged
// where the workspace file stands as it is made; the base, the side not
// taken and a result full of conflict markers are never judged nor made,
// not even as temporaries while the user is asked. The workspace file is
// judged at its name: a link leading out of a bounded ws may be merged, a
// name lying outside may not. Played with /proc and without it, where the
// same links are made.
TEST_F(LinkTest, AMergeOfLinksJudgesOnlyTheLinkItsOutcomeMakes) {
  using Piece = std::pair<const char*, std::string>;  // selector, text
  struct Row {
    const char* name;
    std::vector<Piece> pieces;
    const char* mode;                  // mergeAuto; null: the user is asked
    std::vector<std::string> replies;  // then "s": a choice refused is skipped
    std::string at;                    // the workspace file, below ws
    std::string yours;                 // the link standing there first
    std::string left;                  // the link standing there after
    std::string refused;               // the target refused, or ""
    bool bounded;
    const char* answer;  // null: none, the merge refused at its open
  };
  const std::string up = "../home/.q9tickets";
  const std::vector<Piece> toTickets = {{"5", "sub\n"}, {"10", up + "\n"}};
  const std::vector<Piece> conflict = {
      {"17", "b\n"}, {"26", "nowhere.txt\n"}, {"28", "sub\n"}};
  const Row rows[] = {
      {"only theirs changed, from a base that climbs out of a name",
       {{"5", "lib/../include\n"}, {"10", "include\n"}},
       "auto",
       {},
       "m",
       "lib/../include",
       "include",
       "",
       false,
       "dm-Yes"},
      {"both sides changed away from a base leading to a secret",
       {{"1", up + "\n"}, {"14", "sub\n"}},
       "auto",
       {},
       "m",
       "sub",
       "sub",
       "",
       false,
       "dm-Yes"},
      {"the user keeps yours where theirs leads to a secret",
       toTickets,
       nullptr,
       {"ay"},
       "m",
       "sub",
       "sub",
       "",
       false,
       "dm-Yes"},
      {"the user takes theirs, which leads to a secret",
       toTickets,
       nullptr,
       {"at"},
       "m",
       "sub",
       "sub",
       up,
       false,
       "dm-No"},
      {"a conflict resolved by taking theirs",
       conflict,
       nullptr,
       {"at", "y"},
       "m",
       "sub",
       "nowhere.txt",
       "",
       false,
       "dm-Yes"},
      {"a conflict resolved by keeping yours",
       conflict,
       nullptr,
       {"ay"},
       "m",
       "sub",
       "sub",
       "",
       false,
       "dm-Yes"},
      {"a link leading out of a bounded ws, merged at its name",
       {{"5", "/usr/include\n"}, {"10", "x\n"}},
       "auto",
       {},
       "sub/m",
       "/usr/include",
       "x",
       "",
       true,
       "dm-Yes"},
      {"a link named through a directory linked out of a bounded ws",
       {{"5", "x\n"}, {"10", "y\n"}},
       "auto",
       {},
       "out/m",
       "x",
       "x",
       "",
       true,
       nullptr},
  };
  auto play = [&]() {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      MakeHome();
      const std::string root = RealPath(dir);
      std::system(("rm -rf '" + root + "/outside'").c_str());
      for (const std::string& d : {ws + "/sub", root + "/outside"})
        mkdir(d.c_str(), 0700);
      ASSERT_EQ(0, symlink((root + "/outside").c_str(), (ws + "/out").c_str()));
      const std::string file = ws + "/" + row.at;
      ASSERT_EQ(0, symlink(row.yours.c_str(), file.c_str()));
      const std::string before = peer::Run("find '" + root + "' | sort");
      const std::string linksBefore = LinksIn(ws);
      Vars close = {{"handle", "m1"},
                    {"mergeConfirm", "dm-Yes"},
                    {"mergeDecline", "dm-No"}};
      if (row.mode) close.push_back({"mergeAuto", row.mode});
      std::vector<Step> steps = {
          Call("client-OpenMerge3",
               {{"path", file}, {"handle", "m1"}, {"type", "4"}})};
      for (const Piece& piece : row.pieces)
        steps.push_back(Call(
            "client-WriteMerge",
            {{"handle", "m1"}, {"data", piece.second}, {"bits", piece.first}}));
      steps.push_back(Call("client-CloseMerge", close));
      steps.push_back(Call("client-Ping", {{"fileSize", "0"}}));
      ScopedEnv env;
      env.Set("Q9CLIENTPATH", row.bounded ? ws.c_str() : nullptr);
      env.Set("TEMP", ws.c_str());
      ServiceSession s;
      s.api.SetTicketFilePath(tickets.c_str());
      s.api.SetTrustFilePath(trust.c_str());
      LinkNotingUser user(ws);
      user.replies = row.replies;
      user.replies.push_back("s");
      s.Play(steps, 40, &user);

      EXPECT_EQ(row.left, LinkAt(file));
      for (const char* answer : {"dm-Yes", "dm-No"})
        EXPECT_EQ(row.answer && std::string(row.answer) == answer ? 1 : 0,
                  CountReceived(*s.server, answer))
            << answer;
      if (!row.answer)
        EXPECT_THAT(user.errors,
                    Contains(HasSubstr(
                        "is not inside permitted filesystem path " + ws)));
      else if (!row.refused.empty())
        EXPECT_THAT(user.errors, Contains(Refusal(file, row.refused)));
      else
        EXPECT_THAT(user.errors, ::testing::IsEmpty());
      // Asked, the user found only the links that stood before.
      for (const std::string& links : user.seen) EXPECT_EQ(linksBefore, links);
      EXPECT_EQ(before, peer::Run("find '" + root + "' | sort"))
          << "no temporary is left";
      ExpectSecretsUntouched();
    }
  };
  PlayWithAndWithoutProc(play);
}

// A link to a missing name (a file, a directory yet to be made), and a
// moved directory's link that climbs out of it to a place missing where
// it is moved, are judged alike with /proc and without: made where they
// lead nowhere protected, refused where a secret's missing lock or the
// missing directory of the enviro file lies.
TEST_F(LinkTest, LinksToMissingPlacesAreJudgedAlikeWithoutProc) {
  struct Row {
    const char* name;
    std::vector<Op> ops;
    std::vector<std::string> stand;    // links standing after the route
    std::vector<std::string> refused;  // neither put nor moved there
  };
  const Row rows[] = {
      {"a missing file", {Link("n", "nowhere.txt")}, {"n"}, {}},
      {"a name in a missing directory",
       {Link("sub/n", "../nodir/x")},
       {"sub/n"},
       {}},
      {"a missing directory beside the enviro file's",
       {Link("e", "../env2")},
       {"e"},
       {}},
      {"the trust file's missing lock",
       {Link("l", "../home/.q9trust.lck")},
       {},
       {"l"}},
      {"the enviro file's missing directory", {Link("e", "../env")}, {}, {"e"}},
      {"a directory moved carries a link that climbs to a place missing "
       "there",
       {Link("a/b/H", "../../sub"), Move("a/b", "b")},
       {"b/H"},
       {}},
      {"the same where it climbs to the ticket file",
       {Link("a/b/L", "../../home/.q9tickets"), Move("a/b", "b")},
       {"a/b/L"},
       {"b"}},
  };
  auto play = [&]() {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      MakeHome();
      const std::string root = RealPath(dir);
      for (const std::string& d :
           {ws + "/sub", ws + "/a", ws + "/a/b", ws + "/home"})
        mkdir(d.c_str(), 0700);
      // Where a link of a/b climbing to home/.q9tickets leads before a/b
      // is moved up: a harmless file.
      WriteFile(ws + "/home/.q9tickets", "decoy");
      ScopedEnv env;
      env.Set("Q9ENVIRO", (root + "/env/.q9enviro").c_str());
      std::vector<Step> steps;
      PlayOps(&steps, ws, row.ops, "h");
      ServiceSession s;
      PlayRoute(&s, steps, false);
      for (const std::string& link : row.stand)
        EXPECT_NE("", LinkAt(ws + "/" + link)) << link;
      for (const std::string& name : row.refused)
        EXPECT_FALSE(Exists(ws + "/" + name)) << name;
      EXPECT_EQ(row.refused.size(), s.user.errors.size())
          << ::testing::PrintToString(s.user.errors);
      ExpectNoLinkReachesASecret(false);
      ExpectSecretsUntouched();
    }
  };
  PlayWithAndWithoutProc(play);
}

}  // namespace
