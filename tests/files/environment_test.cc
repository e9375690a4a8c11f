/*
 * Tests how Environment resolves a name across values set in the program, the process environment,
 * configuration files found up the directory tree and the enviro file, how it shows each value
 * with its source, and how Set rewrites the enviro file. EnvironmentTest points Q9ENVIRO at a file
 * in the test directory and HOME at the directory, and clears the Q9 names and PWD, so outside
 * settings never reach a test. Tunables and the case mode are process-wide, so they are reset
 * after each test. CapturedDebug installs a debug configuration so that warnings printed while
 * files are read can be checked.
 */
#include "files/environment.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "charset/charsetapi.h"
#include "support/configurables.h"
#include "support/error.h"
#include "support/msgsupp.h"
#include "support/strarray.h"
#include "tests/files/filetestutil.h"
#include "tests/support/scopedenv.h"

using namespace q9;

namespace {

// Collects the debug lines printed while it is installed.
class CapturedDebug {
 public:
  // Registering Take with this object as its context and making config current routes each debug
  // line into text until destruction, so the object must outlive the reads it captures.
  CapturedDebug() {
    config.SetCallback(&CapturedDebug::Take, this);
    Q9DebugConfig::SetCurrent(&config);
  }
  // Clearing the current configuration keeps later debug lines from reaching a destroyed object.
  ~CapturedDebug() { Q9DebugConfig::SetCurrent(nullptr); }
  std::string text;

 private:
  // Gets the object back from the pointer given to SetCallback and appends the line unchanged.
  static void Take(void* self, StrBuf* line) {
    static_cast<CapturedDebug*>(self)->text += line->Text();
  }
  Q9DebugConfig config;
};

class EnvironmentTest : public FileTest {
 protected:
  // The enviro file is named but not created, so a test has one only if it writes it; names set to
  // null are removed for the test.
  void SetUp() override {
    FileTest::SetUp();
    enviro = Path("enviro");
    env.Set("Q9ENVIRO", enviro.c_str());
    env.Set("HOME", dir.c_str());
    for (const char* name : {"Q9CONFIG", "Q9PORT", "Q9USER", "Q9CLIENT",
                             "Q9HOST", "Q9LANGUAGE", "Q9DIFF", "Q9ROOT", "PWD"})
      env.Set(name, nullptr);
  }
  // Without these resets, a tunable read from a file or case-insensitive matching would carry into
  // the next test.
  void TearDown() override {
    Configurables::ResetAll();
    StrPtr::CaseMode = 0;
  }

  // Flag 0 adds the source in parentheses; PrecedenceOfSources shows that flag 1 gives only
  // name=value.
  static std::string Formatted(Environment& e, const char* name) {
    StrBuf out;
    e.FormatVar(name, out, 0);
    return out.Text();
  }
  // A name starting with '.' counts only when its second character sorts after '.', so ".cfg"
  // counts while "." (second character NUL) and ".." do not.
  int EntryCount() const {
    int n = 0;
    DIR* d = opendir(dir.c_str());
    while (struct dirent* entry = readdir(d))
      if (entry->d_name[0] != '.' || entry->d_name[1] > '.') ++n;
    closedir(d);
    return n;
  }
  // Every line of text from the first occurrence of word on.
  static std::string LinesWith(const std::string& text, const char* word) {
    // Each occurrence adds the text from the word through the end of its line. The search resumes
    // at that newline, so a line is never taken twice. A match on a last line without a newline
    // takes the rest of the text, because npos plus one wraps to zero.
    std::string lines;
    for (size_t at = 0; (at = text.find(word, at)) != std::string::npos;) {
      size_t end = text.find('\n', at);
      lines += text.substr(at, end + 1 - at);
      at = end;
    }
    return lines;
  }
  // A null result becomes "(null)" because a std::string cannot be built from a null pointer, and
  // the readable word also shows in failure messages.
  static std::string ValueOf(Environment& e, const char* name) {
    const char* v = e.Get(name);
    return v ? v : "(null)";
  }

