// The converters on 64 MiB of mixed text against glibc iconv on the same
// data, in the same run; the ratios are printed at the end.
//
// Each case converts UTF-8 to a set and back. The text is mostly ASCII
// prose with the set's own letters between, or for the Japanese cases
// nearly all kana and kanji; the input of the way back is our own
// conversion of the UTF-8 text.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratioreporter.h"
#include "charset/charsetcvt.h"

using namespace q9;

namespace {

// 64 << 20 is 67108864 bytes, the ceiling Repeat fills each text up to.
const size_t kSize = 64u << 20;

struct Case {
  const char* name;
  const char* set;    // our name of the set
  const char* iconv;  // glibc's
  const char* line;   // one line of UTF-8
};

// Japanese-heavy text: kana and kanji, half-width kana, few ASCII bytes.
const char kJapaneseLine[] =
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87"
    "\xE7\xAB\xA0\xE3\x82\x92\xE6\x9B\xB8\xE3\x81\x8D\xE3\x81\xBE"
    "\xE3\x81\x99\xE3\x80\x82\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD"
    "\xE5\x8D\x83\xE4\xBB\xA3\xE7\x94\xB0\xE5\x8C\xBA\xE3\x81\xAE"
    "\xE4\xBC\x9A\xE8\xAD\xB0\xE5\xAE\xA4\xE3\x81\xA7\xE3\x80\x81"
    "\xE3\x81\xB2\xE3\x82\x89\xE3\x81\x8C\xE3\x81\xAA\xE3\x81\xA8"
    "\xE3\x82\xAB\xE3\x82\xBF\xE3\x82\xAB\xE3\x83\x8A\xE3\x81\xA8"
    "\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\x8C\xE6\xB7\xB7\xE3\x81\x96"
    "\xE3\x81\xA3\xE3\x81\x9F\xE8\xA1\x8C\xE3\x81\xA7\xE3\x81\x99"
    "\xE3\x80\x82\xEF\xBE\x8A\xEF\xBE\x9D\xEF\xBD\xB6\xEF\xBD\xB8"
    "\xEF\xBD\xB6\xEF\xBE\x80\xEF\xBD\xB6\xEF\xBE\x85\xE3\x82\x82"
    "\xE3\x81\x82\xE3\x82\x8A\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x8C"
    "\xE7\xA2\xBA\xE8\xAA\x8D\xE3\x80\x8D\xE3\x80\x81\xE7\xAC\xAC"
    "12"
    "\xE5\x9B\x9E\n";

// The order matters: OwnBuffer uses the first entry (Utf16), and main pairs the other East Asian
// sets against the third entry (ShiftJis) and picks them by name.
const Case kCases[] = {
    {"Utf16", "utf16le", "UTF-16LE",
     "The quick brown fox jumps over the lazy dog; caf\xC3\xA9 na\xC3\xAFve "
     "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
     "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80 1234567890\n"},
    {"Latin1", "iso8859-1", "ISO-8859-1",
     "The quick brown fox jumps over the lazy dog; caf\xC3\xA9 na\xC3\xAFve, "
     "Stra\xC3\x9F"
     "e, \xC3\x86r\xC3\xB8sk\xC3\xB8"
     "bing \xC2\xA9 1234567890\n"},
    {"ShiftJis", "shiftjis", "CP932",
     "The quick brown fox jumps over the lazy dog; "
     "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0"
     "\xE3\x80\x81\xE3\x82\xAB\xE3\x82\xBF\xE3\x82\xAB\xE3\x83\x8A "
     "\xEF\xBD\xB6\xEF\xBE\x80\xEF\xBD\xB6\xEF\xBE\x85 1234567890\n"},
    {"EucJp", "eucjp", "EUC-JP",
     "The quick brown fox jumps over the lazy dog; "
     "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0"
     "\xE3\x80\x81\xE3\x82\xAB\xE3\x82\xBF\xE3\x82\xAB\xE3\x83\x8A "
     "\xEF\xBD\xB6\xEF\xBE\x80\xEF\xBD\xB6\xEF\xBE\x85 1234567890\n"},
    {"ShiftJisJapanese", "shiftjis", "CP932", kJapaneseLine},
    {"EucJpJapanese", "eucjp", "EUC-JP", kJapaneseLine},
    {"Cp949", "cp949", "CP949",
     "The quick brown fox jumps over the lazy dog; "
     "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xEB\xAC\xB8\xEC\x9E\xA5\xEC\x9D\x84 "
     "\xEC\x93\xB0\xEB\x8B\xA4 1234567890\n"},
    {"Cp936", "cp936", "CP936",
     "The quick brown fox jumps over the lazy dog; "
     "\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE6\x9C\xAC\xE7\xAE\x80\xE4\xBD\x93"
     "\xE5\xAD\x97\xEF\xBC\x8C\xE6\xB5\x8B\xE8\xAF\x95 1234567890\n"},
    {"Cp950", "cp950", "CP950",
     "The quick brown fox jumps over the lazy dog; "
     "\xE4\xB8\xAD\xE6\x96\x87\xE7\xB9\x81\xE9\xAB\x94\xE5\xAD\x97\xEF\xBC\x8C"
     "\xE6\xB8\xAC\xE8\xA9\xA6 1234567890\n"},
};

// Whole lines only, never past kSize: a 100-byte line gives 671088 copies, or 67108800 bytes.
// Reserving one extra line avoids any reallocation. line must not be empty, or the size never
// grows and the loop never ends.
std::string Repeat(const std::string& line) {
  std::string text;
  text.reserve(kSize + line.size());
  while (text.size() + line.size() <= kSize) text += line;
  return text;
}

// fromUtf8 true converts UTF-8 into the case's set (the way there); false converts the set back
// into UTF-8.
std::unique_ptr<CharSetCvt> Converter(const Case& c, bool fromUtf8) {
  const CharSetId set = CharSetApi::FromName(c.set, nullptr);
  return fromUtf8 ? CharSetCvt::MakeConverter(CharSetApi::kUtf8, set)
                  : CharSetCvt::MakeConverter(set, CharSetApi::kUtf8);
}

// The UTF-8 text of a case, and the same in its set.
struct Texts {
  std::string utf8;
  std::string other;
};

// Built lazily per case and cached for the whole process, so only the cases actually run pay for
// building 64 MiB. Both directions and both Ours and Iconv read the same text. The slot is the
// case's position in kCases, so c must be an element of that array.
const Texts& TextsOf(const Case& c) {
  static std::vector<std::unique_ptr<Texts>> all(std::size(kCases));
  std::unique_ptr<Texts>& texts = all[&c - kCases];
  if (!texts) {
    texts = std::make_unique<Texts>();
    texts->utf8 = Repeat(c.line);
    int length = 0;
    std::unique_ptr<char[]> line = Converter(c, true)->ConvertToNew(
        c.line, static_cast<int>(std::strlen(c.line)), &length);
    // Only one line is converted and then repeated, so the set's text holds whole converted lines
    // up to kSize and differs in size from the UTF-8 text. If conversion fails, other stays empty,
    // and Ours then skips.
    if (line) texts->other = Repeat(std::string(line.get(), length));
  }
  return *texts;
}

const std::string& Input(const Case& c, bool fromUtf8) {
  return fromUtf8 ? TextsOf(c).utf8 : TextsOf(c).other;
}

// The output buffer allows four bytes per input byte plus 16. Convert advances source and target
// through references; a source that stops short of the end marks the round incomplete.
void Ours(benchmark::State& state, const Case* c, bool fromUtf8) {
  const std::string& in = Input(*c, fromUtf8);
  std::vector<char> out(in.size() * 4 + 16);
  std::unique_ptr<CharSetCvt> cvt = Converter(*c, fromUtf8);
  // Skipping before the loop means no iterations run, so cvt is never dereferenced when it is
  // null.
  if (in.empty() || !cvt) state.SkipWithError("no converter");
  for (auto _ : state) {
    const char* source = in.data();
    char* target = out.data();
    // ClearError runs before every conversion, inside the timed loop, so its cost is counted.
    cvt->ClearError();
    cvt->Convert(source, in.data() + in.size(), target,
                 out.data() + out.size());
    if (source != in.data() + in.size()) state.SkipWithError("incomplete");
    benchmark::DoNotOptimize(target);
  }
  // Counts input bytes, so on the way back the throughput is measured in the set's bytes, not in
  // UTF-8 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void Iconv(benchmark::State& state, const Case* c, bool fromUtf8) {
  const std::string& in = Input(*c, fromUtf8);
  std::vector<char> out(in.size() * 4 + 16);
  // iconv_open takes the target encoding first, then the source.
  iconv_t cd =
      fromUtf8 ? iconv_open(c->iconv, "UTF-8") : iconv_open("UTF-8", c->iconv);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("no iconv converter");
    // The loop still has to be entered after a skip; returning before iconv_close is correct
    // because there is no descriptor to close.
    for (auto _ : state) {
    }
    return;
  }
  for (auto _ : state) {
    char* source = const_cast<char*>(in.data());
    size_t left = in.size();
    char* target = out.data();
    size_t room = out.size();
    // Calling iconv with a null input resets the descriptor's shift state, so each round starts
    // from the initial state, just as Ours starts with a fresh conversion.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &source, &left, &target, &room) == static_cast<size_t>(-1)) {
      state.SkipWithError("iconv failed");
    }
    benchmark::DoNotOptimize(target);
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// Only the first case, UTF-8 to UTF-16LE, is run this way. The returned buffer belongs to the
// converter and is not freed here. This benchmark has no ratio pair.
void OwnBuffer(benchmark::State& state) {
  const std::string& in = Input(kCases[0], true);
  std::unique_ptr<CharSetCvt> cvt = Converter(kCases[0], true);
  for (auto _ : state) {
    int length = 0;
    const char* out = cvt->ConvertToOwnBuffer(
        in.data(), static_cast<int>(in.size()), &length);
    if (out == nullptr) state.SkipWithError("failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// For example, the ShiftJis case gives "Utf8ToShiftJis/Ours" when fromUtf8 is true and
// "ShiftJisToUtf8/Ours" when it is false. Ratio pairs find benchmarks by these strings, so they
// must match the registered names exactly.
std::string Name(const Case& c, bool fromUtf8, const char* who) {
  const std::string direction = fromUtf8 ? std::string("Utf8To") + c.name
                                         : c.name + std::string("ToUtf8");
  return direction + "/" + who;
}

}  // namespace

int main(int argc, char** argv) {
  RatioReporter::Pairs pairs;
  for (const Case& c : kCases) {
    for (bool fromUtf8 : {true, false}) {
      benchmark::RegisterBenchmark(Name(c, fromUtf8, "Iconv").c_str(), Iconv,
                                   &c, fromUtf8)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(Name(c, fromUtf8, "Ours").c_str(), Ours, &c,
                                   fromUtf8)
          ->Unit(benchmark::kMillisecond);
      // Each pair puts ours first and iconv second, for the same case and direction.
      pairs.emplace_back(Name(c, fromUtf8, "Ours"), Name(c, fromUtf8, "Iconv"));
    }
  }
  benchmark::RegisterBenchmark("Utf8ToUtf16/OwnBuffer", OwnBuffer)
      ->Unit(benchmark::kMillisecond);
  // The other East Asian sets against Shift-JIS.
  for (const Case& c : kCases) {
    // This keeps EucJp and every name starting with 'C' (Cp949, Cp936, Cp950). EucJpJapanese fails
    // the exact comparison and ShiftJisJapanese does not start with 'C', so both are left out.
    // Each kept case is compared with ShiftJis in the same direction.
    if (std::strcmp(c.name, "EucJp") != 0 && c.name[0] != 'C') continue;
    for (bool fromUtf8 : {true, false}) {
      pairs.emplace_back(Name(c, fromUtf8, "Ours"),
                         Name(kCases[2], fromUtf8, "Ours"));
    }
  }
  return RunWithRatios(argc, argv, std::move(pairs));
}
