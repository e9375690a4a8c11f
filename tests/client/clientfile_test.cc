// Type codes, digest names, and the making of file objects from a
// message's variables.
#include "client/clientfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "charset/charsetapi.h"
#include "client/client.h"
#include "support/error.h"
#include "support/msgclient.h"
#include "tests/support/errortesting.h"

using namespace q9;

namespace {

// Each row gives a type code, the kind DecodeTypeCode must return and the formatted failure text;
// a failing code still returns a kind, the one in its row, besides filling the Error.
TEST(DecodeTypeCode, CodesFlagsAndFailures) {
  struct Case {
    const char* code;  // null: no type variable
    FileKind kind;
    const char* failure;  // formatted message, "" for none
  };
  const Case cases[] = {
      {nullptr, 0x0001, ""},
      {"0", 0x0001, ""},
      {"1", 0x0002, ""},
      {"9", 0x1001, ""},
      {"K", 0x000f, ""},
      {"k", 0x000f, ""},
      {"Q", 0x010e, ""},
      {"Z", 0x0002, ""},
      {"#", 0x0002, ""},
      {"12", 0x2002, ""},
      {"11", 0x1002, ""},
      {"01", 0x1001, ""},
      {"04", 0x4001, ""},
      {"001", 0x0c01, ""},
      {"031", 0x3c01, ""},
      {"Z01", 0x0c02, ""},
      {"93", 0x1001, ""},
      {"B2", 0x1101, ""},
      {"15", 0x0002, "Bad line ending flag (5) in filetype code: 15"},
      {"102", 0x0002, "Bad uncompress flag (2) in filetype code: 102"},
      {"binary", 0x0002, "Bad filetype code: binary"},
      {"binary+x", 0x0002, "Bad filetype code: binary+x"},
      {"1204", 0x2002, "Bad filetype code: 1204"},
  };
  // A fresh Error for each row keeps one row's failure from showing up in the next row's Formatted
  // check.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code ? c.code : "(null)");
    Error e;
    // The null row calls DecodeTypeCode with no code at all and expects the same kind as "0"; the
    // unique_ptr frees each StrPtr made here.
    std::unique_ptr<StrPtr> code(c.code ? new StrPtr(c.code) : nullptr);
    EXPECT_EQ(c.kind, DecodeTypeCode(code.get(), &e));
    EXPECT_EQ(c.failure, Formatted(e));
  }
}

// Known digest names give codes 1 to 4, while an unknown name or a null pointer gives 0; whether
// "MD5" matches depends on the global StrPtr::CaseMode.
TEST(DigestTypeCode, NamesUnderTheCaseMode) {
  StrPtr md5("md5"), text("GitText"), binary("GitBinary"), sha("sha256"),
      other("sha1"), upper("MD5");
  EXPECT_EQ(1, DigestTypeCode(&md5));
  EXPECT_EQ(2, DigestTypeCode(&text));
  EXPECT_EQ(3, DigestTypeCode(&binary));
  EXPECT_EQ(4, DigestTypeCode(&sha));
  EXPECT_EQ(0, DigestTypeCode(&other));
  EXPECT_EQ(0, DigestTypeCode(nullptr));
  // CaseMode is a static shared by the whole process, so it is saved and put back to keep later
  // tests under their own mode.
  int saved = StrPtr::CaseMode;
  StrPtr::CaseMode = 0;  // case-sensitive
  EXPECT_EQ(0, DigestTypeCode(&upper));
  StrPtr::CaseMode = 1;  // folding
  EXPECT_EQ(1, DigestTypeCode(&upper));
  StrPtr::CaseMode = saved;
}

// A Client whose received message holds the given variables.
class ClientFileTest : public ::testing::Test {
 protected:
  // Without Q9_SCRATCH the current directory is used; mkdir errors, such as an existing directory
  // on a rerun, are ignored. Q9CLIENTPATH limits permitted paths to work, and TEMP points at
  // tmpdir, which the permitted-path test shows is accepted as well.
  void SetUp() override {
    scratch = std::getenv("Q9_SCRATCH") ? std::getenv("Q9_SCRATCH") : ".";
    work = scratch + "/work";
    mkdir(work.c_str(), 0700);
    mkdir((scratch + "/tmpdir").c_str(), 0700);
    setenv("Q9CLIENTPATH", work.c_str(), 1);
    setenv("TEMP", (scratch + "/tmpdir").c_str(), 1);
  }
  // The variables are unset so that tests outside this fixture don't inherit the path limit or the
  // temporary directory.
  void TearDown() override {
    unsetenv("Q9CLIENTPATH");
    unsetenv("TEMP");
  }

  // The variables are set and then sent to the client itself, so that they become the message it
  // received; SendToSelf's error is ignored, and the server protocol level, 60 unless given, is
  // set afterwards.
  std::unique_ptr<Client> ClientWith(
      std::initializer_list<std::pair<const char*, const char*>> vars,
      int serverLevel = 60) {
    auto client = std::make_unique<Client>();
    for (const auto& [name, value] : vars) client->SetValue(name, value);
    Error e;
    client->SendToSelf(&e);
    client->SetServerProtocol(serverLevel);
    return client;
  }

  std::string scratch, work;
};