  ScopedEnv env;
  std::string enviro;
};

// The character sets read LANG through the caller's Environment, which
// wins over the process environment.
TEST_F(EnvironmentTest, AnswersTheCharacterSetLayer) {
  // The process LANG and the Environment's own LANG differ. Both calls must give 2, the result
  // expected when the Environment's value is used.
  env.Set("LANG", "ja_JP.EUC-JP");
  Environment e;
  e.SetInProcess("LANG", "en_US.ISO8859-1");
  EXPECT_EQ(2, CharSetApi::FromLocale(&e));
  EXPECT_EQ(2, CharSetApi::FromName("auto", &e));
}

// Configuration files in the working directory and its parent, the
// process environment and the enviro file, each against the others.
TEST_F(EnvironmentTest, PrecedenceOfSources) {
  ASSERT_EQ(0, mkdir(Path("p").c_str(), 0777));
  ASSERT_EQ(0, mkdir(Path("p/c").c_str(), 0777));
  std::string nearFile = Path("p/c/.cfg"), farFile = Path("p/.cfg");
  // Q9ROOT in the far file uses $configdir, which expands to that file's directory; the check
  // after the table expects p/r.
  Put(nearFile, "Q9CLIENT=near\nQ9PORT=near:1\n");
  Put(farFile, "Q9CLIENT=far\nQ9HOST=far\nQ9PORT=far:2\nQ9ROOT=$configdir/r\n");
  Put(enviro,
      "Q9CLIENT=enviro\nQ9USER=enviro\nQ9LANGUAGE=first\nQ9LANGUAGE=second\n");
  // A relative name, so the file is looked for at p/c and at each level above it.
  env.Set("Q9CONFIG", ".cfg");
  env.Set("Q9CLIENT", "process");
  env.Set("Q9USER", "process");

  Environment e;
  // The program's value is set before the files are read and still wins over both files' Q9PORT.
  e.SetInProcess("Q9PORT", "program");
  e.ReadConfigFiles(StrPtr(Path("p/c").c_str()));

  struct Case {
    const char* name;
    const char* value;
    EnvVarSource source;
    std::string shown;
  } cases[] = {
      {"Q9CLIENT", "near", EnvFromConfig,
       "Q9CLIENT=near (config '" + nearFile + "')"},
      {"Q9HOST", "far", EnvFromConfig, "Q9HOST=far (config '" + farFile + "')"},
      {"Q9USER", "process", EnvFromProcess, "Q9USER=process"},
      {"Q9LANGUAGE", "first", EnvFromEnviro, "Q9LANGUAGE=first (enviro)"},
      {"Q9PORT", "program", EnvFromProgram, ""},
      {"Q9DIFF", nullptr, EnvFromNowhere, ""},
  };
  // Q9CLIENT is in every source and the near file wins. Q9HOST is only in the far file. The
  // process beats the enviro file for Q9USER. Of the two Q9LANGUAGE lines, the first wins. Values
  // set in the program and missing names are shown as empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* value = e.Get(c.name);
    EXPECT_STREQ(c.value, value);
    EXPECT_EQ(c.source, e.GetSource(c.name));
    EXPECT_EQ(c.shown, Formatted(e, c.name));
  }
  EXPECT_EQ(Path("p") + "/r", ValueOf(e, "Q9ROOT"));

  // Both files are listed nearest first, while ConfigFileName names the farther one.
  const StrArray* found = e.ConfigFileList();
  ASSERT_EQ(2, found->Count());
  EXPECT_EQ(nearFile, found->Get(0)->Text());
  EXPECT_EQ(farFile, found->Get(1)->Text());
  EXPECT_EQ(farFile, e.ConfigFileName().Text());
  // With flag 0, Q9CONFIG lists every file it matched; with flag 1 it shows only the bare setting.
  EXPECT_EQ("Q9CONFIG=.cfg (config '" + nearFile + "', '" + farFile + "' )",
            Formatted(e, "Q9CONFIG"));
  StrBuf valueOnly;
  e.FormatVar("Q9CONFIG", valueOnly, 1);
  EXPECT_STREQ("Q9CONFIG=.cfg", valueOnly.Text());

