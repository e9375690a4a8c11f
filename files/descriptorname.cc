/*
 * Writes "/proc/self/fd/" followed by the descriptor's decimal digits into a fixed buffer by hand;
 * the digits are gathered lowest first, then copied in reverse.
 */
#include "files/descriptorname.h"

#include <cstring>

namespace q9 {

DescriptorName::DescriptorName(int fd) {
  static const char kPrefix[] = "/proc/self/fd/";
  memcpy(text, kPrefix, sizeof kPrefix - 1);
  char digits[12];
  int count = 0;
  // Taking the magnitude in unsigned arithmetic covers even the most negative int; for example, -7
  // gives 7, and the '-' is written before the digits.
  unsigned value = fd < 0 ? 0u - static_cast<unsigned>(fd) : fd;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  char* at = text + sizeof kPrefix - 1;
  if (fd < 0) *at++ = '-';
  while (count > 0) *at++ = digits[--count];
  *at = '\0';
}

}  // namespace q9
