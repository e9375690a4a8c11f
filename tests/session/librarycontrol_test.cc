#include "session/librarycontrol.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "files/environment.h"
#include "files/erroroutput.h"
#include "files/filesys.h"
#include "support/error.h"
#include "support/globals.h"
#include "support/interrupthandler.h"
#include "tests/support/errortesting.h"

using namespace q9;

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// In a child: opens a delete-on-close file, then takes a SIGINT.  The
// interrupt clean-up removes the file only when it was registered.
void InterruptWithOpenFile(const std::string& path, bool cleanup) {
  if (cleanup) {
    LibraryControl::FileCleanupOn();
  } else {
    LibraryControl::FileCleanupOff();
  }
  std::unique_ptr<FileSys> f(FileSys::Make(KindBinary));
  f->SetPath(StrPtr(path.c_str()));
  f->MarkDeleteOnClose();
  Error e;
  f->Open(AccessWrite, &e);
  f->Write("x", 1, &e);
  if (e.Failed() || !Exists(path)) _exit(1);
  raise(SIGINT);
  _exit(2);  // not reached: the handler ends the process with 255
}

TEST(LibraryControlTest, FileCleanupSwitchDecidesRegistration) {
  const char* scratch = std::getenv("Q9_SCRATCH");
  std::string dir = scratch ? scratch : ".";
  for (bool cleanup : {true, false}) {
    std::string path = dir + (cleanup ? "/kept-no" : "/kept-yes");
    EXPECT_EXIT(InterruptWithOpenFile(path, cleanup),
                ::testing::ExitedWithCode(255), "");
    EXPECT_EQ(!cleanup, Exists(path)) << path;
  }
}

// In a child: start up (after an OpenSSL allocation when `late`) and
// exit 0 when the outcome is the expected one.
void StartCryptoIn(bool late) {
  if (late) OPENSSL_free(OPENSSL_malloc(16));
  Error e;
  LibraryControl::Startup(LibraryControl::Crypto, &e);
  std::string refused =
      "Programming error:  CRYPTO_set_mem_functions(): Could not set "
      "OpenSSL allocation functions.";
  bool ok = late ? Formatted(e) == refused : !e.Failed();
  LibraryControl::Teardown(LibraryControl::Crypto, &e);
  _exit(ok ? 0 : 1);
}

TEST(LibraryControlTest, CryptoAllocatorsCanOnlyBeSetFirst) {
  // OpenSSL takes the shims only before it has allocated by itself.
  EXPECT_EXIT(StartCryptoIn(false), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(StartCryptoIn(true), ::testing::ExitedWithCode(0), "");
}

TEST(LibraryControlTest, CoreStartupAndTeardown) {
  Error e;
  LibraryControl::Startup(LibraryControl::CoreParts, &e);
  LibraryControl::ThreadStartup(LibraryControl::CoreParts, &e);
  LibraryControl::ThreadTeardown(LibraryControl::Crypto, &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(0, GlobalInterruptHandler.IsSuspended());
  LibraryControl::Teardown(LibraryControl::CoreParts, &e);
  EXPECT_EQ(1, GlobalInterruptHandler.IsSuspended());
  GlobalInterruptHandler.Resume();

  EXPECT_EQ(1, LibraryControl::ZlibAccelerated());
  LibraryControl::ZlibAccelerationOff();
  EXPECT_EQ(0, LibraryControl::ZlibAccelerated());
}

TEST(GlobalsTest, ProcessWideObjects) {
  EXPECT_FALSE(GlobalError.Failed());
  EXPECT_STREQ("Error", GlobalErrorOutput.GetTag());
  EXPECT_EQ(ErrorOutput::StdErr, GlobalErrorOutput.GetKind());
  EXPECT_EQ(9, DsStoreName.Length());
  EXPECT_TRUE(DsStoreName == ".DS_Store");
  GlobalEnvironment.SetInProcess("Q9TESTVALUE", "set");
  EXPECT_STREQ("set", GlobalEnvironment.Get("Q9TESTVALUE"));
}

}  // namespace
