// The standard descriptors (0, 1 and 2) kept for the standard streams: a
// file or directory the library opens never takes one of their numbers,
// though the program started with one of them closed.
#ifndef FILES_STDDESCRIPTORS_H
#define FILES_STDDESCRIPTORS_H

namespace q9 {

// A descriptor above 2 for the given one: 0, 1 and 2 are moved up and
// their numbers refilled with /dev/null. Negative values pass through.
int KeepAboveStdDescriptors(int fd);
// Makes sure standard descriptors are open (onto /dev/null when not): all
// three for a descriptor above 2, else the one given.
void RepairStdDescriptors(int fd);

}  // namespace q9

#endif  // FILES_STDDESCRIPTORS_H