TEST_F(ClientFileTest, KindPathAndUtf8Mark) {
  std::string path = work + "/f.txt";
  // The content set of a UTF-8 file made from the message; -1 when none.
  auto contentSet = [&](const char* bom) {
    auto client =
        bom ? ClientWith({{"path", path.c_str()},
                          {"type", "K"},
                          {"charset", "17"},
                          {"utf8bom", bom}})
            : ClientWith(
                  {{"path", path.c_str()}, {"type", "K"}, {"charset", "17"}});
    Error e;
    std::unique_ptr<FileSys> f(
        client->FileFromVars("path", Client::PathUse::Read, &e));
    // -1 marks "no file made", which the caller tells apart from any real content set.
    if (!f) return -1;
    EXPECT_EQ(path, f->Path().Text());
    EXPECT_EQ(0x000f, f->kind);
    return f->contentCharSet;
  };
  // The set chosen with no utf8bom variable is the baseline that a non-integer utf8bom must leave
  // unchanged.
  int unmarked = contentSet(nullptr);
  EXPECT_NE(-1, unmarked);
  EXPECT_EQ(CharSetApi::kUtf8Bom, contentSet("1"));
  EXPECT_EQ(CharSetApi::kUtf8, contentSet("0"));
  EXPECT_EQ(unmarked, contentSet("x"));  // not an integer: left alone

  // No "type": a text file in the message's content set.
  auto client = ClientWith({{"path", path.c_str()}, {"charset", "17"}});
  Error e;
  std::unique_ptr<FileSys> f(
      client->FileFromVars("path", Client::PathUse::Read, &e));
  ASSERT_TRUE(f);
  EXPECT_EQ(0x0001, f->kind);
  EXPECT_EQ(CharSetApi::kUtf16, f->contentCharSet);
}

// Levels 53 and 54 bracket the change: at 53 an unknown type code is accepted as kind 0x0002 with
// no error, while at 54 no file is made and BadFileType is set.
TEST_F(ClientFileTest, BadCodeFailsOnNewServersOnly) {
  std::string path = work + "/b";
  Error e;
  auto old = ClientWith({{"path", path.c_str()}, {"type", "binary"}}, 53);
  std::unique_ptr<FileSys> f(
      old->FileFromVars("path", Client::PathUse::Read, &e));
  ASSERT_TRUE(f);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(0x0002, f->kind);

  auto current = ClientWith({{"path", path.c_str()}, {"type", "binary"}}, 54);
  // e is reused unchanged because the call at level 53 left it without a failure.
  f.reset(current->FileFromVars("path", Client::PathUse::Read, &e));
  EXPECT_FALSE(f);
  EXPECT_TRUE(e.HasId(MsgClient::BadFileType));

  // A missing path is the caller's failure to report.
  e.Clear();
  auto noPath = ClientWith({{"type", "0"}});
  EXPECT_EQ(nullptr, noPath->FileFromVars("path", Client::PathUse::Read, &e));
  EXPECT_TRUE(e.Failed());
}

// Paths under work and under tmpdir are both accepted; a path outside them is refused, and the
// refusal is reported to the user rather than returned in e.
TEST_F(ClientFileTest, PathsOutsideTheListOrSecretFilesAreRefused) {
  std::string inside = work + "/sub/f";
  std::string temp = scratch + "/tmpdir/t";
  std::string outside = scratch + "/elsewhere";
  Error e;
  auto client = ClientWith({});
  for (const std::string& ok : {inside, temp}) {
    std::unique_ptr<FileSys> f(client->MakeFileObject(
        StrPtr(ok.c_str()), KindText, nullptr, Client::PathUse::Read, &e));
    EXPECT_TRUE(f) << ok;
  }
  EXPECT_EQ(0, client->ErrorCount());

  std::unique_ptr<FileSys> f(client->MakeFileObject(
      StrPtr(outside.c_str()), KindText, nullptr, Client::PathUse::Read, &e));
  EXPECT_FALSE(f);
  EXPECT_FALSE(e.Failed());  // reported to the user, not handed back
  EXPECT_EQ(1, client->ErrorCount());

  // Refusal text, and the ticket and trust files refused even when every
  // path is permitted.
  std::unique_ptr<FileSys> probe(FileSys::Make(KindText));
  probe->SetPath(StrPtr(outside.c_str()));
  // CheckPermittedPath returns 0 on refusal and puts in e a message naming the file and the
  // permitted root, here work.
  EXPECT_EQ(0,
            client->CheckPermittedPath(probe.get(), Client::PathUse::Read, &e));
  EXPECT_EQ(
      "File " + outside + " is not inside permitted filesystem path " + work,
      Formatted(e));
  // Once Q9CLIENTPATH is unset, any other path is accepted and returns 1, yet the ticket and trust
  // files still return 0.
  unsetenv("Q9CLIENTPATH");
  auto open = ClientWith({});
  // e is cleared before each check so that every call starts without an earlier refusal in it.
  e.Clear();
  probe->SetPath(open->Setting().TicketFilePath());
  EXPECT_EQ(0,
            open->CheckPermittedPath(probe.get(), Client::PathUse::Read, &e));
  e.Clear();
  probe->SetPath(open->Setting().TrustFilePath());
  EXPECT_EQ(0,
            open->CheckPermittedPath(probe.get(), Client::PathUse::Read, &e));
  e.Clear();
  probe->SetPath(StrPtr(outside.c_str()));
  EXPECT_EQ(1,
            open->CheckPermittedPath(probe.get(), Client::PathUse::Read, &e));
}

}  // namespace
