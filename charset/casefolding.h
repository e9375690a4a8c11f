// The simple case folding of Unicode 5.2 beyond ASCII, as sorted code
// pairs: kFoldBmp by code point, kFoldSupplementary by the offset from
// U+10000 of characters in U+10000-U+1FFFF.
#ifndef CHARSET_CASEFOLDING_H
#define CHARSET_CASEFOLDING_H

#include "charset/codepair.h"

namespace q9 {

extern const CodePair kFoldBmp[];
extern const int kFoldBmpCount;
extern const CodePair kFoldSupplementary[];
extern const int kFoldSupplementaryCount;

}  // namespace q9

#endif  // CHARSET_CASEFOLDING_H
