// MsgClient: messages of client services: file transfer, resolve prompts,
// file types and alt-sync.
#ifndef SUPPORT_MSGCLIENT_H
#define SUPPORT_MSGCLIENT_H

#include "support/error.h"

namespace q9 {

class MsgClient {
 public:
  static constexpr int Subsystem = 8;

  // "Connect to server failed; check $Q9PORT."
  static const MessageId ConnectFailed;
  // "Fatal client error; disconnecting!"
  static const MessageId Fatal;
  // "Unknown flag.  Try ? for help."
  static const MessageId UnknownFlag;
  // "Can't clobber writable file %file%"
  static const MessageId ClobberWritable;
  // "can't create directory for %file%"
  static const MessageId MkdirFailed;
  // "EOF reading terminal."
  static const MessageId TerminalEof;
  // "%type% - can't edit this type of file!"
  static const MessageId CantEditType;
  // "No merge program specified with $Q9MERGE or $MERGE."
  static const MessageId NoMergeProgram;
  // "%file% - symlink at '%dir%', file can't be added."
  static const MessageId SymlinkInPath;
  // "Must resolve manually."
  static const MessageId ResolveManually;
  // "Non-text file merge."
  static const MessageId NonTextMerge;
  // "Diff chunks: %yours% yours + %theirs% theirs + %both% both + %c..."
  static const MessageId MergeChunks;
  // "Diff chunks: %chunks% between yours and theirs (no common base)"
  static const MessageId MergeChunksNoBase;
  // "Accept(a) Edit(e) Diff(d) Merge (m) Skip(s) Help(?) [%mergeDefa..."
  static const MessageId MergePrompt;
  // "There are still change markers: confirm accept (y/n)? "
  static const MessageId MarkersConfirm;
  // "Use 'ae' to indicate original edits: confirm accept merge (y/n)? "
  static const MessageId EditsConfirm;
  // "This overrides your changes: confirm accept (y/n)? "
  static const MessageId TheirsConfirm;
  // "Accept (at/ay) Skip (s) Help (?) [%mergeDefault%]: "
  static const MessageId BinaryPrompt;
  // "Accept (at/ay) Edit (et/ey) Skip (s) Help (?) [%mergeDefault%]: "
  static const MessageId BinaryEditPrompt;
  // "Non-text diff: %yours% yours + %theirs% theirs + %both% both + ..."
  static const MessageId NonTextChunks;
  // "%file% - %type%, assuming %type2%."
  static const MessageId TypeAssumed;
  // "%file% - using %type% instead of %type2%"
  static const MessageId TypeUsedInstead;
  // "%file% - %type% file can't be added."
  static const MessageId TypeCantAdd;
  // "%file% - can't overwrite existing file."
  static const MessageId CantOverwrite;
  // "%file% - file does not exist."
  static const MessageId FileMissing;
  // "%ticket%"
  static const MessageId Ticket;
  // "%clientFile% corrupted during transfer (or bad on the server) %..."
  static const MessageId DigestMismatch;
  // "File %clientFile% is not inside permitted filesystem path %clie..."
  static const MessageId OutsidePath;
  // "Error opening file."
  static const MessageId OpenFailed;
  // "%file% - %type%, assuming %type2% (%modified%)."
  static const MessageId TypeAssumedModified;
  // "Unknown Q9CHARSET %charset%."
  static const MessageId UnknownCharset;
  // "Edited File %file% kept due to errors."
  static const MessageId EditKept;
  // "Can't %action% modified file %file%"
  static const MessageId CantActOnModified;
  // "Programming error:  %err%"
  static const MessageId ProgrammingError;
  // "Can't navigate to URL: protocol must either be http or https!"
  static const MessageId UrlProtocol;
  // "Navigate to URL: %url%"
  static const MessageId NavigateUrl;
  // "Directory %directory% is not empty."
  static const MessageId DirNotEmpty;
  // "Can't revert moved file %file%\nsince the original file %direct..."
  static const MessageId RevertMovedDir;
  // "Bad filetype code: %type%"
  static const MessageId BadFileType;
  // "Bad line ending flag (%flag%) in filetype code: %type%"
  static const MessageId BadLineEnding;
  // "Bad uncompress flag (%flag%) in filetype code: %type%"
  static const MessageId BadUncompress;
  // "AltSync Error: Invalid JSON response: %blob%"
  static const MessageId AltSyncBadJson;
  // "AltSync Error: JSON response missing 'result' key: %blob%"
  static const MessageId AltSyncNoResult;
  // "AltSync Error: %err%"
  static const MessageId AltSyncError;
  // "AltSync Error: Cannot passthrough AltSync command: %cmd%"
  static const MessageId AltSyncPassthrough;
  // "AltSync Error: Failed to start AltSync agent."
  static const MessageId AltSyncStart;
  // "Data received out of boundaries."
  static const MessageId OutOfBounds;
  // "%file% - can't write a file named %config%, the name of the ..."
  static const MessageId ConfigFileName;
  // "File %clientFile% does not end in a file name (it ends in '/', ..."
  static const MessageId NotAFileName;
  // "File %clientFile% has a NUL byte in its name."
  static const MessageId NulInFileName;
  // "%clientFile% - can't make a link to %target%, which is, holds or ..."
  static const MessageId LinkToProtected;
  // "%file% - can't move or replace a directory the configuration ..."
  static const MessageId ConfigDirectory;
  // "%clientFile% - can't make a link to %target%: a '..' may only lead ..."
  static const MessageId LinkClimbsAfterName;
  // "%clientFile% - can't make a link to %target%: on its way, the link ..."
  static const MessageId LinkThroughClimbingLink;
  // "%clientFile% - can't make a link to %target%, which leads into the ..."
  static const MessageId LinkIntoProcess;
  // "%file% - can't be moved to %file2%: it carries the link %link% -> ..."
  static const MessageId MoveCarriesLink;
  // "%file% - can't be moved to %file2%: the links it carries can't all ..."
  static const MessageId MoveLinksUnread;
  // "%clientFile% - can't make the merged link: the outcome holds no ..."
  static const MessageId MergedLinkNoTarget;
  // "%clientFile% - can't make the merged link: the result holds ..."
  static const MessageId MergedLinkMarkers;
  // "%file% - ignore file not read: it is longer than 1 MiB ..."
  static const MessageId IgnoreFileTooLong;
  // "%file% - ignore file not read: it is no regular file."
  static const MessageId IgnoreFileNotRegular;
  // "%file% - ignore file not read: it lies or leads outside the ..."
  static const MessageId IgnoreFileOutside;
  // "%file% - ignore file not read: its way enters the client path ..."
  static const MessageId IgnoreFileWayLeavesPath;
  // "%file% - ignore file not read: it is or leads to a file the ..."
  static const MessageId IgnoreFileProtected;
  // "%file% - can't be moved to %file2%: it is a link to %target%, ..."
  static const MessageId MovedLinkOutside;
  // "%file% - ignore file not read: its way can't be followed to the ..."
  static const MessageId IgnoreFileWayUnfollowed;
  // "%file% was replaced by %node% while it was open; what stood at its ..."
  static const MessageId TempReplacedRemoved;
  // "%file% was replaced by %node% while it was open; it is left as it ..."
  static const MessageId TempReplacedLeft;

  // Every record of the group, for checks and listings.
  static const MessageId* const All[];
  static const int Count;
};

}  // namespace q9

#endif  // SUPPORT_MSGCLIENT_H
