// The outside forms of Error, checked against fixtures written by an
// independent encoder (tests/data/error_forms.py) and against hostile
// variations of them.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/error.h"
#include "support/msgsupp.h"
#include "support/strbuf.h"
#include "support/strdict.h"
#include "tests/support/errortesting.h"

using namespace q9;

namespace {

// The sample's newest message: MakeSample binds "A" to %a%, and binds %b% only when it is given a
// second text.
const MessageId kPair = {MessageCode(E_FAILED, 2, 38, 3, 500), "%a% then %b%"};

struct Fixture {
  int keep;
  std::string bytes;
};

// Reads the hex digits two at a time, so a final odd digit is dropped; std::stoi throws on a pair
// that is not hex.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Runs the encoder script once and caches what it prints. If popen fails, the map stays empty, and
// every later call tries the script again.
const std::map<std::string, Fixture>& Fixtures() {
  static std::map<std::string, Fixture> fixtures;
  if (!fixtures.empty()) return fixtures;
  std::string command =
      std::string("python3 ") + Q9_TEST_DATA_DIR + "/error_forms.py";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return fixtures;
  char name[64];
  int keep;
  // Static because of its size. 65535 hex digits plus the terminator fill it, so one fixture holds
  // at most 32767 bytes.
  static char hex[65536];
  // Each line of output gives a name, the number of messages an unpack must keep, and the bytes as
  // hex.
  while (std::fscanf(p, "%63s %d %65535s", name, &keep, hex) == 3)
    fixtures[name] = Fixture{keep, FromHex(hex)};
  pclose(p);
  return fixtures;
}

// A missing fixture adds a non-fatal failure and gives a zero-initialised static Fixture, so the
// test goes on with empty bytes and keep 0.
const Fixture& Get(const char* name) {
  auto it = Fixtures().find(name);
  if (it == Fixtures().end()) {
    ADD_FAILURE() << "no fixture " << name;
    static Fixture none;
    return none;
  }
  return it->second;
}

// Input bytes in a block of exactly their size, so that reading one byte
// too far trips the address sanitizer.
class ExactBytes {
 public:
  explicit ExactBytes(const std::string& bytes)
      : size_(bytes.size()), data_(new char[bytes.size() ? bytes.size() : 1]) {
    std::memcpy(data_.get(), bytes.data(), bytes.size());
  }
  StrPtr View() const { return StrPtr(data_.get(), static_cast<int>(size_)); }
  char* Data() { return data_.get(); }

