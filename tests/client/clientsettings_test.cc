/*
 * Checks how ClientSettings resolves each value from, in order of strength, an explicit setter,
 * the configuration file, the process environment, the enviro file and a built-in default. It also
 * checks the values derived from them: user and client names, charset, client path, passwords and
 * tickets. The ClientApi directory setters and the shared ignore rules are covered too. Every test
 * works in a scratch directory that the fixture empties and points HOME, Q9ENVIRO and Q9TICKETS
 * at. FakeLink plays the server connection; tests change its fields mid-test, and the settings
 * consult it at query time.
 */
#include "client/clientsettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "client/client.h"
#include "client/clientapi.h"
#include "files/environment.h"
#include "support/error.h"
#include "text/ignorerules.h"

using namespace q9;

namespace {

// Directory holding every file the tests write: Q9_SCRATCH if set, else the current directory.
std::string Scratch() {
  const char* dir = std::getenv("Q9_SCRATCH");
  return dir ? dir : ".";
}

// Truncates, so writing an empty text clears a layer left by an earlier loop pass; an open failure
// writes nothing and reports nothing.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
}

// Reads the whole file; a missing file gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A connection as the settings see it.
class FakeLink : public ClientSettingsLink {
 public:
  bool LocalAddressName(StrBuf& out) override {
    out.Set("10.0.0.9");
    return true;
  }
  // Answered from the public fields below, so a test can change a field after the settings are
  // built and the next query sees it.
  int ServerProtocolLevel() override { return level; }
  bool ServerCaseInsensitive() override { return noCase; }
  int ServerSecurity() override { return 0; }
  bool ToUtf8(const StrPtr&, StrBuf&) override { return false; }
  bool PasswordSettingSkipped() override { return skipPassword; }
  // Counts calls, so a test can check how many stores asked for the dispatched state to be
  // cleared.
  void ClearDispatchedOnce() override { ++cleared; }
  // Keeps only the last value set under each name.
  void SetVariable(const char* name, const StrPtr& value) override {
    variables[name] = value.Text();
  }
  int level = 0;
  bool noCase = false;
  bool skipPassword = false;
  int cleared = 0;
  std::map<std::string, std::string> variables;
};

