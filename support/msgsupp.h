// MsgSupp: messages of the support layer: dates, options, settings,
// translation, locks, renames, compression, configurables and digesters.
#ifndef SUPPORT_MSGSUPP_H
#define SUPPORT_MSGSUPP_H

#include "support/error.h"

namespace q9 {

class MsgSupp {
 public:
  static constexpr int Subsystem = 1;

  // "No Translation for parameter '%arg%' value '%value%'!"
  static const MessageId NoTrans;
  // "Invalid date '%date%'."
  static const MessageId InvalidDate;
  // "Too many options on command!"
  static const MessageId TooManyOptions;
  // "Invalid option: -%option%."
  static const MessageId InvalidOption;
  // "Option: -%option% needs argument."
  static const MessageId NeedsArg;
  // "Unexpected arguments."
  static const MessageId Extra;
  // "Missing/wrong number of arguments."
  static const MessageId Missing;
  // "Required parameter '%arg%' not set!"
  static const MessageId NoParm;
  // "Can't set registry on UNIX."
  static const MessageId NoRegistry;
  // "Warning: environment variable hides registry definition of %name%."
  static const MessageId HidesRegistry;
  // "Partial character in translation"
  static const MessageId PartialChar;
  // "Translation of file content failed near line %arg%[ file %name%]"
  static const MessageId ContentTranslation;
  // "Don't know how to translate paths for OS '%arg%'!"
  static const MessageId UnknownPathOs;
  // "Deflate failed!"
  static const MessageId Deflate;
  // "DeflateEnd failed!"
  static const MessageId DeflateEnd;
  // "DeflateInit failed!"
  static const MessageId DeflateInit;
  // "Inflate failed!"
  static const MessageId Inflate;
  // "InflateInit failed!"
  static const MessageId InflateInit;
  // "Gzip magic header wrong!"
  static const MessageId GzipMagic;
  // "Bad parameters passed to mangler!"
  static const MessageId BadMangleParams;
  // "Option: -%option% needs a flag and an argument."
  static const MessageId NeedsFlagArg;
  // "Regular expression error: %text%"
  static const MessageId RegexError;
  // "-%flag%%flag2%='%value%'"
  static const MessageId OptionData;
  // "Option: -%option% needs a non-negative integer argument."
  static const MessageId NeedsNonNegArg;
  // "Unrecognized variable name %varName%. Comment lines should cont..."
  static const MessageId UnrecognizedVariable;
  // "Translation of %path% from %charset1% to %charset2% failed -- c..."
  static const MessageId PathTranslation;
  // "Too many trys to get lock %file%."
  static const MessageId TooManyLockTries;
  // "Unknown configurable: %conf%"
  static const MessageId UnknownConfigurable;
  // "Configurable '%config%' cannot be set to a value less than '%mi..."
  static const MessageId ConfigurableTooSmall;
  // "Configurable '%config%' cannot be set to a value greater than '..."
  static const MessageId ConfigurableTooLarge;
  // "Option code %code% not found in list."
  static const MessageId OptionCodeNotFound;
  // "List index %ilist% is not valid."
  static const MessageId OptionListIndex;
  // "Unrecoverable lock error '%file%' (%errmsg%)."
  static const MessageId LockError;
  // "Rename of %file% to temporary name failed."
  static const MessageId RenameToTemp;
  // "Rename directory creation for %file% failed."
  static const MessageId RenameMkdir;
  // "Rename directory removal for %file% failed."
  static const MessageId RenameRmdir;
  // "Rename directory search for %dir% failed."
  static const MessageId RenameDirSearch;
  // "Rename failed, directory %dir% not empty."
  static const MessageId RenameDirNotEmpty;
  // "%file% was replaced while it was open; it is left as it stands."
  static const MessageId ReplacedWhileOpen;
  static const MessageId ReplacedSinceChecked;
  // "%file% is not a regular file; its content is not read."
  static const MessageId NotRegularFile;
  // "%file% could not be put back; it is left at %tempfile%."
  static const MessageId LeftAtTempName;
  // "Failed to initialise %algo% digester!"
  static const MessageId DigestInit;

  // Every record of the group, for checks and listings.
  static const MessageId* const All[];
  static const int Count;
};

}  // namespace q9

#endif  // SUPPORT_MSGSUPP_H
