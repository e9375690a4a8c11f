// What a resolve chose for one file.
#ifndef CLIENT_MERGEOUTCOME_H
#define CLIENT_MERGEOUTCOME_H

namespace q9 {

enum MergeOutcome : int {
  MergeNothing = 0,  // nothing chosen (also a failed prompt)
  MergeSkip = 1,
  MergeMerged = 2,
  MergeEdit = 3,
  MergeTheirs = 4,
  MergeYours = 5,
};

}  // namespace q9

#endif  // CLIENT_MERGEOUTCOME_H