 private:
  size_t size_;
  std::unique_ptr<char[]> data_;
};

// Uses Length rather than the terminator, so zero bytes inside the packed form are compared too.
std::string Bytes(const StrBuf& b) { return std::string(b.Text(), b.Length()); }

// The Error the "binary" and "f_formatted" fixtures describe.
void MakeSample(Error* e, const char* b) {
  e->Set(MsgSupp::NoParm) << "user";
  e->Set(kPair) << "A";
  if (b) *e << b;
}

TEST(ErrorForms, BinaryFormMatchesTheIndependentEncoder) {
  const Fixture& f = Get("binary");
  Error e;
  MakeSample(&e, nullptr);
  StrBuf packed;
  e.PackBinary(&packed);
  EXPECT_EQ(Bytes(packed), f.bytes);

  ExactBytes input(f.bytes);
  Error back;
  back.UnpackBinary(input.View());
  ASSERT_EQ(back.IdCount(), 2);
  EXPECT_EQ(back.GetSeverity(), E_FATAL);
  EXPECT_EQ(back.GetGeneric(), 33);
  EXPECT_EQ(back.IdAt(0)->code, MsgSupp::NoParm.code);
  EXPECT_STREQ(back.IdAt(1)->fmt, kPair.fmt);
  // The cursor travels in the form but must not show up among the unpacked Error's arguments.
  EXPECT_EQ(back.GetArgs()->GetValue("errorMarshall2WalkOffset"), nullptr);
  back << "B";  // the cursor came across: binds %b%
  EXPECT_EQ(Formatted(back), "A then B\nRequired parameter 'user' not set!");

  // An empty Error is one zero severity, and reads back empty.
  Error empty;
  StrBuf zero;
  empty.PackBinary(&zero);
  EXPECT_EQ(Bytes(zero), Get("empty").bytes);
  // Reuses back: unpacking the empty form has to clear the two messages read before.
  back.UnpackBinary(zero);
  EXPECT_FALSE(back.Failed());
  EXPECT_EQ(back.IdCount(), 0);
}

TEST(ErrorForms, FormattedFormMatchesTheIndependentEncoder) {
  const Fixture& f = Get("f_formatted");
  Error e;
  MakeSample(&e, "50% done");
  StrBuf packed;
  e.PackFormatted(&packed);
  EXPECT_EQ(Bytes(packed), f.bytes);

  ExactBytes input(f.bytes);
  Error back;
  back.UnpackFormatted(input.View());
  // Wipes the input after the unpack. The expectations below pass only if the Error copied its
  // texts instead of pointing into the input.
  std::memset(input.Data(), 0, f.bytes.size());  // texts are kept inside
  ASSERT_EQ(back.IdCount(), 2);
  EXPECT_EQ(back.GetSeverity(), E_FATAL);
  EXPECT_EQ(back.IdAt(0)->code, MessageCode(E_FATAL, 0, 33, 0, 0));
  EXPECT_EQ(Formatted(back),
            "A then 50% done\nRequired parameter 'user' not set!");

  // A text followed by its values: each "%" and the byte after it take the
  // next value.
  ExactBytes substituted(Get("f_substituted").bytes);
  back.UnpackFormatted(substituted.View());
  EXPECT_EQ(Formatted(back), "copy /a to /b");
}

TEST(ErrorForms, DictFormRoundTrip) {
  Error e;
  MessageId literal = {MessageCode(E_FAILED, 1, 1, 4, 36),
                       "Too many %'*'%'s in '%path%'."};
  e.Set(literal) << "a/*/*";
  e.Set(MsgSupp::NoParm) << "x";
  // These arguments on the Error are expected to stay out of the dictionary, and the "func"
  // already in it keeps its value.
  e.GetArgs()->SetValue("codeword", "no");
  e.GetArgs()->SetValue("fmtx", "no");
  e.GetArgs()->SetValue("func", "no");

  StrBufDict dict;
  dict.SetValue("func", "client-Message");
  e.PackToDict(&dict);
  // The dictionary numbers the messages in the order they were set, so code0 is the literal. After
  // the unpack, IdAt(1) is NoParm.
  StrPtr* code0 = dict.GetValue("code0");
  ASSERT_NE(code0, nullptr);
  EXPECT_EQ(code0->Atoi(), literal.code);
  EXPECT_STREQ(dict.GetValue("fmt0")->Text(), "Too many *'s in '%path%'.");
  EXPECT_EQ(dict.GetValue("codeword"), nullptr);
  EXPECT_EQ(dict.GetValue("fmtx"), nullptr);
  EXPECT_STREQ(dict.GetValue("func")->Text(), "client-Message");

  Error back;
  back.UnpackFromDict(&dict);
  ASSERT_EQ(back.IdCount(), 2);
  EXPECT_EQ(back.GetSeverity(), E_FATAL);
  EXPECT_EQ(back.IdAt(1)->code, MsgSupp::NoParm.code);
  EXPECT_EQ(Formatted(back),
            "Required parameter 'x' not set!\nToo many *'s in 'a/*/*'.");

  // Raw formats keep the literal marks.
  StrBufDict raw;
  e.PackToDict(&raw, 1);
  EXPECT_STREQ(raw.GetValue("fmt0")->Text(), literal.fmt);

  // Packing into the dictionary that holds the arguments ends.
  back.PackToDict(&dict);
  EXPECT_EQ(back.IdCount(), 2);
}

TEST(ErrorForms, HostileDictStopsCleanly) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> vars;
    int keep;
  } cases[] = {
      {{{"code0", "822083585"}, {"fmt0", "a"}, {"code1", "-1"}, {"fmt1", "b"}},
       2},  // code -1 has severity 15: kept as fatal
      {{{"code0", "99999999999"}, {"fmt0", "a"}}, 0},  // beyond 32 bits
      {{{"code0", "822083585"}, {"code1", "822083585"}, {"fmt1", "b"}}, 0},
      {{{"code0", "oops"}, {"fmt0", "a"}}, 1},  // reads as 0, severity empty
  };
  // Each case expects the unpack to stop where the input stops being valid and keep only what came
  // before. The third case has code0 with no fmt0 and keeps nothing.
  for (const Case& c : cases) {
    StrBufDict dict;
    for (auto& v : c.vars) dict.SetValue(v.first, v.second);
    Error e;
    e.UnpackFromDict(&dict);
    EXPECT_EQ(e.IdCount(), c.keep) << c.vars[0].second;
  }

  // 30 entries exceed Error::MaxIds, so the unpack must stop at the cap.
  StrBufDict many;
  for (int i = 0; i < 30; ++i) {
    many.SetIndexed("code", i, StrDecimal(MsgSupp::NoParm.code));
    many.SetIndexed("fmt", i, StrPtr("m"));
  }
  Error e;
  e.UnpackFromDict(&many);
  EXPECT_EQ(e.IdCount(), Error::MaxIds);
}

