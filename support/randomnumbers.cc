// Random numbers over random().

#include "support/randomnumbers.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "support/strbuf.h"

namespace q9 {

namespace {

thread_local int seeded = 0;

void SeedIfNeeded() {
  if (!seeded) SeedRandomOnce();
}

// One random() reduced to [low, high], computed wide so that no range
// overflows; low for an inverted range.  A number is drawn in every case,
// so the sequence that follows does not depend on the ranges asked for.
long long Draw(long long low, long long high) {
  long drawn = random();
  if (high < low) return low;
  return low + drawn % (high - low + 1);
}

}  // namespace

void SeedRandomOnce() {
  srandom(static_cast<unsigned>(time(nullptr) ^ getpid()));
  seeded = 1;
}

int RandomInRange(int low, int high) {
  SeedIfNeeded();
  return static_cast<int>(Draw(low, high));
}

void RandomText(StrBuf& out, int length, char low, char high) {
  SeedIfNeeded();
  out.Clear();
  if (length <= 0) return;
  char* p = out.Alloc(length);
  for (int i = 0; i < length; ++i) p[i] = static_cast<char>(Draw(low, high));
}

}  // namespace q9
