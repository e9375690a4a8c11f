// MsgClient: the records.  Each code is packed from its fields and checked
// at compile time.

#include "support/msgclient.h"

namespace q9 {

// Every record here passes 8 as the fourth argument, the class's Subsystem, and a second argument
// equal to the number of %name% placeholders in its text: 0 for this one.
const MessageId MsgClient::ConnectFailed = {
    CheckedMessageCode<3, 0, 38, 8, 1>::value,
    "Connect to server failed; check $Q9PORT."};
// Fatal is one of six records with 4 as the first argument; the others are UnknownCharset,
// ProgrammingError and the three Bad filetype records.
const MessageId MsgClient::Fatal = {CheckedMessageCode<4, 0, 34, 8, 2>::value,
                                    "Fatal client error; disconnecting!"};
// The third argument is 34 in most records; the exceptions are ConnectFailed (38), this record
// (1), Ticket (0) and the three Bad filetype records (4).
const MessageId MsgClient::UnknownFlag = {
    CheckedMessageCode<3, 0, 1, 8, 3>::value, "Unknown flag.  Try ? for help."};
// One placeholder, %file%, so the second argument is 1.
const MessageId MsgClient::ClobberWritable = {
    CheckedMessageCode<3, 1, 34, 8, 4>::value,
    "Can't clobber writable file %file%"};
const MessageId MsgClient::MkdirFailed = {
    CheckedMessageCode<3, 1, 34, 8, 5>::value,
    "can't create directory for %file%"};
const MessageId MsgClient::TerminalEof = {
    CheckedMessageCode<3, 0, 34, 8, 6>::value, "EOF reading terminal."};
// A placeholder may open the text, as %type% does here; the count is still 1.
const MessageId MsgClient::CantEditType = {
    CheckedMessageCode<3, 1, 34, 8, 7>::value,
    "%type% - can't edit this type of file!"};
const MessageId MsgClient::NoMergeProgram = {
    CheckedMessageCode<3, 0, 34, 8, 8>::value,
    "No merge program specified with $Q9MERGE or $MERGE."};
// Two placeholders, %file% and %dir%, give 2; the quotes around %dir% are plain text.
const MessageId MsgClient::SymlinkInPath = {
    CheckedMessageCode<1, 2, 34, 8, 9>::value,
    "%file% - symlink at '%dir%', file can't be added."};
// The fifth argument jumps from 9 to 18 here: no record in this file uses 10 through 17.
const MessageId MsgClient::ResolveManually = {
    CheckedMessageCode<1, 0, 34, 8, 18>::value, "Must resolve manually."};
const MessageId MsgClient::NonTextMerge = {
    CheckedMessageCode<1, 0, 34, 8, 19>::value, "Non-text file merge."};
// Adjacent string literals are joined at compile time, so the four placeholders are counted over
// the whole joined text, with %conflicting% in the second piece.
const MessageId MsgClient::MergeChunks = {
    CheckedMessageCode<1, 4, 34, 8, 20>::value,
    "Diff chunks: %yours% yours + %theirs% theirs + %both% both + "
    "%conflicting% conflicting"};
const MessageId MsgClient::MergeChunksNoBase = {
    CheckedMessageCode<1, 1, 34, 8, 21>::value,
    "Diff chunks: %chunks% between yours and theirs (no common base)"};
// Prompt texts such as this end in a space with no newline; the only placeholder is
// %mergeDefault%.
const MessageId MsgClient::MergePrompt = {
    CheckedMessageCode<1, 1, 34, 8, 22>::value,
    "Accept(a) Edit(e) Diff(d) Merge (m) Skip(s) Help(?) [%mergeDefault%]: "};
// No placeholder, so 0; the y/n in parentheses is plain text.
const MessageId MsgClient::MarkersConfirm = {
    CheckedMessageCode<1, 0, 34, 8, 23>::value,
    "There are still change markers: confirm accept (y/n)? "};
const MessageId MsgClient::EditsConfirm = {
    CheckedMessageCode<1, 0, 34, 8, 24>::value,
    "Use 'ae' to indicate original edits: confirm accept merge (y/n)? "};
const MessageId MsgClient::TheirsConfirm = {
    CheckedMessageCode<1, 0, 34, 8, 25>::value,
    "This overrides your changes: confirm accept (y/n)? "};
// BinaryPrompt and BinaryEditPrompt carry the same single placeholder as MergePrompt,
// %mergeDefault%.
const MessageId MsgClient::BinaryPrompt = {
    CheckedMessageCode<1, 1, 34, 8, 26>::value,
    "Accept (at/ay) Skip (s) Help (?) [%mergeDefault%]: "};
const MessageId MsgClient::BinaryEditPrompt = {
    CheckedMessageCode<1, 1, 34, 8, 27>::value,
    "Accept (at/ay) Edit (et/ey) Skip (s) Help (?) [%mergeDefault%]: "};
// Same four placeholders as MergeChunks under its own fifth argument, 28; 29 is used by no record
// here.
const MessageId MsgClient::NonTextChunks = {
    CheckedMessageCode<1, 4, 34, 8, 28>::value,
    "Non-text diff: %yours% yours + %theirs% theirs + %both% both + "
    "%conflicting% conflicting"};
// %type% and %type2% are separate names, so with %file% the count is 3.
const MessageId MsgClient::TypeAssumed = {
    CheckedMessageCode<1, 3, 34, 8, 30>::value,
    "%file% - %type%, assuming %type2%."};
const MessageId MsgClient::TypeUsedInstead = {
    CheckedMessageCode<1, 3, 34, 8, 31>::value,
    "%file% - using %type% instead of %type2%"};
const MessageId MsgClient::TypeCantAdd = {
    CheckedMessageCode<1, 2, 34, 8, 32>::value,
    "%file% - %type% file can't be added."};
// The fifth argument skips 33 between TypeCantAdd and this record.
const MessageId MsgClient::CantOverwrite = {
    CheckedMessageCode<3, 1, 34, 8, 34>::value,
    "%file% - can't overwrite existing file."};
const MessageId MsgClient::FileMissing = {
    CheckedMessageCode<3, 1, 34, 8, 35>::value,
    "%file% - file does not exist."};
// The text is only the placeholder, so the count is 1; this is the single record with 0 as its
// third argument.
const MessageId MsgClient::Ticket = {CheckedMessageCode<1, 1, 0, 8, 36>::value,
                                     "%ticket%"};
// Three placeholders across two joined literals: %clientFile%, %clientDigest% and %serverDigest%.
const MessageId MsgClient::DigestMismatch = {
    CheckedMessageCode<3, 3, 34, 8, 37>::value,
    "%clientFile% corrupted during transfer (or bad on the server) "
    "%clientDigest% vs %serverDigest%"};
const MessageId MsgClient::OutsidePath = {
    CheckedMessageCode<3, 2, 34, 8, 38>::value,
    "File %clientFile% is not inside permitted filesystem path %clientPath%"};
// 40 follows 38: no record in this file uses 39.
const MessageId MsgClient::OpenFailed = {
    CheckedMessageCode<3, 0, 34, 8, 40>::value, "Error opening file."};
// TypeAssumed's text with %modified% added, so 4 where TypeAssumed has 3.
const MessageId MsgClient::TypeAssumedModified = {
    CheckedMessageCode<1, 4, 34, 8, 41>::value,
    "%file% - %type%, assuming %type2% (%modified%)."};
const MessageId MsgClient::UnknownCharset = {
    CheckedMessageCode<4, 1, 34, 8, 42>::value, "Unknown Q9CHARSET %charset%."};
// After this record the fifth argument jumps from 43 to 88.
const MessageId MsgClient::EditKept = {
    CheckedMessageCode<3, 1, 34, 8, 43>::value,
    "Edited File %file% kept due to errors."};
const MessageId MsgClient::CantActOnModified = {
    CheckedMessageCode<3, 2, 34, 8, 88>::value,
    "Can't %action% modified file %file%"};
const MessageId MsgClient::ProgrammingError = {
    CheckedMessageCode<4, 1, 34, 8, 89>::value, "Programming error:  %err%"};
const MessageId MsgClient::UrlProtocol = {
    CheckedMessageCode<3, 0, 34, 8, 90>::value,
    "Can't navigate to URL: protocol must either be http or https!"};
const MessageId MsgClient::NavigateUrl = {
    CheckedMessageCode<1, 1, 34, 8, 91>::value, "Navigate to URL: %url%"};
// 92 is skipped between NavigateUrl and this record.
const MessageId MsgClient::DirNotEmpty = {
    CheckedMessageCode<3, 1, 34, 8, 93>::value,
    "Directory %directory% is not empty."};
// %directory% occurs twice and %file% once, and the count given is 3: the second argument counts
// occurrences, not distinct names. The embedded \n split the text into four lines.
const MessageId MsgClient::RevertMovedDir = {
    CheckedMessageCode<3, 3, 34, 8, 94>::value,
    "Can't revert moved file %file%\n"
    "since the original file %directory%\n"
    "is now a directory which contains more than just the moved file.\n"
    "Remove all files from %directory% and try again."};
// The three Bad filetype records share 4 as both first and third arguments; the latter two name
// %flag% and %type%, hence 2.
const MessageId MsgClient::BadFileType = {
    CheckedMessageCode<4, 1, 4, 8, 95>::value, "Bad filetype code: %type%"};
const MessageId MsgClient::BadLineEnding = {
    CheckedMessageCode<4, 2, 4, 8, 96>::value,
    "Bad line ending flag (%flag%) in filetype code: %type%"};
const MessageId MsgClient::BadUncompress = {
    CheckedMessageCode<4, 2, 4, 8, 97>::value,
    "Bad uncompress flag (%flag%) in filetype code: %type%"};
const MessageId MsgClient::AltSyncBadJson = {
    CheckedMessageCode<3, 1, 34, 8, 98>::value,
    "AltSync Error: Invalid JSON response: %blob%"};
const MessageId MsgClient::AltSyncNoResult = {
    CheckedMessageCode<3, 1, 34, 8, 99>::value,
    "AltSync Error: JSON response missing 'result' key: %blob%"};
// 100 is skipped after AltSyncNoResult, and 103 after AltSyncPassthrough.
const MessageId MsgClient::AltSyncError = {
    CheckedMessageCode<3, 1, 34, 8, 101>::value, "AltSync Error: %err%"};
const MessageId MsgClient::AltSyncPassthrough = {
    CheckedMessageCode<3, 1, 34, 8, 102>::value,
    "AltSync Error: Cannot passthrough AltSync command: %cmd%"};
const MessageId MsgClient::AltSyncStart = {
    CheckedMessageCode<3, 0, 34, 8, 104>::value,
    "AltSync Error: Failed to start AltSync agent."};
const MessageId MsgClient::OutOfBounds = {
    CheckedMessageCode<3, 0, 34, 8, 105>::value,
    "Data received out of boundaries."};

// From this record to the end of the file the fifth argument runs 106 through 126 with no gap.
const MessageId MsgClient::ConfigFileName = {
    CheckedMessageCode<3, 2, 34, 8, 106>::value,
    "%file% - can't write a file named %config%, the name of the "
    "configuration files (Q9CONFIG)."};
// The quoted '/', '.' and '..' are plain text; only %clientFile% counts, giving 1.
const MessageId MsgClient::NotAFileName = {
    CheckedMessageCode<3, 1, 34, 8, 107>::value,
    "File %clientFile% does not end in a file name (it ends in '/', '.' "
    "or '..')."};
const MessageId MsgClient::NulInFileName = {
    CheckedMessageCode<3, 1, 34, 8, 108>::value,
    "File %clientFile% has a NUL byte in its name."};
const MessageId MsgClient::LinkToProtected = {
    CheckedMessageCode<3, 2, 34, 8, 109>::value,
    "%clientFile% - can't make a link to %target%, which is, holds or leads "
    "to a ticket, trust, enviro or configuration file."};
const MessageId MsgClient::ConfigDirectory = {
    CheckedMessageCode<3, 2, 34, 8, 110>::value,
    "%file% - can't move or replace a directory the configuration files "
    "(%config%, Q9CONFIG) are read in or through."};

const MessageId MsgClient::LinkClimbsAfterName = {
    CheckedMessageCode<3, 2, 34, 8, 111>::value,
    "%clientFile% - can't make a link to %target%: a '..' may only lead a "
    "link's target."};
// Four placeholders: %clientFile%, %target%, %link% and %linkTarget%, spread over three joined
// literals.
const MessageId MsgClient::LinkThroughClimbingLink = {
    CheckedMessageCode<3, 4, 34, 8, 112>::value,
    "%clientFile% - can't make a link to %target%: on its way, the link "
    "%link% leads to %linkTarget%, and a '..' may only lead a link's "
    "target."};
const MessageId MsgClient::LinkIntoProcess = {
    CheckedMessageCode<3, 2, 34, 8, 113>::value,
    "%clientFile% - can't make a link to %target%, which leads into the "
    "process file system, where each program that follows it finds places "
    "of its own."};
// The arrow between %link% and %target% is plain text; with %file% and %file2% the count is 4.
const MessageId MsgClient::MoveCarriesLink = {
    CheckedMessageCode<3, 4, 34, 8, 114>::value,
    "%file% - can't be moved to %file2%: it carries the link %link% -> "
    "%target%, which may not stand where the move would put it."};
const MessageId MsgClient::MoveLinksUnread = {
    CheckedMessageCode<3, 2, 34, 8, 115>::value,
    "%file% - can't be moved to %file2%: the links it carries can't all be "
    "read."};
const MessageId MsgClient::MergedLinkNoTarget = {
    CheckedMessageCode<3, 1, 34, 8, 116>::value,
    "%clientFile% - can't make the merged link: the outcome holds no target, "
    "and a merge of links makes a link or nothing."};
const MessageId MsgClient::MergedLinkMarkers = {
    CheckedMessageCode<3, 1, 34, 8, 117>::value,
    "%clientFile% - can't make the merged link: the result holds conflict "
    "markers, and a merge of links makes a link or nothing."};
// The size limit appears only as literal wording in the text, not as a placeholder, so the count
// stays 1.
const MessageId MsgClient::IgnoreFileTooLong = {
    CheckedMessageCode<1, 1, 34, 8, 118>::value,
    "%file% - ignore file not read: it is longer than 1 MiB (1,048,576 "
    "bytes)."};
// IgnoreFileNotRegular (119) is defined before IgnoreFileOutside (120), but All lists them the
// other way round.
const MessageId MsgClient::IgnoreFileNotRegular = {
    CheckedMessageCode<1, 1, 34, 8, 119>::value,
    "%file% - ignore file not read: it is no regular file."};
const MessageId MsgClient::IgnoreFileOutside = {
    CheckedMessageCode<1, 2, 34, 8, 120>::value,
    "%file% - ignore file not read: it lies or leads outside the client "
    "path (%clientPath%); one outside it is read only when Q9IGNORE names "
    "it by its full path."};
// Likewise All lists IgnoreFileProtected (122) before this record (121).
const MessageId MsgClient::IgnoreFileWayLeavesPath = {
    CheckedMessageCode<1, 2, 34, 8, 121>::value,
    "%file% - ignore file not read: its way enters the client path "
    "(%clientPath%) and leaves it again."};
const MessageId MsgClient::IgnoreFileProtected = {
    CheckedMessageCode<1, 1, 34, 8, 122>::value,
    "%file% - ignore file not read: it is or leads to a file the client "
    "keeps from the server (a ticket, trust or enviro file)."};
// Three placeholders and 3 as first argument, unlike the neighbouring ignore-file records, which
// carry 1.
const MessageId MsgClient::MovedLinkOutside = {
    CheckedMessageCode<3, 3, 34, 8, 123>::value,
    "%file% - can't be moved to %file2%: it is a link to %target%, which "
    "leads outside the client path."};
const MessageId MsgClient::IgnoreFileWayUnfollowed = {
    CheckedMessageCode<1, 1, 34, 8, 124>::value,
    "%file% - ignore file not read: its way can't be followed to the file."};
// TempReplacedRemoved and TempReplacedLeft are the only records with 2 as the first argument; both
// name %file% and %node%.
const MessageId MsgClient::TempReplacedRemoved = {
    CheckedMessageCode<2, 2, 34, 8, 125>::value,
    "%file% was replaced by %node% while it was open; what stood at its "
    "name is removed, not followed."};
const MessageId MsgClient::TempReplacedLeft = {
    CheckedMessageCode<2, 2, 34, 8, 126>::value,
    "%file% was replaced by %node% while it was open; it is left as it "
    "stands."};

// Holds each of the 68 records above once, in their order of definition except the two swapped
// ignore-file pairs, so the array is not sorted by the fifth argument.
const MessageId* const MsgClient::All[] = {
    &ConnectFailed,       &Fatal,
    &UnknownFlag,         &ClobberWritable,
    &MkdirFailed,         &TerminalEof,
    &CantEditType,        &NoMergeProgram,
    &SymlinkInPath,       &ResolveManually,
    &NonTextMerge,        &MergeChunks,
    &MergeChunksNoBase,   &MergePrompt,
    &MarkersConfirm,      &EditsConfirm,
    &TheirsConfirm,       &BinaryPrompt,
    &BinaryEditPrompt,    &NonTextChunks,
    &TypeAssumed,         &TypeUsedInstead,
    &TypeCantAdd,         &CantOverwrite,
    &FileMissing,         &Ticket,
    &DigestMismatch,      &OutsidePath,
    &OpenFailed,          &TypeAssumedModified,
    &UnknownCharset,      &EditKept,
    &CantActOnModified,   &ProgrammingError,
    &UrlProtocol,         &NavigateUrl,
    &DirNotEmpty,         &RevertMovedDir,
    &BadFileType,         &BadLineEnding,
    &BadUncompress,       &AltSyncBadJson,
    &AltSyncNoResult,     &AltSyncError,
    &AltSyncPassthrough,  &AltSyncStart,
    &OutOfBounds,         &ConfigFileName,
    &NotAFileName,        &NulInFileName,
    &LinkToProtected,     &ConfigDirectory,
    &LinkClimbsAfterName, &LinkThroughClimbingLink,
    &LinkIntoProcess,     &MoveCarriesLink,
    &MoveLinksUnread,     &MergedLinkNoTarget,
    &MergedLinkMarkers,   &IgnoreFileTooLong,
    &IgnoreFileOutside,   &IgnoreFileNotRegular,
    &IgnoreFileProtected, &IgnoreFileWayLeavesPath,
    &MovedLinkOutside,    &IgnoreFileWayUnfollowed,
    &TempReplacedRemoved, &TempReplacedLeft,
};

// The header declares All without a bound, so sizeof can take its length only in this file; other
// files read Count, here 68.
const int MsgClient::Count = sizeof(All) / sizeof(All[0]);

}  // namespace q9