TEST(ErrorForms, HostileFixturesStopCleanly) {
  for (const auto& entry : Fixtures()) {
    const std::string& name = entry.first;
    ExactBytes input(entry.second.bytes);
    Error e;
    // Fixtures named "f_..." are in the formatted form; all others are binary.
    if (name.compare(0, 2, "f_") == 0)
      e.UnpackFormatted(input.View());
    else
      e.UnpackBinary(input.View());
    EXPECT_EQ(e.IdCount(), entry.second.keep) << name;
    // Formatting each partly read Error must not read outside what it holds.
    Formatted(e);
  }
  // A lower bound, so that encoder output cut short does not pass with few cases.
  EXPECT_GE(Fixtures().size(), 19u);

  // A walk offset outside the newest format leaves no cursor.
  ExactBytes badWalk(Get("bad_walk").bytes);
  Error e;
  e.UnpackBinary(badWalk.View());
  e << "B";
  // With no cursor, "B" binds nothing, and %b% prints as empty.
  EXPECT_EQ(Formatted(e), "A then \nRequired parameter 'user' not set!");
  EXPECT_EQ(e.GetArgs()->GetValue("errorMarshall2WalkOffset"), nullptr);
}

// A severity beyond fatal is a broken server's failure: it is kept, as
// fatal, in every form, and never reads as "no error".
TEST(ErrorForms, SeverityOutOfRangeIsKeptAsFatal) {
  // Severity 9 is beyond E_FATAL. kFixed is the same code with its severity clamped to fatal.
  const int kSeverity9 = MessageCode(9, 0, 21, 3, 7);
  const int kFixed = MessageCode(E_FATAL, 0, 21, 3, 7);

  StrBufDict dict;
  dict.SetValue("code0", StrDecimal(kSeverity9));
  dict.SetValue("fmt0", "server broke");
  Error fromDict;
  fromDict.UnpackFromDict(&dict);

  struct Case {
    const char* fixture;
    const char* text;
    int code;  // of the message that had the bad severity
    int index;
  } cases[] = {
      {"bad_severity", "A then \nRequired parameter 'user' not set!",
       MsgSupp::NoParm.code, 0},
      {"message_severity", "x\nRequired parameter 'user' not set!",
       MessageCode(E_FATAL, 0, 0, 3, 1), 1},
      {"f_bad_severity", "x", MessageCode(E_FATAL, 0, 1, 0, 0), 0},
  };
  EXPECT_TRUE(fromDict.IsFatal());
  ASSERT_EQ(fromDict.IdCount(), 1);
  EXPECT_EQ(fromDict.IdAt(0)->code, kFixed);
  EXPECT_EQ(Formatted(fromDict), "server broke");
  for (const Case& c : cases) {
    ExactBytes input(Get(c.fixture).bytes);
    Error e;
    // Every formatted fixture here starts with 'f'.
    if (c.fixture[0] == 'f')
      e.UnpackFormatted(input.View());
    else
      e.UnpackBinary(input.View());
    EXPECT_TRUE(e.Failed()) << c.fixture;
    ASSERT_GT(e.IdCount(), c.index) << c.fixture;
    EXPECT_EQ(e.IdAt(c.index)->code, c.code) << c.fixture;
    // Compares only a prefix, since messages after c.text are not checked.
    EXPECT_EQ(Formatted(e).substr(0, std::strlen(c.text)), c.text) << c.fixture;
  }
}

