// UTF-8 to UTF-16 of 64 MiB of mixed text: our kernel against glibc iconv
// on the same data, in the same run.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "charset/charsetcvtunicode.h"

namespace {

const size_t kSize = 64u << 20;

// Mostly ASCII prose with Latin, Cyrillic, CJK and astral characters.
const std::string& Text() {
  static const std::string text = [] {
    const std::string line =
        "The quick brown fox jumps over the lazy dog; caf\xC3\xA9 na\xC3\xAFve "
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80 1234567890\n";
    std::string t;
    t.reserve(kSize + line.size());
    while (t.size() + line.size() <= kSize) t += line;
    return t;
  }();
  return text;
}

void Utf8ToUtf16Ours(benchmark::State& state) {
  const std::string& in = Text();
  std::vector<char> out(in.size() * 2 + 16);
  CharSetCvtUTF816 cvt(CharSetCvtUTF16::kLittleEndian, false);
  for (auto _ : state) {
    const char* source = in.data();
    char* target = out.data();
    cvt.ClearError();
    cvt.Convert(source, in.data() + in.size(), target, out.data() + out.size());
    if (source != in.data() + in.size()) state.SkipWithError("incomplete");
    benchmark::DoNotOptimize(target);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void Utf8ToUtf16ToOwnBuffer(benchmark::State& state) {
  const std::string& in = Text();
  CharSetCvtUTF816 cvt(CharSetCvtUTF16::kLittleEndian, false);
  for (auto _ : state) {
    int length = 0;
    const char* out = cvt.ConvertToOwnBuffer(in.data(), static_cast<int>(in.size()), &length);
    if (out == nullptr) state.SkipWithError("failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void Utf8ToUtf16Iconv(benchmark::State& state) {
  const std::string& in = Text();
  std::vector<char> out(in.size() * 2 + 16);
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  for (auto _ : state) {
    char* source = const_cast<char*>(in.data());
    size_t left = in.size();
    char* target = out.data();
    size_t room = out.size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &source, &left, &target, &room) == static_cast<size_t>(-1)) {
      state.SkipWithError("iconv failed");
    }
    benchmark::DoNotOptimize(target);
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

BENCHMARK(Utf8ToUtf16Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(Utf8ToUtf16Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Utf8ToUtf16ToOwnBuffer)->Unit(benchmark::kMillisecond);

}  // namespace