// Each test starts with no settings file and none of the variables set,
// and puts the process environment back afterwards.
class ClientSettingsTest : public testing::Test {
 protected:
  // Saves and unsets every touched variable, then points HOME and the two files into scratch.
  // Removing the files means no earlier test's settings, tickets or configuration leak in.
  void SetUp() override {
    for (const char* name : kTouched) {
      const char* value = std::getenv(name);
      if (value) saved[name] = value;
      unsetenv(name);
    }
    setenv("HOME", Scratch().c_str(), 1);
    setenv("Q9ENVIRO", (Scratch() + "/.q9enviro").c_str(), 1);
    setenv("Q9TICKETS", (Scratch() + "/.q9tickets").c_str(), 1);
    std::remove((Scratch() + "/.q9enviro").c_str());
    std::remove((Scratch() + "/.q9config").c_str());
    std::remove((Scratch() + "/.q9tickets").c_str());
  }
  // Unsets everything first, so a variable a test set that was absent before is gone, then
  // restores the saved originals.
  void TearDown() override {
    for (const char* name : kTouched) unsetenv(name);
    for (auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
  }

  // Includes the per-server charset name that PerServerCharsetVariable sets, so it is restored
  // too.
  static constexpr const char* kTouched[] = {"Q9PORT",
                                             "Q9USER",
                                             "Q9CLIENT",
                                             "Q9HOST",
                                             "Q9CHARSET",
                                             "Q9CONFIG",
                                             "USER",
                                             "Q9PASSWD",
                                             "Q9IGNORE",
                                             "Q9CLIENTPATH",
                                             "Q9INITROOT",
                                             "HOME",
                                             "Q9ENVIRO",
                                             "Q9TICKETS",
                                             "TEMP",
                                             "TMP",
                                             "Q9_ssl:alpha@1666_CHARSET"};
  std::map<std::string, std::string> saved;
};

using Getter = const StrPtr& (ClientSettings::*)();
using Setter = void (ClientSettings::*)(const StrPtr&);

// Setter, configuration file, process environment, enviro file, default:
// each layer wins over every one after it.
TEST_F(ClientSettingsTest, PrecedenceOfTheSources) {
  // Pairs each variable with its getter and setter as member pointers, so one loop drives all five
  // settings.
  struct Row {
    const char* name;
    Getter get;
    Setter set;
  } rows[] = {
      {"Q9PORT", &ClientSettings::ServerPort, &ClientSettings::SetServerPort},
      {"Q9USER", &ClientSettings::UserName, &ClientSettings::SetUserName},
      {"Q9CLIENT", &ClientSettings::ClientName, &ClientSettings::SetClientName},
      {"Q9HOST", &ClientSettings::HostName, &ClientSettings::SetHostName},
      {"Q9LANGUAGE", &ClientSettings::MessageLanguage,
       &ClientSettings::SetMessageLanguage},
  };
  // Layers present, strongest first; the expected winner.
  struct Layers {
    // Each row drops the strongest remaining layer. Its winner is the next layer down.
    bool setter, config, process, enviro;
    const char* winner;
  } layers[] = {
      {true, true, true, true, "fromsetter"},
      {false, true, true, true, "fromconfig"},
      {false, false, true, true, "fromprocess"},
      {false, false, false, true, "fromenviro"},
  };
  // Names the configuration file that ReadConfigFiles looks for in the given directory.
  setenv("Q9CONFIG", ".q9config", 1);
  for (const Row& row : rows) {
    for (const Layers& l : layers) {
      std::string config, enviro;
      // A missing layer still writes an empty file, replacing the previous pass's content.
      if (l.config) config = std::string(row.name) + "=fromconfig\n";
      if (l.enviro) enviro = std::string(row.name) + "=fromenviro\n";
      WriteFile(Scratch() + "/.q9config", config);
      WriteFile(Scratch() + "/.q9enviro", enviro);
      if (l.process)
        setenv(row.name, "fromprocess", 1);
      else
        unsetenv(row.name);

      // A fresh Environment each pass, so nothing read in an earlier pass is reused.
      Environment env;
      StrBuf cwd(Scratch().c_str());
      env.ReadConfigFiles(cwd);
      ClientSettings settings(&env, nullptr);
      // For example, Q9PORT with layers {false,false,true,true}: the config file is empty and the
      // process variable is set, so "fromprocess" is expected.
      if (l.setter) (settings.*row.set)(StrPtr("fromsetter"));
      EXPECT_EQ(std::string(l.winner), (settings.*row.get)().Text())
          << row.name;
      // Cleared so the next row and pass start without it.
      unsetenv(row.name);
    }
  }
}

TEST_F(ClientSettingsTest, DefaultsWhenNothingIsSet) {
  // The blank in USER should come back as "ann_lee". HOME ends in a slash, yet the ignore list
  // expects "/home/u/.q9ignore" with a single one.
  setenv("USER", "ann lee", 1);
  setenv("HOME", "/home/u/", 1);
  Environment env;
  ClientSettings settings(&env, nullptr);
  EXPECT_EQ(std::string("localhost:1666"), settings.ServerPort().Text());
  EXPECT_EQ(std::string("ann_lee"), settings.UserName().Text());
  EXPECT_EQ(std::string(".q9ignore;q9ignore.txt;/home/u/.q9ignore;"
                        "/home/u/q9ignore.txt"),
            settings.IgnoreFileList().Text());
  EXPECT_EQ(std::string("/tmp"), settings.TempDir().Text());
  EXPECT_EQ(std::string("UNIX"), settings.OsName().Text());
  EXPECT_EQ(std::string("unset"), settings.LoginSsoSetting().Text());
  EXPECT_EQ(std::string("unset"), settings.ZeroSyncSetting().Text());
  EXPECT_EQ(std::string("unset"), settings.AltSyncSetting().Text());
  EXPECT_TRUE(settings.CharsetName().IsEmpty());
  EXPECT_FALSE(settings.ProgramName().IsEmpty());
  EXPECT_NE('@', settings.ProgramName()[0]);

  // Leaves room for the terminator even if the name is truncated.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  std::string shortHost(host);
  // With no dot, find returns npos and substr keeps the whole name.
  shortHost = shortHost.substr(0, shortHost.find('.'));
  EXPECT_EQ(shortHost, settings.ClientName().Text());
  // ClientNameSetting is expected to hold the name ClientName just computed.
  EXPECT_TRUE(settings.ClientNameSetting().Text() == shortHost);  // cached
}

TEST_F(ClientSettingsTest, BlanksInASetUserNameBecomeUnderscores) {
  Environment env;
  ClientSettings settings(&env, nullptr);
  settings.SetUserName(StrPtr("a b c"));
  EXPECT_EQ(std::string("a_b_c"), settings.UserName().Text());
}

TEST_F(ClientSettingsTest, ClientNameIsTheHostUpToItsFirstDot) {
  setenv("Q9HOST", "alpha.example.com", 1);
  Environment env;
  ClientSettings settings(&env, nullptr);
  EXPECT_EQ(std::string("alpha"), settings.ClientName().Text());
  EXPECT_EQ(std::string("alpha.example.com"), settings.HostName().Text());
}

TEST_F(ClientSettingsTest, PerServerCharsetVariable) {
  // setenv rejects names containing '=', so the per-server variable spells the port's '=' as '@'.
  setenv("Q9PORT", "ssl:alpha=1666", 1);
  setenv("Q9_ssl:alpha@1666_CHARSET", "utf8", 1);
  Environment env;
  ClientSettings settings(&env, nullptr);
  EXPECT_EQ(std::string("utf8"), settings.CharsetName().Text());
  EXPECT_EQ(std::string("Q9_ssl:alpha@1666_CHARSET"),
            settings.CharsetVariable().Text());

  // A second Environment and settings, so the charset is looked up anew.
  setenv("Q9CHARSET", "iso8859-1", 1);  // the plain setting wins
  Environment env2;
  ClientSettings again(&env2, nullptr);
  EXPECT_EQ(std::string("iso8859-1"), again.CharsetName().Text());
}

TEST_F(ClientSettingsTest, ClientPathListFallsBackToInitRootAbove38) {
  setenv("Q9INITROOT", "/ws/root", 1);
  FakeLink link;
  Environment env;
  ClientSettings settings(&env, &link);
  // Level is changed after construction. At 38 the path stays empty; from 39 it falls back to
  // Q9INITROOT.
  link.level = 38;
  EXPECT_TRUE(settings.ClientPathList().IsEmpty());
  link.level = 39;
  EXPECT_EQ(std::string("/ws/root"), settings.ClientPathList().Text());
}

// An unset client path is remembered, yet answers anew once the setting
// is set, read from a configuration file or set in the enviro file.
TEST_F(ClientSettingsTest, ClientPathListSeesEveryChangeOfTheSetting) {
  FakeLink link;
  link.level = 39;
  Environment env;
  ClientSettings settings(&env, &link);
  // Asked twice, so the second empty answer comes from memory. The in-process set that follows
  // must still be seen.
  EXPECT_TRUE(settings.ClientPathList().IsEmpty());
  EXPECT_TRUE(settings.ClientPathList().IsEmpty());
  env.SetInProcess("Q9INITROOT", "/ws/init");
  EXPECT_EQ(std::string("/ws/init"), settings.ClientPathList().Text());

  Environment fromFile;
  ClientSettings viaConfig(&fromFile, nullptr);
  EXPECT_TRUE(viaConfig.ClientPathList().IsEmpty());
  // Written after viaConfig was already queried. Rereading the same Environment's configuration
  // files must change its answer.
  WriteFile(Scratch() + "/.q9config", "Q9CLIENTPATH=/ws/config\n");
  fromFile.SetInProcess("Q9CONFIG", ".q9config");
  fromFile.ReadConfigFiles(StrPtr(Scratch().c_str()));
  EXPECT_EQ(std::string("/ws/config"), viaConfig.ClientPathList().Text());

  Environment enviro;
  ClientSettings viaEnviro(&enviro, nullptr);
  EXPECT_TRUE(viaEnviro.ClientPathList().IsEmpty());
  Error e;
  // Set stores the value through the enviro file, which SetUp pointed into scratch.
  enviro.Set("Q9CLIENTPATH", "/ws/enviro", &e);
  ASSERT_FALSE(e.Failed());
  EXPECT_EQ(std::string("/ws/enviro"), viaEnviro.ClientPathList().Text());
}

// The configuration files' name follows every change of the setting,
// though it is looked up once while nothing changes.
TEST_F(ClientSettingsTest, ConfigNameSettingSeesEveryChange) {
  Environment env;
  ClientSettings settings(&env, nullptr);
  EXPECT_TRUE(settings.ConfigNameSetting().IsEmpty());
  Error e;
  env.Set("Q9CONFIG", ".enviro", &e);
  ASSERT_FALSE(e.Failed());
  EXPECT_EQ(std::string(".enviro"), settings.ConfigNameSetting().Text());
  EXPECT_EQ(std::string(".enviro"), settings.ConfigNameSetting().Text());
  env.SetInProcess("Q9CONFIG", ".program");
  EXPECT_EQ(std::string(".program"), settings.ConfigNameSetting().Text());
  // Setting an empty value in-process removes the variable, so Get returns null.
  env.SetInProcess("Q9CONFIG", "");
  EXPECT_EQ(nullptr, env.Get("Q9CONFIG"));
  EXPECT_TRUE(settings.ConfigNameSetting().IsEmpty());

  // Set in the process environment, and read by a freshly built Environment.
  setenv("Q9CONFIG", ".process", 1);
  Environment fresh;
  ClientSettings fromProcess(&fresh, nullptr);
  EXPECT_EQ(std::string(".process"), fromProcess.ConfigNameSetting().Text());
}

// Ticket file lines are "address=user:value".
TEST_F(ClientSettingsTest, PasswordFromTicketsThenQ9Passwd) {
  // Two ticket lines for the same user, keyed by address.
  WriteFile(Scratch() + "/.q9tickets",
            "alpha:1666=ann:TICKETPORT\nbeta:1666=ann:TICKETSERVER\n");
  setenv("Q9PASSWD", "secret", 1);
  FakeLink link;
  Environment env;
  ClientSettings settings(&env, &link);
  settings.SetUserName(StrPtr("ann"));
  settings.SetServerPort(StrPtr("alpha:1666"));
  // With a ticket server address set, its line wins over the port's, and TicketKey names it.
  // Q9PASSWD then becomes the second password.
  settings.SetTicketServerAddress(StrPtr("beta:1666"));

  EXPECT_EQ(std::string("TICKETSERVER"), settings.UserPassword().Text());
  EXPECT_EQ(std::string("beta:1666"), settings.TicketKey().Text());
  EXPECT_EQ(std::string("secret"), settings.SecondPassword().Text());

  // Without the server's own address the configured one is used.
  Environment env2;
  ClientSettings configured(&env2, &link);
  configured.SetUserName(StrPtr("ANN"));
  configured.SetServerPort(StrPtr("alpha:1666"));
  // noCase lets "ANN" match the ticket's "ann". skipPassword empties the second password, though
  // the ticket still answers.
  link.noCase = true;  // the candidate user is lower-cased
  link.skipPassword = true;
  EXPECT_EQ(std::string("TICKETPORT"), configured.UserPassword().Text());
  EXPECT_TRUE(configured.SecondPassword().IsEmpty());
}

TEST_F(ClientSettingsTest, Q9PasswdAloneAndSkipped) {
  setenv("Q9PASSWD", "secret", 1);
  FakeLink link;
  Environment env;
  ClientSettings settings(&env, &link);
  // SetUp removed the ticket file, so Q9PASSWD alone answers.
  EXPECT_EQ(std::string("secret"), settings.UserPassword().Text());

  link.skipPassword = true;
  Environment env2;
  ClientSettings skipped(&env2, &link);
  EXPECT_TRUE(skipped.UserPassword().IsEmpty());
}

TEST_F(ClientSettingsTest, StoreWritesTheEnviroFileButNeverThePassword) {
  FakeLink link;
  Environment env;
  ClientSettings settings(&env, &link);
  Error e;
  settings.StoreClientName(StrPtr("ws1"), &e);
  // The password is expected to answer in memory while never reaching the enviro file, which is
  // checked below.
  settings.StoreUserPassword(StrPtr("hunter2"), &e);
  settings.StoreUserName(StrPtr("bob"), &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(std::string("ws1"), settings.ClientName().Text());
  EXPECT_EQ(std::string("hunter2"), settings.UserPassword().Text());
  EXPECT_EQ(2, link.cleared);

  std::string enviro = ReadFile(Scratch() + "/.q9enviro");
  EXPECT_NE(std::string::npos, enviro.find("Q9CLIENT=ws1"));
  EXPECT_NE(std::string::npos, enviro.find("Q9USER=bob"));
  EXPECT_EQ(std::string::npos, enviro.find("hunter2"));

  // The version reaches the link through SetVariable under the name "version".
  settings.SetProgramVersion(StrPtr("2.0"));
  EXPECT_EQ("2.0", link.variables["version"]);
}

TEST_F(ClientSettingsTest, SetWorkingDirRereadsConfigFilesFromThere) {
  std::string sub = Scratch() + "/sub";
  mkdir(sub.c_str(), 0755);
  WriteFile(sub + "/.q9config", "Q9PORT=subport:1666\n");
  setenv("Q9CONFIG", ".q9config", 1);
  Environment env;
  ClientSettings settings(&env, nullptr);
  // Before any set, the working directory is either the default or non-empty.
  EXPECT_TRUE(settings.WorkingDirIsDefault() ||
              !settings.WorkingDir().IsEmpty());
  settings.SetWorkingDir(StrPtr(sub.c_str()));
  EXPECT_FALSE(settings.WorkingDirIsDefault());
  EXPECT_EQ(sub, settings.WorkingDir().Text());
  // The port comes from the configuration file in sub, read because of SetWorkingDir.
  EXPECT_EQ(std::string("subport:1666"), settings.ServerPort().Text());
  // Cleans up so later tests in the same scratch directory start empty.
  std::remove((sub + "/.q9config").c_str());
  rmdir(sub.c_str());
}

// Of the two directory setters only SetWorkingDir reads the configuration
// files of the new directory.
TEST_F(ClientSettingsTest, SetWorkingDirOnlyLeavesConfigFilesAlone) {
  std::string sub = Scratch() + "/only";
  mkdir(sub.c_str(), 0755);
  WriteFile(sub + "/.q9config", "Q9PORT=subport:1666\n");
  setenv("Q9CONFIG", ".q9config", 1);
  struct Case {
    // Member pointer to the setter under test, each tried on a fresh Environment and ClientApi.
    void (ClientApi::*set)(const char*);
    bool readsConfig;
  } cases[] = {
      {&ClientApi::SetWorkingDir, true},
      {&ClientApi::SetWorkingDirOnly, false},
  };
  for (const Case& c : cases) {
    Environment env;
    ClientApi api(&env);
    (api.*c.set)(sub.c_str());
    EXPECT_EQ(sub, api.WorkingDir().Text());
    EXPECT_EQ(c.readsConfig,
              std::string("subport:1666") == api.ServerPort().Text());
    // When no configuration file is read, ConfigFileName is expected to report "noconfig".
    EXPECT_EQ(c.readsConfig ? sub + "/.q9config" : "noconfig",
              api.ConfigFileName().Text());
  }
  std::remove((sub + "/.q9config").c_str());
  rmdir(sub.c_str());
}

// The rules the client consults are the ones the api hands out: the
// ignore file read for a query is in their cache.
TEST_F(ClientSettingsTest, IgnoreRuleSetIsTheClientsOwn) {
  std::string dir = Scratch() + "/ignoring";
  mkdir(dir.c_str(), 0755);
  WriteFile(dir + "/.q9ignore", "*.o\n");
  Client client(nullptr);
  ClientApi api(&client);
  api.SetIgnoreFileList(".q9ignore");
  IgnoreRules* rules = api.IgnoreRuleSet();
  ASSERT_NE(nullptr, rules);
  // Before any query, the ignore file in dir is not yet cached.
  EXPECT_EQ(nullptr, rules->FindFile(StrPtr((dir + "/.q9ignore").c_str())));
  // The query reads dir's .q9ignore, whose "*.o" rule matches a.o but not a.c.
  EXPECT_TRUE(client.IsIgnored(StrPtr((dir + "/a.o").c_str())));
  EXPECT_FALSE(client.IsIgnored(StrPtr((dir + "/a.c").c_str())));
  // Still the same rule set, and it now holds the file read for the query.
  EXPECT_EQ(rules, api.IgnoreRuleSet());
  EXPECT_NE(nullptr, rules->FindFile(StrPtr((dir + "/.q9ignore").c_str())));
  std::remove((dir + "/.q9ignore").c_str());
  rmdir(dir.c_str());
}

}  // namespace