  // Reading again starts over: a changed near file is seen, and values of
  // the enviro file come back where no configuration file has them.
  Put(nearFile, "Q9HOST=near\n");
  e.ReadConfigFiles(StrPtr(Path("p/c").c_str()));
  EXPECT_EQ("near", ValueOf(e, "Q9HOST"));
  EXPECT_EQ("far", ValueOf(e, "Q9CLIENT"));
  // Unlike the file values, a value set in the program survives the rereading.
  EXPECT_EQ("program", ValueOf(e, "Q9PORT"));
}

// The places the configuration files are looked for, nearest first: the
// name at every level up from the working directory, an absolute name once.
TEST(ConfigFileCandidatesTest, EveryLevelUpOrTheOnePath) {
  struct Case {
    const char* cwd;
    const char* name;
    std::vector<std::string> candidates;
  } cases[] = {
      {"/a/b", ".q9config", {"/a/b/.q9config", "/a/.q9config", "/.q9config"}},
      {"/a", "cfg/q9.cfg", {"/a/cfg/q9.cfg", "/cfg/q9.cfg"}},
      {"/a/b", "/etc/q9.cfg", {"/etc/q9.cfg"}},
      {"/a/b", "", {}},
  };
  // For example, cwd /a/b with ".q9config" gives three candidates ending at the root; an empty
  // name gives none.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cwd) + " " + c.name);
    std::vector<std::string> found;
    for (const StrBuf& path :
         Environment::ConfigFileCandidates(StrPtr(c.cwd), StrPtr(c.name)))
      found.push_back(path.Text());
    EXPECT_EQ(c.candidates, found);
  }
}

TEST_F(EnvironmentTest, NoConfigFileFound) {
  env.Set("Q9CONFIG", "absent.cfg");
  Environment e;
  e.ReadConfigFiles(StrPtr(dir.c_str()));
  // With no file found, the list is empty and the source is shown as 'noconfig'.
  EXPECT_EQ(0, e.ConfigFileList()->Count());
  EXPECT_EQ("Q9CONFIG=absent.cfg (config 'noconfig')",
            Formatted(e, "Q9CONFIG"));
  // Without Q9CONFIG nothing is searched at all.
  env.Set("Q9CONFIG", nullptr);
  Environment plain;
  plain.ReadConfigFiles(StrPtr(dir.c_str()));
  EXPECT_EQ("noconfig", std::string(plain.ConfigFileName().Text()));
}

// HomeDirectory drops the trailing slash, and $home expands to that shortened value. Expanded text
// is not scanned again, so the "$home" inside HOME stays literal, and both occurrences in Q9CLIENT
// are replaced once each.
TEST_F(EnvironmentTest, HomeExpansion) {
  env.Set("HOME", "/u/$home/");
  env.Set("Q9ROOT", "$home/ws");
  Put(enviro, "Q9CLIENT=$home-$home\n");
  Environment e;
  StrBuf home;
  EXPECT_TRUE(e.HomeDirectory(home));
  EXPECT_STREQ("/u/$home", home.Text());
  EXPECT_EQ("/u/$home/", ValueOf(e, "HOME"));
  EXPECT_EQ("/u/$home/ws", ValueOf(e, "Q9ROOT"));
  EXPECT_EQ("/u/$home-/u/$home", ValueOf(e, "Q9CLIENT"));

  // An empty HOME counts as no home directory.
  env.Set("HOME", "");
  Environment noHome;
  EXPECT_FALSE(noHome.HomeDirectory(home));
}

