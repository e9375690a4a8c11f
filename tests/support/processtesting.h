// What the system shows of a process, for tests of children and of the
// children they leave behind.
#ifndef TESTS_SUPPORT_PROCESSTESTING_H
#define TESTS_SUPPORT_PROCESSTESTING_H

#include <fstream>
#include <iterator>
#include <string>

// The state letter of a process (R, S, Z, ...), or 0 when there is none
// (a child that has been reaped).
inline char ProcessState(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size()
             ? 0
             : stat[paren + 2];
}

// Not ended: neither gone nor a zombie.
inline bool Running(int pid) {
  char state = ProcessState(pid);
  return state != 0 && state != 'Z' && state != 'X';
}

#endif  // TESTS_SUPPORT_PROCESSTESTING_H
