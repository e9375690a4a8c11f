// Helpers that let the character-set tests ask independent tools (Python's
// codecs, iconv) for the expected bytes.
#ifndef TESTS_CHARSET_PEER_H
#define TESTS_CHARSET_PEER_H

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace q9;

namespace peer {

inline std::string WriteFile(const std::string& name, const std::string& data) {
  std::ofstream(name, std::ios::binary) << data;
  return name;
}

// Runs a shell command and returns its standard output.
inline std::string Run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    pclose(pipe);
  }
  return out;
}

// Runs a Python script with `input` on standard input; the output lines.
inline std::vector<std::string> Python(const std::string& script,
                                       const std::string& input = "") {
  WriteFile("peer.py", script);
  WriteFile("peer.in", input);
  std::istringstream out(Run("python3 peer.py < peer.in"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

inline std::string Unhex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

inline std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  return hex;
}

inline std::vector<std::string> Fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string f; in >> f;) fields.push_back(f);
  return fields;
}

}  // namespace peer

#endif  // TESTS_CHARSET_PEER_H
