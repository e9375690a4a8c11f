// The alt-sync agent's JSON lines: the request line against Python's json
// module, and how each kind of reply line is judged.
#include "client/altsyncjson.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/error.h"
#include "support/strdict.h"
#include "support/vvartree.h"
#include "tests/charset/peer.h"

using namespace q9;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Stores each pair in a StrBufDict with lengths taken from std::string, so an empty value keeps
// length 0. It then returns the request line built from it, read by Length() so that the line's
// closing newline is kept.
std::string RequestOf(const Pairs& pairs) {
  StrBufDict vars;
  for (const auto& pair : pairs)
    vars.Store(
        StrPtr(pair.first.data(), static_cast<int>(pair.first.size())),
        StrPtr(pair.second.data(), static_cast<int>(pair.second.size())));
  StrBuf line;
  AltSyncRequestLine(vars, line);
  return std::string(line.Text(), line.Length());
}

// Python's compact, sorted, non-ASCII-keeping dump of string members, the
// values decoded from UTF-8 with replacement.
std::string PythonRequestOf(const Pairs& pairs) {
  // Name and value bytes are each followed by a NUL, so {"a","b"} gives "a\0b\0". The script's
  // split yields a, b and a trailing empty piece that [:-1] drops, then pairs the fields two by
  // two.
  std::string input;
  for (const auto& pair : pairs)
    input += pair.first + '\0' + pair.second + '\0';
  std::vector<std::string> lines = peer::Python(
      "import json, sys\n"
      "f = sys.stdin.buffer.read().split(b'\\0')[:-1]\n"
      "d = {f[i].decode('utf-8', 'replace'): f[i + 1].decode('utf-8', 'replace')\n"
      "     for i in range(0, len(f), 2)}\n"
      "out = json.dumps(d, sort_keys=True, separators=(',', ':'),\n"
      "                 ensure_ascii=False)\n"
      "sys.stdout.buffer.write(out.encode() + b'\\n')\n",
      input);
  // The newline that the request line ends with is added back to the first output line. No output
  // gives "", which matches no request line, so a failing script fails the test rather than
  // indexing an empty vector.
  return lines.empty() ? "" : lines[0] + "\n";
}

// Decimals without a leading zero become integers, but "007", "7a" and the 20-digit value stay
// text, and " 5" loses its space to become 5. Only lowercase true and false become booleans, and
// "True" sorts first because uppercase bytes come before lowercase.
TEST(AltSyncRequestLine, ValuesBecomeIntegersBooleansOrTexts) {
  EXPECT_EQ(
      "{\"True\":\"True\",\"big\":\"99999999999999999999\",\"blank\":5,"
      "\"e\":\"\",\"f\":false,\"n\":7,\"neg\":-12,\"s\":\"7a\",\"t\":true,"
      "\"z\":\"007\",\"zero\":0}\n",
      RequestOf({{"n", "7"},
                 {"z", "007"},
                 {"zero", "0"},
                 {"t", "true"},
                 {"True", "True"},
                 {"f", "false"},
                 {"s", "7a"},
                 {"neg", "-12"},
                 {"blank", " 5"},
                 {"big", "99999999999999999999"},
                 {"e", ""}}));
}

TEST(AltSyncRequestLine, TextIsWrittenAsPythonWritesIt) {
  // Sorted by bytes, UTF-8 kept, control characters and quotes escaped,
  // bytes that are not UTF-8 replaced by U+FFFD.
  Pairs pairs = {{"zeta", "caf\xc3\xa9 \xe2\x82\xac"},
                 {"Alpha", "tab\there \"q\" back\\slash \x01"},
                 {"bad",
                  "a\xff"
                  "b\x80"
                  "c"},
                 {"\xc3\xa9t\xc3\xa9", "x"},
                 {"path", "//depot/a b/c.txt"}};
  // Python's sort_keys orders by code point, which for UTF-8 text is the same as byte order, so
  // the key starting with byte 0xC3 sorts after "zeta" on both sides.
  EXPECT_EQ(PythonRequestOf(pairs), RequestOf(pairs));
}

TEST(AltSyncRequestLine, QuitLineIsTheFixedNineteenBytes) {
  EXPECT_EQ(std::string("{\"altSync\":\"quit\"}\n"), AltSyncQuitLine);
  // Nineteen is the 18 bytes of the JSON object plus the newline.
  EXPECT_EQ(19u, std::string(AltSyncQuitLine).size());
}