TEST_F(EnvironmentTest, SettingsLinesReachTunablesAndCheckNames) {
  std::string cfg = Path(".cfg");
  // The file has a tunable, a comment, a charset name, a line without '=', an unknown name with
  // trailing spaces, a value containing '=', and an empty value.
  Put(cfg,
      "net.maxwait=7\n"
      "#Commented=1\n"
      "Q9_EXAMPLE_CHARSET=utf8\n"
      "no equals sign\n"
      "Bogus=1   \n"
      "Q9CLIENT=a=b\n"
      "Q9USER=\n");
  env.Set("Q9CONFIG", ".cfg");
  {
    CapturedDebug debug;
    Environment e;
    // Reading with flag 1 checks names. Lines starting with '#' are skipped, and the line without
    // '=' is not reported under "Unrecognized".
    e.ReadConfigFilesFrom(StrPtr(dir.c_str()), 1);
    EXPECT_EQ(7, Configurables::Get("net.maxwait"));
    const std::string warning =
        " Comment lines should contain '#' in column 1.\n";
    // A tunable's name is recognised; only the stray name is reported.
    EXPECT_EQ("Unrecognized variable name Bogus." + warning,
              LinesWith(debug.text, "Unrecognized"));
    EXPECT_EQ("a=b", ValueOf(e, "Q9CLIENT"));
    // An empty value still counts as set by the file, yet Get returns null; "Bogus" keeps its
    // value with the trailing spaces trimmed.
    EXPECT_EQ(EnvFromConfig, e.GetSource("Q9USER"));
    EXPECT_EQ(nullptr, e.Get("Q9USER"));
    EXPECT_EQ("1", ValueOf(e, "Bogus"));
  }
  // Tunables are reset first, so the 7 seen after this read proves the plain read applies them
  // too, yet it reports no unknown name.
  Configurables::ResetAll();
  CapturedDebug quiet;
  Environment e;
  e.ReadConfigFiles(StrPtr(dir.c_str()));
  EXPECT_EQ(7, Configurables::Get("net.maxwait"));
  EXPECT_EQ("", LinesWith(quiet.text, "Unrecognized"));
}

// Each case starts from a file (or none), sets one name and compares the
// whole file afterwards.
TEST_F(EnvironmentTest, EnviroFileWritesAreByteExact) {
  const char* kNoFile = nullptr;
  struct Case {
    const char* before;
    const char* name;
    const char* value;
    const char* after;  // null: no file
    bool reported;      // "Can't set registry on UNIX."
  } cases[] = {
      {kNoFile, "Q9CLIENT", "ws", "Q9CLIENT=ws\n", false},
      {kNoFile, "Q9CLIENT", "", kNoFile, true},
      {kNoFile, "Q9CLIENT", nullptr, kNoFile, true},
      {"# note\nQ9PORT=1666\nno equals\nQ9CLIENT=old  \n", "Q9CLIENT", "new",
       "# note\nQ9PORT=1666\nno equals\nQ9CLIENT=new\n", false},
      {"Q9CLIENT=a\nQ9CLIENT=b\n", "Q9CLIENT", "c", "Q9CLIENT=c\nQ9CLIENT=b\n",
       false},
      {"#Q9CLIENT=x\nQ9PORT=1   \n", "Q9CLIENT", "y",
       "#Q9CLIENT=x\nQ9PORT=1\nQ9CLIENT=y\n", false},
      {"Q9PORT=1\nQ9CLIENT=a\nQ9USER=u\n", "Q9CLIENT", "",
       "Q9PORT=1\nQ9USER=u\n", false},
      {"Q9PORT=1\n", "Q9CLIENT", "", "Q9PORT=1\n", true},
      {"Q9PORT=1\r\nQ9USER=u\r\n", "Q9USER", "v", "Q9PORT=1\nQ9USER=v\n",
       false},
      {"Q9PORT=1", "Q9USER", "v", "Q9PORT=1\nQ9USER=v\n", false},
      {"", "Q9USER", "v", "Q9USER=v\n", false},
      // A value or name that would become a line of its own is refused.
      {"Q9PORT=1\n", "Q9CLIENT", "x\nQ9PORT=evil", "Q9PORT=1\n", true},
      {"Q9PORT=1\n", "Q9CLIENT\nQ9PORT", "evil", "Q9PORT=1\n", true},
      {"Q9PORT=1\n", "Q9PORT=2\nX", "y", "Q9PORT=1\n", true},
      // Passwords never reach the file, whatever the case of the name.
      {"Q9PORT=1\n", "Q9PASSWD", "secret", "Q9PORT=1\n", false},
      {kNoFile, "q9passwd", "secret", kNoFile, false},
  };
  // The cases cover several rules. Only the first of duplicate lines is replaced, and a commented
  // line is left while the new one is appended. Trailing spaces, CRLF endings and a missing final
  // newline are normalised. An empty value deletes the line, or is reported when there is none. No
  // file is created for an empty value. Newlines in a name or value are refused. Passwords are
  // dropped silently.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before ? c.before : "(none)") + " / " + c.name +
                 "=" + (c.value ? c.value : "(null)"));
    // Each case starts from a known file, or from none.
    unlink(enviro.c_str());
    if (c.before) Put(enviro, c.before);
    Environment e;
    Error err;
    e.Set(c.name, c.value, &err);
    EXPECT_EQ(c.reported, err.HasId(MsgSupp::NoRegistry));
    EXPECT_EQ(c.after != nullptr, Exists(enviro));
    if (c.after) {
      EXPECT_EQ(c.after, Get(enviro));
    }
    // The directory should hold only the enviro file, so any extra entry is a file the write left
    // behind.
    EXPECT_EQ(c.after ? 1 : 0, EntryCount()) << "temporary file left";
  }
}

