// The node layout of a compiled RegexProgram, shared by its compiler and
// its search.
//
// A node is an opcode byte and a 16-bit big-endian offset to the next node
// (0: none; for BACK the offset points backward), followed by the operand
// of ANYOF, ANYBUT and EXACTLY (a NUL-terminated text) or of STAR and PLUS
// (one node). The program's first byte is RegexMagic; nodes start after it.
#ifndef TEXT_REGEXNODES_H
#define TEXT_REGEXNODES_H

#include <cstring>

namespace q9 {

enum RegexOpcode {
  RX_END = 0,      // success
  RX_BOL = 1,      // at the start of the subject
  RX_EOL = 2,      // at the end of the subject
  RX_ANY = 3,      // any one character
  RX_ANYOF = 4,    // one character of the operand set
  RX_ANYBUT = 5,   // one character not in the operand set
  RX_BRANCH = 6,   // one alternative; a chain of BRANCH is an alternation
  RX_BACK = 7,     // loop link, matches nothing
  RX_EXACTLY = 8,  // the operand text
  RX_NOTHING = 9,  // the empty string
  RX_STAR = 10,    // the operand node zero or more times
  RX_PLUS = 11,    // the operand node one or more times
  RX_WORDA = 12,   // start of a word
  RX_WORDZ = 13,   // end of a word
  RX_OPEN = 20,    // RX_OPEN + n: start of group n (1-9)
  RX_CLOSE = 30,   // RX_CLOSE + n: end of group n (1-9)
};

const unsigned char RegexMagic = 156;
const int RegexNodeHeader = 3;

inline bool RegexIsOpen(int op) { return op > RX_OPEN && op < RX_OPEN + 10; }
inline bool RegexIsClose(int op) { return op > RX_CLOSE && op < RX_CLOSE + 10; }
inline bool RegexIsOpcode(int op) {
  return op <= RX_WORDZ || RegexIsOpen(op) || RegexIsClose(op);
}

// A node that starts inside a program of size bytes, with its whole header.
inline bool RegexValidNode(int size, int node) {
  return node > 0 && node + RegexNodeHeader <= size;
}

// Letters, digits and '_' make up words for the word marks.
inline bool RegexIsWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

inline int RegexNextOffset(const unsigned char* program, int node) {
  return (program[node + 1] << 8) | program[node + 2];
}

// The node after `node`, or 0 when there is none.
inline int RegexNextNode(const unsigned char* program, int node) {
  int offset = RegexNextOffset(program, node);
  if (offset == 0) return 0;
  return program[node] == RX_BACK ? node - offset : node + offset;
}

inline int RegexOperand(int node) { return node + RegexNodeHeader; }

// A number below the program's size for each state of a node: distinct
// bytes of the node stand for its distinct states, the header for a
// repeating PLUS (progress 1), the operand text for a part-matched EXACTLY
// (progress: the bytes matched so far).
inline int RegexStateKey(const unsigned char* program, int node, int progress) {
  if (progress == 0) return node;
  return program[node] == RX_PLUS ? node + 1 : node + 2 + progress;
}

// Whether the node at `node` takes c: 1 when it does, 0 when it does not
// (never the NUL), -1 when it is not a one-byte node.
inline int RegexOneByteTakes(const unsigned char* program, int node,
                             unsigned char c) {
  const char* set = reinterpret_cast<const char*>(program + RegexOperand(node));
  switch (program[node]) {
    case RX_ANY:
      return c != 0;
    case RX_ANYOF:
      return c != 0 && std::strchr(set, c) != nullptr;
    case RX_ANYBUT:
      return c != 0 && std::strchr(set, c) == nullptr;
    case RX_EXACTLY:
      return c != 0 && static_cast<unsigned char>(set[0]) == c;
    default:
      return -1;
  }
}

}  // namespace q9

#endif  // TEXT_REGEXNODES_H
