// Helpers shared by the tests of the table-driven converters.
#ifndef TESTS_CHARSET_CVTTESTING_H
#define TESTS_CHARSET_CVTTESTING_H

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "charset/charsetcvt.h"
#include "tests/charset/peer.h"

using namespace q9;

namespace cvttesting {

// Result of one run of a converter's kernel.
struct KernelRun {
  std::string out;
  size_t consumed;
  int error;
};

// Runs the kernel over the whole text into a heap block of exactly `room`
// bytes (so that the sanitizer sees any write past it), starting from a
// cleared error.
inline KernelRun Kernel(CharSetCvt& cvt, const std::string& in,
                        size_t room = 4096) {
  std::vector<char> block(room);
  const char* source = in.data();
  char* target = block.data();
  cvt.ClearError();
  cvt.Convert(source, in.data() + in.size(), target, block.data() + room);
  return {std::string(block.data(), target), size_t(source - in.data()),
          cvt.GetError()};
}

// The kernel over the whole text through a target of `window` bytes at a
// time; the error of a pass that moved nothing ends it.
inline std::string Windowed(CharSetCvt& cvt, const std::string& in,
                            size_t window) {
  std::string out;
  const char* source = in.data();
  const char* const end = in.data() + in.size();
  std::vector<char> block(window);
  while (source < end) {
    char* target = block.data();
    cvt.ClearError();
    cvt.Convert(source, end, target, block.data() + window);
    if (target == block.data()) return out + "<stuck>";
    out.append(block.data(), target);
  }
  return out;
}

// The text in the converter's own buffer, or "<null>".
inline std::string Own(CharSetCvt& cvt, const std::string& in) {
  int length = -1;
  const char* out = cvt.ConvertToOwnBuffer(in.data(), int(in.size()), &length);
  return out ? std::string(out, length) : "<null>";
}

// The same with '?' for what cannot be converted.
inline std::string Replacing(CharSetCvt& cvt, const std::string& in) {
  int length = -1;
  const char* out = cvt.ConvertReplacing(in.data(), int(in.size()), &length);
  return out ? std::string(out, length) : "<null>";
}

// iconv's conversion of the text, with what it cannot convert dropped.
inline std::string Iconv(const std::string& from, const std::string& to,
                         const std::string& text) {
  peer::WriteFile("iconv.in", text);
  return peer::Run("iconv -c -f " + from + " -t " + to +
                   " iconv.in 2>/dev/null");
}

inline std::unique_ptr<CharSetCvt> Make(CharSetId from, CharSetId to) {
  return CharSetCvt::MakeConverter(from, to);
}

// Splits at line feeds; the text after the last one is dropped.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos;
       start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

// The UTF-8 bytes of a code point.
inline std::string Utf8(unsigned cp) {
  std::string s;
  if (cp < 0x80) {
    s += char(cp);
  } else if (cp < 0x800) {
    s += char(0xC0 | cp >> 6);
    s += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += char(0xE0 | cp >> 12);
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  } else {
    s += char(0xF0 | cp >> 18);
    s += char(0x80 | ((cp >> 12) & 0x3F));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  }
  return s;
}

// One kernel run: the input and what the kernel should write, the error it
// should end with and where the source cursor should rest.
struct KernelCase {
  CharSetId from;
  CharSetId to;
  const char* inHex;
  const char* outHex;
  int error;
  size_t consumed;
};

template <size_t N>
void ExpectKernelCases(const KernelCase (&cases)[N]) {
  for (const KernelCase& c : cases) {
    std::unique_ptr<CharSetCvt> cvt = Make(c.from, c.to);
    ASSERT_TRUE(cvt);
    KernelRun run = Kernel(*cvt, peer::Unhex(c.inHex));
    SCOPED_TRACE(std::to_string(c.from) + "->" + std::to_string(c.to) + " " +
                 c.inHex);
    EXPECT_EQ(c.outHex, peer::Hex(run.out));
    EXPECT_EQ(c.error, run.error);
    EXPECT_EQ(c.consumed, run.consumed);
  }
}

// Runs a table generator under charset/ and compares its output with the
// committed file.
inline void ExpectGeneratedFileCurrent(const std::string& script,
                                       const std::string& generatedFile) {
  const std::string dir = std::string(Q9_SOURCE_DIR) + "/charset/";
  const std::string generated = peer::Run("python3 " + dir + script);
  ASSERT_FALSE(generated.empty()) << script;
  std::ifstream in(dir + generatedFile, std::ios::binary);
  std::stringstream committed;
  committed << in.rdbuf();
  EXPECT_TRUE(committed.str() == generated)
      << "regenerate charset/" << generatedFile << " with charset/" << script;
}

}  // namespace cvttesting

#endif  // TESTS_CHARSET_CVTTESTING_H
