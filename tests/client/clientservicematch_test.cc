// The match services played by the Python test server: exact matches by
// MD5 (digests from Python's hashlib) and similarity matches whose counts
// are checked against GNU diff.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "client/client.h"
#include "client/clientfile.h"
#include "client/clientmatch.h"
#include "client/clientservice.h"
#include "client/clientservicesupport.h"
#include "files/filesys.h"
#include "tests/client/clientmergetesting.h"
#include "tests/client/clienttesting.h"

using namespace q9;

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Numbered lines "line from..to-1", each ending in a newline.
std::string Lines(int from, int to) {
  std::string text;
  for (int i = from; i < to; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// The lines GNU diff keeps in common between two files.
int GnuCommonLines(const std::string& a, const std::string& b) {
  // Builds a shell pipeline. The unchanged-line format prints each common line with its newline,
  // and the empty old and new formats drop lines found in only one file, so wc -l counts the lines
  // both files share.
  std::string command =
      "diff --unchanged-line-format='%L' "
      "--old-line-format='' --new-line-format='' '" +
      a + "' '" + b + "' | wc -l";
  // -1 marks failure: popen failed or no integer could be read. The ASSERT_EQ callers then stop
  // the test, because no real count is negative.
  int n = -1;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    if (fscanf(pipe, "%d", &n) != 1) n = -1;
    pclose(pipe);
  }
  return n;
}

// Looks up the rpc's "handle" variable in the client's handle table. It returns null when the
// variable is absent, when nothing is stored under it, or when the dynamic_cast finds an object
// that is not a ClientFile.
ClientFile* MatchFile(Client* client, Rpc* rpc) {
  StrPtr* handle = rpc->GetValue("handle");
  if (!handle) return nullptr;
  return dynamic_cast<ClientFile*>(client->Handles().Lookup(*handle, nullptr));
}

// Stand-ins for the match rows of the file-receiving services, used
// while the client's table has none: the open passes the new ClientFile to
// the match set-up, the close closes the received file and runs the
// comparison, keeping the ClientFile.
void OpenMatchForTest(Rpc* rpc, Error* e) {
  // OnOpenFile runs first so that the handle exists before MatchFile looks it up. The match set-up
  // runs only if the open left no error, the handle resolved, and the file recorded no error of
  // its own.
  OnOpenFile(rpc, e);
  Client* client = AsClient(rpc);
  ClientFile* file = MatchFile(client, rpc);
  if (!e->Failed() && file && !file->anyError)
    ReconcileOpenMatch(client, file, e);
}

void CloseMatchForTest(Rpc* rpc, Error* e) {
  Client* client = AsClient(rpc);
  ClientFile* file = MatchFile(client, rpc);
  // An unknown handle, or one with no open file, returns without closing, comparing or reporting
  // anything.
  if (!file || !file->file) return;
  file->file->Close(e);
  // The comparison runs only on a successful close. The error from either step still reaches
  // ReportServiceError below.
  if (!e->Failed()) clientCloseMatch(client, file, e);
  client->ReportServiceError(e);
}

// The null row ends the table, just as UseMatchRows relies on a null name to end
// ClientHandlerTable.
const RpcDispatchEntry MatchRowsForTest[] = {
    {"client-OpenMatch", OpenMatchForTest},
    {"client-WriteMatch", OnWriteFile},
    {"client-CloseMatch", CloseMatchForTest},
    {nullptr, nullptr},
};

// The similarity match of the received text against the candidates,
// acknowledged to "dm-Match".
std::vector<Step> SimilaritySteps(const std::string& dir,
                                  const std::string& received,
                                  const std::vector<std::string>& candidates,
                                  const Vars& extraOpen = {}) {
  // With candidates {x, y} the open carries path, handle, fromFile, key, then index0=ref0,
  // toFile0=x, index1=ref1, toFile1=y, and last any extraOpen pairs such as diffFlags. A reply's
  // "index" is therefore "ref" plus the candidate's position.
  Vars open = {{"path", dir + "/depot-copy"},
               {"handle", "m1"},
               {"fromFile", "//depot/new"},
               {"key", "k7"}};
  for (size_t i = 0; i < candidates.size(); ++i) {
    open.push_back({"index" + std::to_string(i), "ref" + std::to_string(i)});
    open.push_back({"toFile" + std::to_string(i), candidates[i]});
  }
  open.insert(open.end(), extraOpen.begin(), extraOpen.end());
  // Every step uses handle m1, and the whole received text goes in one write. The comparison
  // happens at the close, the ack sends the result to "dm-Match", and the Await waits for that
  // reply.
  return {Call("client-OpenMatch", open),
          Call("client-WriteMatch", {{"handle", "m1"}, {"data", received}}),
          Call("client-CloseMatch", {{"handle", "m1"}}),
          Call("client-AckMatch", {{"handle", "m1"}, {"confirm", "dm-Match"}}),
          Await("dm-Match")};
}

// Registers the stand-ins unless the client serves the rows itself.
void UseMatchRows(Client* client) {
  for (const RpcDispatchEntry* row = ClientHandlerTable; row->name; ++row)
    if (std::string(row->name) == "client-OpenMatch") return;
  client->Service()->AddDispatchTable(MatchRowsForTest);
}

class MatchTest : public ServiceTest {
 protected:
  void SetUp() override {
    // Each test gets a directory named after itself, so candidate files never collide between
    // tests. The mkdir result is ignored, so a directory left by an earlier run is reused.
    dir = Scratch() + "/ws-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    mkdir(dir.c_str(), 0700);
    // Runs before any Play so the match rows are dispatchable from the first call.
    UseMatchRows(GetClient());
  }

  void PlaySimilarity(const std::string& received,
                      const std::vector<std::string>& candidates) {
    Play(SimilaritySteps(dir, received, candidates));
  }

  std::string Candidate(const std::string& name, const std::string& text) {
    std::string path = dir + "/" + name;
    WriteFile(path, text);
    return path;
  }

  std::string dir;
};

TEST_F(MatchTest, ExactMatchNamesTheFirstCandidateWithTheDigest) {
  // b and c have identical content. The reply must name b, the earlier candidate holding the
  // digest.
  std::string a = Candidate("a", "other\n"), b = Candidate("b", "wanted\n"),
              c = Candidate("c", "wanted\n");
  Play({Call("client-ExactMatch", {{"digest", Md5Hex("wanted\n")},
                                   {"confirm", "dm-Exact"},
                                   {"toFile0", a},
                                   {"index0", "i0"},
                                   {"toFile1", b},
                                   {"index1", "i1"},
                                   {"toFile2", c},
                                   {"index2", "i2"}}),
        Await("dm-Exact")});
  Vars reply = Reply("dm-Exact");
  EXPECT_EQ(b, VarOf(reply, "toFile"));
  EXPECT_EQ("i1", VarOf(reply, "index"));
  // A zero finalResult means the exchange ended without error.
  EXPECT_EQ(0, finalResult);
}

TEST_F(MatchTest, ExactMatchSkipsMissingLinksAndOtherContent) {
  std::string target = Candidate("target", "wanted\n");
  std::string link = dir + "/link";
  // Removing a stale link keeps symlink from failing on an existing path.
  unlink(link.c_str());  // from an earlier run
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  std::string other = Candidate("other", "other\n");
  // The type names a text file, so the link does not count although its
  // target has the digest; a missing candidate is no failure.
  Play({Call("client-ExactMatch", {{"digest", Md5Hex("wanted\n")},
                                   {"confirm", "dm-Exact"},
                                   {"toFile0", dir + "/missing"},
                                   {"index0", "i0"},
                                   {"toFile1", link},
                                   {"index1", "i1"},
                                   {"toFile2", other},
                                   {"index2", "i2"}}),
        Call("client-ExactMatch", {{"confirm", "dm-NoDigest"},
                                   {"toFile0", target},
                                   {"index0", "i0"}}),
        Await("dm-NoDigest")});
  // Both confirmations must arrive yet name no file. The first finds no qualifying candidate, and
  // the second was sent without a digest.
  for (const char* answer : {"dm-Exact", "dm-NoDigest"}) {
    SCOPED_TRACE(answer);
    Vars reply = Reply(answer);
    EXPECT_FALSE(reply.empty());
    EXPECT_EQ("<absent>", VarOf(reply, "toFile"));
    EXPECT_EQ("<absent>", VarOf(reply, "index"));
  }
  EXPECT_EQ(0, finalResult);
}

TEST_F(MatchTest, SimilarityPicksTheCandidateSharingMostLines) {
  std::string received = Lines(0, 10);
  // Seven and nine of the ten lines, each with lines of its own.
  std::string seven = Candidate("seven", Lines(0, 7) + "mine\n");
  std::string nine = Candidate("nine", "mine\n" + Lines(0, 4) + Lines(5, 10));
  std::string copy = Candidate("received", received);
  // Checks the fixtures against GNU diff before playing. The copy exists only for this check and
  // is removed so it cannot be a candidate.
  ASSERT_EQ(7, GnuCommonLines(copy, seven));
  ASSERT_EQ(9, GnuCommonLines(copy, nine));
  unlink(copy.c_str());

  // The missing candidate in the middle is skipped without failing, and nine sits at position 2,
  // hence "ref2".
  PlaySimilarity(received, {seven, dir + "/missing", nine});
  Vars reply = Reply("dm-Match");
  EXPECT_EQ("//depot/new", VarOf(reply, "fromFile"));
  EXPECT_EQ("k7", VarOf(reply, "key"));
  EXPECT_EQ(nine, VarOf(reply, "toFile"));
  EXPECT_EQ("ref2", VarOf(reply, "index"));
  // lower is the 9 common lines. upper is 11, one more than the ten received lines, and the other
  // tests follow the same pattern: 3 and 6 for five received lines, 3 and 4 for three.
  EXPECT_EQ("9", VarOf(reply, "lower"));
  EXPECT_EQ("11", VarOf(reply, "upper"));
  EXPECT_THAT(user.errors, ElementsAre());
  // The acknowledgement ends the temporary copy and its handle.
  EXPECT_EQ(nullptr, GetClient()->Handles().Lookup(StrPtr("m1"), nullptr));
}

TEST_F(MatchTest, SimilarityTieGoesToTheEarlierCandidate) {
  std::string first = Candidate("first", Lines(0, 3));
  std::string second = Candidate("second", Lines(0, 3));
  // Both candidates share 3 of the 5 lines, and the tie resolves to position 0.
  PlaySimilarity(Lines(0, 5), {first, second});
  Vars reply = Reply("dm-Match");
  EXPECT_EQ(first, VarOf(reply, "toFile"));
  EXPECT_EQ("ref0", VarOf(reply, "index"));
  EXPECT_EQ("3", VarOf(reply, "lower"));
  EXPECT_EQ("6", VarOf(reply, "upper"));
}

TEST_F(MatchTest, SimilarityWithoutCommonLinesAnswersOnlyTheSource) {
  std::string unrelated = Candidate("unrelated", "x\ny\n");
  PlaySimilarity(Lines(0, 4), {unrelated});
  Vars reply = Reply("dm-Match");
  EXPECT_EQ("//depot/new", VarOf(reply, "fromFile"));
  EXPECT_EQ("k7", VarOf(reply, "key"));
  // With no common line, the reply carries only the source and key, and no candidate fields at
  // all.
  for (const char* name : {"toFile", "index", "lower", "upper"})
    EXPECT_EQ("<absent>", VarOf(reply, name)) << name;
}

TEST_F(MatchTest, SimilarityFlagsDecideWhetherBlanksCount) {
  std::string spaced = Candidate("spaced", "a  b\nc\t d\ne f\n");
  std::string received = "a b\nc d\nef\n";
  PlaySimilarity(received, {spaced});
  // Without flags, every line differs in its blanks, so nothing is common and no lower is sent.
  EXPECT_EQ("<absent>", VarOf(Reply("dm-Match"), "lower"));

  // A second session plays the same steps with diffFlags "w" appended, keeping its reply apart
  // from the first. Ignoring all blanks makes "ef" equal "e f", so all 3 lines count.
  ServiceSession ignoring;
  UseMatchRows(ignoring.GetClient());
  ignoring.Play(SimilaritySteps(dir, received, {spaced}, {{"diffFlags", "w"}}));
  Vars reply = ignoring.Reply("dm-Match");
  EXPECT_EQ("3", VarOf(reply, "lower"));
  EXPECT_EQ("4", VarOf(reply, "upper"));
}

// A candidate outside the permitted paths is refused unread, as for the
// exact match: the answer cannot tell how much of it matched.
TEST_F(MatchTest, SimilarityCandidatesOutsideThePermittedPathsAreRefused) {
  std::string received = Lines(0, 10);
  std::string outside =
      Scratch() + "/outside-" +
      ::testing::UnitTest::GetInstance()->current_test_info()->name();
  WriteFile(outside, received);
  std::string inside = Candidate("inside", Lines(0, 7));
  // Neither the workspace nor the temporary directory holds the outsider.
  std::string temp = dir + "/tmp";
  mkdir(temp.c_str(), 0700);
  // TEMP is saved so it can be restored. The two settings then limit permitted paths to the
  // workspace and a temporary directory inside it, and the outsider lies in neither.
  std::string savedTemp = getenv("TEMP") ? getenv("TEMP") : "";
  setenv("Q9CLIENTPATH", dir.c_str(), 1);
  setenv("TEMP", temp.c_str(), 1);
  PlaySimilarity(received, {outside, inside});
  // The variables are restored right after the play so later tests run with the original
  // environment.
  unsetenv("Q9CLIENTPATH");
  if (savedTemp.empty())
    unsetenv("TEMP");
  else
    setenv("TEMP", savedTemp.c_str(), 1);
  Vars reply = Reply("dm-Match");
  EXPECT_EQ(inside, VarOf(reply, "toFile"));
  EXPECT_EQ("ref1", VarOf(reply, "index"));
  // The outsider is identical to the received text, yet the inside candidate's 7 lines win because
  // the outsider was never read.
  EXPECT_EQ("7", VarOf(reply, "lower"));
  EXPECT_EQ("11", VarOf(reply, "upper"));
  EXPECT_THAT(user.errors,
              ElementsAre("File " + outside +
                          " is not inside permitted filesystem path " + dir));
}

TEST_F(MatchTest, AckOfAHandleWithoutMatchStateFails) {
  // A diff handle carries no match state, so the ack must fail and send nothing to "dm-Match".
  Play({Call("client-OpenDiff", {{"path", dir + "/d"}, {"handle", "d1"}}),
        Call("client-AckMatch", {{"handle", "d1"}, {"confirm", "dm-Match"}})});
  EXPECT_EQ(0, CountReceived(*server, "dm-Match"));
  ASSERT_FALSE(user.errors.empty());
  EXPECT_THAT(user.errors[0],
              HasSubstr("Required parameter 'fromFile/key' not set!"));
}

TEST(ClientCloseMatch, NeedsTheStateOfTheOpen) {
  ClientApi api;
  ClientFile file(FileSys::Make(KindText).release());
  Error e;
  // A ClientFile that never passed through the match open makes clientCloseMatch fail with a
  // required-parameter error rather than compare anything.
  clientCloseMatch(api.GetClient(), &file, &e);
  StrBuf text;
  e.Format(&text);
  EXPECT_THAT(text.Text(),
              HasSubstr("Required parameter 'clientCloseMatch' not set!"));
}

}  // namespace