// Gives one reply line and what judging it must produce: the result code, the pass-through flag,
// the formatted error text, and the members left in the reply tree. The members are listed in the
// order PairAt yields them, which here is sorted by name.
struct ReplyCase {
  const char* line;
  int result;
  bool passThrough;
  const char* message;  // "" when none is expected
  Pairs members;        // copied into the reply dictionary
};

TEST(JudgeAltSyncReply, ResultsMessagesAndMembers) {
  // Across the table, "success", true and 0 give 0, false and "error" give 1, and an integer gives
  // itself. "pass", or a 0 result with the named check member equal to "pass", sets pass-through.
  // The float, object, array and null members are not copied, and a float or null result counts as
  // a missing key. A string error with result 2 becomes the message and leaves no members, while
  // the numeric one is copied like the others.
  const ReplyCase cases[] = {
      {R"({"result":"success","checkFile":"same","n":5,"u":18446744073709551615,"b":false,"f":1.5,"o":{},"a":[1],"z":null})",
       0,
       false,
       "",
       {{"b", "false"},
        {"checkFile", "same"},
        {"n", "5"},
        {"result", "success"},
        {"u", "18446744073709551615"}}},
      {R"({"result":true})", 0, false, "", {{"result", "true"}}},
      {R"({"result":0})", 0, false, "", {{"result", "0"}}},
      {R"({"result":false,"x":"y"})",
       1,
       false,
       "",
       {{"result", "false"}, {"x", "y"}}},
      {R"({"result":"error"})", 1, false, "", {{"result", "error"}}},
      {R"({"result":2,"error":"disk full"})",
       2,
       false,
       "AltSync Error: disk full",
       {}},
      {R"({"result":2,"error":7})",
       2,
       false,
       "",
       {{"error", "7"}, {"result", "2"}}},
      {R"({"result":"pass"})", 0, true, "", {{"result", "pass"}}},
      {R"({"result":0,"check":"pass"})",
       0,
       true,
       "",
       {{"check", "pass"}, {"result", "0"}}},
      {R"({"result":"success","check":"pass"})",
       0,
       false,
       "",
       {{"check", "pass"}, {"result", "success"}}},
      {R"({"result":1.0})",
       1,
       false,
       R"(AltSync Error: JSON response missing 'result' key: {"result":1.0})",
       {}},
      {R"({"result":null})",
       1,
       false,
       R"(AltSync Error: JSON response missing 'result' key: {"result":null})",
       {}},
      {R"({"ok":1})",
       1,
       false,
       R"(AltSync Error: JSON response missing 'result' key: {"ok":1})",
       {}},
      {R"(["result"])",
       1,
       false,
       R"(AltSync Error: JSON response missing 'result' key: ["result"])",
       {}},
      {R"({"result":"done"})",
       1,
       false,
       R"(AltSync Error: JSON response contains invalid 'result' value: {"result":"done"})",
       {}},
      {R"({"result":"success"} x)",
       1,
       false,
       R"(AltSync Error: Invalid JSON response: {"result":"success"} x)",
       {}},
      {"", 1, false, "AltSync Error: Invalid JSON response: ", {}},
      // Beyond int: still a failure, never cut down to 0.
      {R"({"result":4294967296})", 1, false, "", {{"result", "4294967296"}}},
      {R"({"result":-4294967296})", 1, false, "", {{"result", "-4294967296"}}},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.line);
    StrBufTree reply;
    Error e;
    AltSyncVerdict verdict =
        JudgeAltSyncReply(StrPtr(c.line), StrPtr("check"), &reply, &e);
    EXPECT_EQ(c.result, verdict.result);
    EXPECT_EQ(c.passThrough, verdict.passThrough);
    StrBuf message;
    if (e.Failed()) e.Format(&message);
    EXPECT_EQ(std::string(c.message), std::string(message.Text()));
    Pairs members;
    StrPtr name, value;
    // PairAt returns false past the last pair, which ends the walk.
    for (int i = 0; reply.PairAt(i, name, value); ++i)
      members.emplace_back(name.Text(), value.Text());
    EXPECT_EQ(c.members, members);
  }
}

TEST(JudgeAltSyncReply, WorksWithoutAReplyDictionary) {
  // A null reply tree is accepted: the verdict and the error are still produced, with nothing
  // copied.
  Error e;
  AltSyncVerdict verdict = JudgeAltSyncReply(StrPtr(R"({"result":"pass"})"),
                                             StrPtr("check"), nullptr, &e);
  EXPECT_EQ(0, verdict.result);
  EXPECT_TRUE(verdict.passThrough);
  EXPECT_FALSE(e.Failed());
}

}  // namespace