TEST_F(EnvironmentTest, WrittenValueIsSeenAtOnce) {
  Put(enviro, "Q9CLIENT=old\n");
  Environment e;
  EXPECT_EQ("old", ValueOf(e, "Q9CLIENT"));
  Error err;
  e.Set("Q9CLIENT", "new", &err);
  EXPECT_FALSE(err.Failed());
  EXPECT_EQ("new", ValueOf(e, "Q9CLIENT"));
  // Set updates the values already read, so the new value is seen without a reload, and its source
  // remains the enviro file.
  EXPECT_EQ(EnvFromEnviro, e.GetSource("Q9CLIENT"));
  e.Set("Q9HOST", "h", &err);
  EXPECT_EQ("h", ValueOf(e, "Q9HOST"));
  // A newly created enviro file gets 0666 less the umask.
  EXPECT_EQ(ModeOf(enviro), 0666 & ~mask);

  // A process variable of the same name keeps hiding the file's value.
  env.Set("Q9USER", "process");
  // The file is written, yet the process value still wins; Set reports both messages, in this
  // order.
  e.Set("Q9USER", "file", &err);
  EXPECT_TRUE(err.HasId(MsgSupp::HidesRegistry));
  EXPECT_TRUE(err.HasId(MsgSupp::NoRegistry));
  EXPECT_EQ(
      "Can't set registry on UNIX.\n"
      "Warning: environment variable hides registry definition of "
      "Q9USER.",
      ::Formatted(err));
  EXPECT_EQ("process", ValueOf(e, "Q9USER"));
  EXPECT_EQ("Q9CLIENT=new\nQ9HOST=h\nQ9USER=file\n", Get(enviro));
}

TEST_F(EnvironmentTest, NoEnviroPathMeansNothingReadOrWritten) {
  env.Set("Q9ENVIRO", nullptr);
  env.Set("HOME", nullptr);
  Environment e;
  // Without Q9ENVIRO and HOME there is no enviro path, so Set only reports; once HOME is set, the
  // path defaults to .q9enviro under it.
  EXPECT_EQ(nullptr, e.EnviroPath());
  Error err;
  e.Set("Q9CLIENT", "x", &err);
  EXPECT_TRUE(err.HasId(MsgSupp::NoRegistry));
  EXPECT_EQ(nullptr, e.Get("Q9CLIENT"));

  env.Set("HOME", dir.c_str());
  Environment byHome;
  EXPECT_EQ(dir + "/.q9enviro", byHome.EnviroPath()->Text());
}

