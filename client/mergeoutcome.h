// What a resolve chose for one file.
#ifndef CLIENT_MERGEOUTCOME_H
#define CLIENT_MERGEOUTCOME_H

enum MergeOutcome : int {
  MergeNothing = 0,  // nothing chosen (also a failed prompt)
  MergeSkip = 1,
  MergeMerged = 2,
  MergeEdit = 3,
  MergeTheirs = 4,
  MergeYours = 5,
};

#endif  // CLIENT_MERGEOUTCOME_H
