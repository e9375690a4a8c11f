// The fixtures of the file-writing service tests: a workspace directory
// per test, and a home holding the ticket and trust files beside it, for
// the sequences a hostile server may play against them.
#ifndef TESTS_CLIENT_SECRETHOMETESTING_H
#define TESTS_CLIENT_SECRETHOMETESTING_H

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/client/clienttesting.h"

inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// The target of the link at path, or "" when no link stands there.
inline std::string LinkAt(const std::string& path) {
  char target[PATH_MAX] = {};
  ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
  return length > 0 ? std::string(target, length) : std::string();
}

inline std::string RealPath(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) ? real : path;
}

// A fresh workspace directory per test.
class FileServiceTest : public ServiceTest {
 protected:
  void SetUp() override { dir = FreshTestDir("ws-"); }
  // open, writes, close (with commit when asked) and an ack of the handle.
  std::vector<Step> Transfer(const std::string& path, Vars open,
                             const std::vector<std::string>& pieces,
                             bool commit) {
    open.insert(open.begin(), {{"path", path}, {"handle", "h1"}});
    std::vector<Step> steps = {Call("client-OpenFile", open)};
    for (const std::string& piece : pieces)
      steps.push_back(
          Call("client-WriteFile", {{"handle", "h1"}, {"data", piece}}));
    Vars close = {{"handle", "h1"}};
    if (commit) close.push_back({"commit", ""});
    steps.push_back(Call("client-CloseFile", close));
    steps.push_back(
        Call("client-Ack",
             {{"handle", "h1"}, {"confirm", "dm-Ok"}, {"decline", "dm-Bad"}}));
    return steps;
  }
  std::string dir;
};

// A home holding the ticket and trust files (in a subdirectory when asked)
// and a workspace beside it, for the sequences a hostile server may play.
class SecretHomeTest : public FileServiceTest {
 protected:
  void MakeHome(const std::string& secretsDir = "") {
    home = RealPath(dir) + "/home";
    ws = RealPath(dir) + "/ws";
    std::system(("rm -rf '" + home + "' '" + ws + "'").c_str());
    mkdir(home.c_str(), 0700);
    mkdir(ws.c_str(), 0700);
    std::string held = home + secretsDir;
    mkdir(held.c_str(), 0700);
    tickets = held + "/.q9tickets";
    trust = held + "/.q9trust";
    WriteFile(tickets, ticketText);
    WriteFile(trust, trustText);
    chmod(tickets.c_str(), 0400);
    chmod(trust.c_str(), 0400);
    api.SetTicketFilePath(tickets.c_str());
    api.SetTrustFilePath(trust.c_str());
  }
  // A fresh home for a session of its own, and the workspace directory
  // ws/d, which the returned path names.
  std::string MakeHomeAndDir(ClientApi& sessionApi) {
    MakeHome();
    sessionApi.SetTicketFilePath(tickets.c_str());
    sessionApi.SetTrustFilePath(trust.c_str());
    std::string d = ws + "/d";
    mkdir(d.c_str(), 0700);
    return d;
  }
  // Both secrets hold what they held, with their mode and time.
  void ExpectSecretsUntouched() {
    EXPECT_EQ(ticketText, ReadFile(tickets));
    EXPECT_EQ(trustText, ReadFile(trust));
    EXPECT_EQ(0400u, ModeOf(tickets) & 07777);
    EXPECT_EQ(0400u, ModeOf(trust) & 07777);
    struct stat st;
    ASSERT_EQ(0, stat(tickets.c_str(), &st));
    EXPECT_NE(1600000000, st.st_mtime);
  }
  // open, write and close of one file under a handle.
  static std::vector<Step> Put(const std::string& path,
                               const std::string& handle,
                               const std::string& type,
                               const std::string& data) {
    return {Call("client-OpenFile",
                 {{"path", path}, {"handle", handle}, {"type", type}}),
            Call("client-WriteFile", {{"handle", handle}, {"data", data}}),
            Call("client-CloseFile", {{"handle", handle}, {"commit", ""}})};
  }
  static void Append(std::vector<Step>* to, const std::vector<Step>& more) {
    to->insert(to->end(), more.begin(), more.end());
  }

  const std::string ticketText = "localhost:1666=alice:T1\n";
  const std::string trustText = "srv:1666=**++**:AA:BB\n";
  std::string home, ws, tickets, trust;
};

#endif  // TESTS_CLIENT_SECRETHOMETESTING_H
