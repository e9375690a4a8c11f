// Random and mangled definitions and forms: nothing may crash, hang or
// read out of bounds (run under the sanitizers), and what decodes or
// parses must come back through Encode or Format.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/error.h"
#include "support/vvartree.h"
#include "tests/text/formtext.h"
#include "text/spec.h"
#include "text/specdata.h"

using namespace q9;

namespace {

class Fuzz {
 public:
  explicit Fuzz(unsigned seed) : random(seed) {}

  // Only valid for n > 0, since n == 0 divides by zero. The modulo maps the generator's output
  // onto 0..n-1, so a fixed seed gives the same picks on every run.
  int Below(int n) { return static_cast<int>(random() % n); }

  template <size_t N>
  const char* Pick(const char* const (&items)[N]) {
    // N is deduced from the array, so every entry of the table can be picked and no count has to
    // be kept beside it.
    return items[Below(N)];
  }

  // A definition made of plausible and broken pieces.
  std::string Definition() {
    static const char* const pieces[] = {
        ";",           ";;",      ":",       "Tag",      "code:",     "type:",
        "opt:",        "open:",   "fmt:",    "words:",   "maxwords:", "len:",
        "seq:",        "pre:",    "val:",    "fixed:",   "rq",        "ro",
        "z",           "select",  "wlist",   "llist",    "text",      "bulk",
        "line",        "key",     "once",    "C",        "L",         "-1",
        "99999999999", "300",     "a/b",     "x,k/v",    "\xff",      " ",
        "\n",          "isolate", "default", "required", "word",      "0"};
    std::string out;
    // Below(24) gives 0 to 23 pieces, so an empty definition is among the inputs.
    for (int n = Below(24); n > 0; --n) out += Pick(pieces);
    return out;
  }

  // A form text mangled from a sound one, or a soup of form pieces.
  std::string Form(const std::string& sound) {
    static const char* const pieces[] = {
        "Client",   "Root", "View",  "Description",
        "Options",  "Kind", ":",     "\t",
        " ",        "\n",   "\r\n",  "#",
        "##",       "\"",   "x",     "//a/... //b/...",
        "\n\t",     "\n\n", "local", "a b c",
        "\xc3\xa9", "Tag"};
    std::string out;
    // One form in three is a soup of pieces; the other two are the sound form with one to four
    // edits.
    if (Below(3) == 0) {
      for (int n = Below(40); n > 0; --n) out += Pick(pieces);
      return out;
    }
    out = sound;
    // The loop stops once the text is empty, because Below(0) in the next pass would divide by
    // zero.
    for (int n = 1 + Below(4); n > 0 && !out.empty(); --n) {
      size_t at = Below(static_cast<int>(out.size()));
      switch (Below(4)) {
        case 0:
          out.erase(at, 1 + Below(5));
          break;
        case 1:
          out.insert(at, Pick(pieces));
          break;
        case 2:
          // The new byte is 1 to 255, never NUL, because a NUL would cut the form short when it is
          // passed on as c_str().
          out[at] = static_cast<char>(1 + Below(255));
          break;
        default:
          // Here at is always below the size, so this truncation always shortens the text.
          out.resize(at);
      }
    }
    return out;
  }

 private:
  std::mt19937 random;
};

TEST(SpecFuzz, DefinitionsDecodeAndEncodeBack) {
  // The fixed seed makes a failing definition come back on the next run.
  Fuzz fuzz(20261214);
  for (int i = 0; i < 4000; ++i) {
    std::string definition = fuzz.Definition();
    Error e;
    Spec spec;
    StrPtr text(definition.data(), static_cast<int>(definition.size()));
    spec.Decode(&text, &e);
    // Dump runs whether or not the decode failed, so a half-decoded spec is dumped too.
    spec.Dump("fuzz");
    // A definition that fails to decode is allowed. Only the ones that decode must come back
    // through Encode.
    if (e.Failed()) continue;
    StrBuf encoded, again;
    spec.Encode(&encoded);
    Spec decoded;
    decoded.Decode(&encoded, &e);
    ASSERT_FALSE(e.Failed()) << definition << " -> " << encoded.Text();
    decoded.Encode(&again);
    // A second encode of the re-decoded spec must match the first, so the encoded form is a fixed
    // point.
    ASSERT_EQ(Text(again), Text(encoded)) << definition;
    StrBuf codes;
    spec.CodeList(&codes);
    // These calls are made only to see that nothing crashes on random fields; their results are
    // not checked.
    for (int f = 0; f < spec.Count(); ++f) {
      spec.Field(f)->GetPreset();
      spec.Field(f)->GetPreset("k");
      StrBuf value("A");
      spec.Field(f)->CheckSelect(&value);
    }
  }
}

const char* const definition =
    "Client;code:301;rq;ro;fmt:L;len:32;;"
    "Description;code:306;type:text;;"
    "Root;code:307;rq;type:line;;"
    "Options;code:309;type:line;;"
    "Kind;type:select;val:local/shared;;"
    "Notes;type:llist;fmt:C;z;;"
    "View;code:311;type:wlist;words:2;;";

const char* const sound =
    "## comment\nClient:\tws ## note\n\nDescription:\n\tone\n\n\ttwo\n\n"
    "Root:\t\"/a b\"\nKind: Local\nNotes:\n\tn1 ## c\n## own\n"
    "View:\n\t//a/... //b/...\n\t\"//c d/...\" //e/...\n";

TEST(SpecFuzz, FormsParseAndFormatBack) {
  Fuzz fuzz(42);
  Error e;
  Spec spec(definition, "", &e);
  ASSERT_FALSE(e.Failed());
  int parsed = 0;
  for (int i = 0; i < 6000; ++i) {
    std::string form = fuzz.Form(sound);
    // Each form is parsed with validation off (0) and then on (1). The reparse below uses the same
    // flag.
    for (int validate = 0; validate < 2; ++validate) {
      Error failure;
      SpecDataTable data;
      spec.Parse(form.c_str(), &data, &failure, validate);
      // This continue moves on to the next validate value, not to the next form.
      if (failure.Failed()) continue;
      ++parsed;
      StrBuf formatted;
      spec.Format(&data, &formatted);
      SpecDataTable again;
      spec.Parse(formatted.Text(), &again, &failure, validate);
      // Whatever parsed must format to text that parses again under the same flag.
      ASSERT_FALSE(failure.Failed()) << form << "\n---\n"
                                     << formatted.Text() << Messages(failure);
    }
  }
  // The mangling leaves enough forms intact to exercise Format.
  EXPECT_GT(parsed, 1000);
}

// There are no assertions here. The spec may have failed to decode, and parsing and formatting
// against it must still not crash.
TEST(SpecFuzz, FormsAgainstRandomDefinitions) {
  Fuzz fuzz(7);
  for (int i = 0; i < 2000; ++i) {
    Error e;
    std::string def = fuzz.Definition();
    Spec spec(def.c_str(), "", &e);
    std::string form = fuzz.Form(sound);
    Error failure;
    SpecDataTable data;
    spec.Parse(form.c_str(), &data, &failure, 1);
    StrBuf formatted;
    spec.Format(&data, &formatted);
  }
}

}  // namespace