TEST_F(EnvironmentTest, DisabledEnviroFile) {
  Put(enviro, "Q9CLIENT=file\n");
  // Disabling is process-wide, so it is turned back on right after Set, before any check can fail
  // and leave it on for later tests.
  Environment::DisableEnviroFile(1);
  Environment e;
  EXPECT_EQ(nullptr, e.Get("Q9CLIENT"));
  Error err;
  e.Set("Q9HOST", "h", &err);
  Environment::DisableEnviroFile(0);
  EXPECT_TRUE(err.HasId(MsgSupp::NoRegistry));
  EXPECT_EQ("Q9CLIENT=file\n", Get(enviro));
}

TEST_F(EnvironmentTest, OtherEnviroFileAndReloads) {
  Put(enviro, "Q9CLIENT=first\n");
  std::string other = Path("other");
  Put(other, "Q9CLIENT=second\n");
  Environment e;
  e.SetInProcess("Q9HOST", "kept");
  EXPECT_EQ("first", ValueOf(e, "Q9CLIENT"));
  // Switching the path reloads the enviro values and keeps those set in the process; null returns
  // to the Q9ENVIRO file.
  e.UseEnviroPath(other.c_str());
  EXPECT_EQ("second", ValueOf(e, "Q9CLIENT"));
  EXPECT_EQ("kept", ValueOf(e, "Q9HOST"));
  e.UseEnviroPath(nullptr);
  EXPECT_EQ("first", ValueOf(e, "Q9CLIENT"));

  Put(enviro, "Q9CLIENT=changed\n");
  // Values are cached, so an edit to the file is seen only after ClearVars.
  EXPECT_EQ("first", ValueOf(e, "Q9CLIENT"));
  e.ClearVars();
  EXPECT_EQ("changed", ValueOf(e, "Q9CLIENT"));

  Environment copy;
  // The copy keeps both the value and its source.
  copy.CopyFrom(e);
  EXPECT_EQ("changed", ValueOf(copy, "Q9CLIENT"));
  EXPECT_EQ(EnvFromEnviro, copy.GetSource("Q9CLIENT"));
}

TEST_F(EnvironmentTest, KnownNames) {
  // Indices 0 through 53 are known, which makes 54 names in all; index 19 is Q9ENVIRO, whose value
  // is the enviro path.
  EXPECT_TRUE(Environment::KnownIndex(0));
  EXPECT_TRUE(Environment::KnownIndex(53));
  EXPECT_FALSE(Environment::KnownIndex(54));
  EXPECT_FALSE(Environment::KnownIndex(-1));
  Environment e;
  StrBuf name;
  e.GetNameAt(0, name);
  EXPECT_STREQ("Q9ALIASES", name.Text());
  e.GetNameAt(19, name);
  EXPECT_STREQ("Q9ENVIRO", name.Text());
  e.GetNameAt(53, name);
  EXPECT_STREQ("Q9ZEROSYNC", name.Text());
  StrBuf value;
  e.GetValueAt(19, value);
  EXPECT_EQ(enviro, value.Text());
  StrBuf shown;
  e.FormatVarAt(19, shown);
  EXPECT_EQ("Q9ENVIRO=" + enviro, shown.Text());

  // Besides exact names, a Q9_..._CHARSET name built around a server address is known. Matching is
  // case-sensitive until CaseMode is 1, which TearDown resets.
  for (const char* known : {"Q9PORT", "Q9_HOST:1666_CHARSET", "Q9WEBVIEWER"})
    EXPECT_TRUE(Environment::KnownVariable(known)) << known;
  for (const char* unknown : {"q9port", "Q9_HOST", "Q9PORTS", "net.maxwait"})
    EXPECT_FALSE(Environment::KnownVariable(unknown)) << unknown;
  StrPtr::CaseMode = 1;
  EXPECT_TRUE(Environment::KnownVariable("q9port"));
}

}  // namespace