// A small deterministic generator, so that a failure can be replayed.
class Lcg {
 public:
  uint32_t Next() {
    // A 64-bit linear congruential step, which wraps modulo 2^64.
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    // Keeps the high 31 bits, so the values are below 2^31 and avoid the short-period low bits.
    return static_cast<uint32_t>(state_ >> 33);
  }
  // Below(0) gives 0 instead of dividing by zero.
  uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }

 private:
  // A fixed seed: every run makes the same sequence of mutations.
  uint64_t state_ = 20261214;
};

std::string Mutate(std::string bytes, Lcg& rng) {
  // Written as four raw bytes in host order, so they land where the form may hold counts or
  // lengths.
  static const int32_t hostile[] = {-1, 0x7fffffff, 21, 1000, INT32_MIN, 0, 5};
  int edits = 1 + rng.Below(4);
  for (int i = 0; i < edits && !bytes.empty(); ++i) {
    // Always below size, because the loop stops once bytes is empty.
    size_t at = rng.Below(bytes.size());
    switch (rng.Below(4)) {
      case 0:
        bytes[at] = static_cast<char>(rng.Next());
        break;
      case 1: {
        int32_t v = hostile[rng.Below(7)];
        // Near the end, replace takes only the bytes that are left, so the string grows. For
        // example, size 10 with at 8 replaces 2 bytes with 4, giving length 12.
        bytes.replace(at, 4, reinterpret_cast<const char*>(&v), 4);
        break;
      }
      case 2:
        // Truncates at a random point. With at 0, the string empties and the edit loop ends.
        bytes.resize(at);
        break;
      default:
        bytes.insert(at, 1, static_cast<char>(rng.Next()));
    }
  }
  return bytes;
}

// Everything an Error can do after an unpack, none of which may read
// outside what it owns or what it was given.
void Exercise(Error& e, ExactBytes& input, size_t size) {
  Formatted(e);
  // The copy and everything done to it must not depend on the input block.
  Error copy(e);
  copy.KeepTexts();
  // After the copy, the input is filled with '%'. Any text still pointing into it would then read
  // as format marks and change the output.
  std::memset(input.Data(), '%', size);
  Formatted(copy);
  copy << "x" << 1;
  StrBuf packed;
  copy.PackBinary(&packed);
  copy.PackFormatted(&packed);
  StrBufDict dict;
  copy.PackToDict(&dict);
  Error merged;
  merged.Merge(copy, 1);
  Formatted(merged);
}

TEST(ErrorForms, SurvivesMutatedInput) {
  const char* seeds[] = {"binary", "f_formatted", "f_substituted", "too_many"};
  Lcg rng;
  // 4000 rounds of the 4 seeds make 16000 inputs. The one shared generator keeps each run's
  // sequence the same.
  for (int round = 0; round < 4000; ++round) {
    for (const char* seed : seeds) {
      std::string bytes = Mutate(Get(seed).bytes, rng);
      ExactBytes input(bytes);
      Error e;
      if (seed[0] == 'f')
        e.UnpackFormatted(input.View());
      else
        e.UnpackBinary(input.View());
      // However damaged the input, the unpack must never hold more than the cap.
      ASSERT_LE(e.IdCount(), Error::MaxIds);
      Exercise(e, input, bytes.size());
    }
  }
}

}  // namespace
