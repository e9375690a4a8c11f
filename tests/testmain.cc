// The main of every test binary: gives the run a fresh, absolute scratch
// directory and points the per-user settings files at it, so a test binary
// passes when started directly from any directory and never reads or writes
// the real home.
//
// A child process that a test starts from the same binary inherits the
// directory (through Q9_TEST_RUN_DIR) instead of making its own, so parent
// and child see the same settings files.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char kRunDirVariable[] = "Q9_TEST_RUN_DIR";

// Where fresh run directories go: ctest's per-binary scratch folder when
// given, else the system's temporary folder.
std::string ScratchParent() {
  for (const char* name : {"Q9_SCRATCH", "TMPDIR"}) {
    const char* value = getenv(name);
    if (value && value[0] == '/') return value;
  }
  return "/tmp";
}

// Settings that a developer's shell may carry: none of them may leak into
// a test (Q9_ names are the tests' own and stay).
void UnsetUserSettings() {
  std::vector<std::string> names;
  for (char** entry = environ; *entry; ++entry) {
    const char* text = *entry;
    if (strncmp(text, "Q9", 2) == 0 && text[2] >= 'A' && text[2] <= 'Z') {
      const char* equals = strchr(text, '=');
      if (equals) names.emplace_back(text, equals - text);
    }
  }
  for (const std::string& name : names) unsetenv(name.c_str());
}

void PointSettingsAt(const std::string& dir) {
  setenv("HOME", dir.c_str(), 1);
  setenv("Q9ENVIRO", (dir + "/.q9enviro").c_str(), 1);
  setenv("Q9TICKETS", (dir + "/.q9tickets").c_str(), 1);
  setenv("Q9TRUST", (dir + "/.q9trust").c_str(), 1);
  setenv("TEMP", dir.c_str(), 1);
  setenv("TMP", dir.c_str(), 1);
  setenv("Q9_SCRATCH", dir.c_str(), 1);
  setenv(kRunDirVariable, dir.c_str(), 1);
}

// Enters the directory as a shell's cd does: PWD follows, since the
// library takes the current directory from it.
void EnterDirectory(const char* dir) {
  if (chdir(dir) != 0) perror(dir);
  setenv("PWD", dir, 1);
}

// Makes (or, in a child, takes over) the run directory and enters it.
// Returns the directory this process made, empty in a child.
std::string EnterRunDir() {
  const char* inherited = getenv(kRunDirVariable);
  if (inherited && std::filesystem::is_directory(inherited)) {
    EnterDirectory(inherited);
    return std::string();
  }
  std::string pattern = ScratchParent() + "/q9test.XXXXXX";
  if (!mkdtemp(&pattern[0])) {
    perror(pattern.c_str());
    exit(2);
  }
  // Tests that drop privileges in a child must still reach their files.
  chmod(pattern.c_str(), 0755);
  UnsetUserSettings();
  PointSettingsAt(pattern);
  EnterDirectory(pattern.c_str());
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  std::string made = EnterRunDir();
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  // A failed run keeps its files for a look; a passed one leaves nothing.
  if (status == 0 && !made.empty()) {
    std::error_code ignored;
    if (chdir("/") == 0) std::filesystem::remove_all(made, ignored);
  }
  return status;
}
