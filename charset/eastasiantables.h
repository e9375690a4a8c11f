// The East Asian code tables: for each set, its codes to code points and
// the reverse, as sorted code pairs (see charset/eastasiantables.py for
// what each holds and the EUC-JP key layout).
#ifndef CHARSET_EASTASIANTABLES_H
#define CHARSET_EASTASIANTABLES_H

#include "charset/codepair.h"

namespace q9 {

extern const CodePair kShiftJisToUnicode[];
extern const int kShiftJisToUnicodeCount;
extern const CodePair kUnicodeToShiftJis[];
extern const int kUnicodeToShiftJisCount;
extern const CodePair kEucJpToUnicode[];
extern const int kEucJpToUnicodeCount;
extern const CodePair kUnicodeToEucJp[];
extern const int kUnicodeToEucJpCount;
extern const CodePair kCp949ToUnicode[];
extern const int kCp949ToUnicodeCount;
extern const CodePair kUnicodeToCp949[];
extern const int kUnicodeToCp949Count;
extern const CodePair kCp936ToUnicode[];
extern const int kCp936ToUnicodeCount;
extern const CodePair kUnicodeToCp936[];
extern const int kUnicodeToCp936Count;
extern const CodePair kCp950ToUnicode[];
extern const int kCp950ToUnicodeCount;
extern const CodePair kUnicodeToCp950[];
extern const int kUnicodeToCp950Count;

}  // namespace q9

#endif  // CHARSET_EASTASIANTABLES_H
