// Temporary names and the claiming of one in a directory.
//
// A temporary name ("tmp.<pid>.<thread>.<counter>") differs between
// processes, threads and successive calls. A name is claimed by making it
// exclusively, never through a link, so two claimants never share one. The
// file objects' own ways of naming themselves after a claimed name
// (FileSys::MakeTempBeside, FileSys::MakeTempInTempDir) are defined here
// too.
#ifndef FILES_TEMPNAME_H
#define FILES_TEMPNAME_H

namespace q9 {

class StrBuf;
class StrPtr;

// The longest temporary name, terminator included.
const int kTempNameSize = 63;

// Writes this thread's next temporary name into out (kTempNameSize bytes).
void MakeTempName(char* out);

// Claims a fresh temporary name in a directory by making it exclusively,
// never through a link: an empty file of the mode (umask applied), or a link to
// linkTarget when one is given. The directory is the one dirFd holds, or,
// with AT_FDCWD, the one dir names; path is dir joined with the name.
// Tries `tries` names (filesys.maketmp when not positive). False, with
// errno telling why, when every name tried was taken or the directory
// refused it; path and name then hold the last one tried. With keptFd,
// the empty file made stays open for writing there (above the standard
// descriptors), else it is closed.
bool ClaimTempName(int dirFd, const StrPtr& dir, const char* linkTarget,
                   int tries, StrBuf* path, StrBuf* name, int* keptFd = nullptr,
                   int mode = 0600);

}  // namespace q9

#endif  // FILES_TEMPNAME_H
