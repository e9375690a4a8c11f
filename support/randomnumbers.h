// Random numbers from the C library's random(), seeded once per thread.
//
// srandom() and random() are process-wide; each thread that first asks
// for a number reseeds the shared generator once from the time and the
// process id.  A program that wants a repeatable sequence calls
// SeedRandomOnce() and then srandom() with its own seed.
#ifndef SUPPORT_RANDOMNUMBERS_H
#define SUPPORT_RANDOMNUMBERS_H

namespace q9 {

class StrBuf;

// srandom(time XOR pid) and mark the calling thread seeded.
void SeedRandomOnce();

// low + random() % (high - low + 1); low for an empty or inverted range.
int RandomInRange(int low, int high);

// out becomes length characters, each drawn as RandomInRange draws
// between low and high.
void RandomText(StrBuf& out, int length, char low, char high);

}  // namespace q9

#endif  // SUPPORT_RANDOMNUMBERS_H
