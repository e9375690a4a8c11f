// MsgSupp: the records.  Each code is packed from its fields and checked
// at compile time.

#include "support/msgsupp.h"

namespace q9 {

// Each record pairs a code built by CheckedMessageCode from five template arguments with a text
// whose %name% fields stand for values given with the message. In every record of this file the
// fourth argument is 1, the same as MsgSupp::Subsystem, and the fifth differs from record to
// record and rises down the file; a new record keeps both patterns.
const MessageId MsgSupp::NoTrans = {
    CheckedMessageCode<2, 2, 4, 1, 1>::value,
    "No Translation for parameter '%arg%' value '%value%'!"};
const MessageId MsgSupp::InvalidDate = {
    CheckedMessageCode<3, 1, 1, 1, 2>::value, "Invalid date '%date%'."};
const MessageId MsgSupp::TooManyOptions = {
    CheckedMessageCode<4, 0, 33, 1, 3>::value, "Too many options on command!"};
// The option texts put the dash before %option% themselves, so the field holds just the option
// letter: option p gives "Invalid option: -p.". NeedsArg, NeedsFlagArg and NeedsNonNegArg work the
// same way.
const MessageId MsgSupp::InvalidOption = {
    CheckedMessageCode<3, 1, 1, 1, 4>::value, "Invalid option: -%option%."};
const MessageId MsgSupp::NeedsArg = {CheckedMessageCode<3, 1, 1, 1, 5>::value,
                                     "Option: -%option% needs argument."};
const MessageId MsgSupp::Extra = {CheckedMessageCode<3, 0, 1, 1, 6>::value,
                                  "Unexpected arguments."};
const MessageId MsgSupp::Missing = {CheckedMessageCode<3, 0, 1, 1, 7>::value,
                                    "Missing/wrong number of arguments."};
const MessageId MsgSupp::NoParm = {CheckedMessageCode<4, 1, 33, 1, 9>::value,
                                   "Required parameter '%arg%' not set!"};
const MessageId MsgSupp::NoRegistry = {
    CheckedMessageCode<2, 0, 0, 1, 10>::value, "Can't set registry on UNIX."};
const MessageId MsgSupp::HidesRegistry = {
    CheckedMessageCode<2, 1, 0, 1, 11>::value,
    "Warning: environment variable hides registry definition of %name%."};
const MessageId MsgSupp::PartialChar = {
    CheckedMessageCode<1, 0, 4, 1, 13>::value,
    "Partial character in translation"};
const MessageId MsgSupp::ContentTranslation = {
    CheckedMessageCode<2, 2, 4, 1, 14>::value,
    "Translation of file content failed near line %arg%[ file %name%]"};
const MessageId MsgSupp::UnknownPathOs = {
    CheckedMessageCode<4, 1, 33, 1, 15>::value,
    "Don't know how to translate paths for OS '%arg%'!"};
// The records from here down to BadMangleParams share 4, 0, 33 as their first three arguments, as
// TooManyOptions does, and have no field, so only the fifth argument and the text tell them apart.
const MessageId MsgSupp::Deflate = {CheckedMessageCode<4, 0, 33, 1, 16>::value,
                                    "Deflate failed!"};
const MessageId MsgSupp::DeflateEnd = {
    CheckedMessageCode<4, 0, 33, 1, 17>::value, "DeflateEnd failed!"};
const MessageId MsgSupp::DeflateInit = {
    CheckedMessageCode<4, 0, 33, 1, 18>::value, "DeflateInit failed!"};
const MessageId MsgSupp::Inflate = {CheckedMessageCode<4, 0, 33, 1, 19>::value,
                                    "Inflate failed!"};
const MessageId MsgSupp::InflateInit = {
    CheckedMessageCode<4, 0, 33, 1, 20>::value, "InflateInit failed!"};
const MessageId MsgSupp::GzipMagic = {
    CheckedMessageCode<4, 0, 33, 1, 21>::value, "Gzip magic header wrong!"};
// PasswordMangler sets this when Crypt gets an input of the wrong length or XorHex gets an operand
// that is not 32 hex digits.
const MessageId MsgSupp::BadMangleParams = {
    CheckedMessageCode<4, 0, 33, 1, 22>::value,
    "Bad parameters passed to mangler!"};
const MessageId MsgSupp::NeedsFlagArg = {
    CheckedMessageCode<3, 1, 1, 1, 23>::value,
    "Option: -%option% needs a flag and an argument."};
const MessageId MsgSupp::RegexError = {
    CheckedMessageCode<3, 1, 1, 1, 30>::value,
    "Regular expression error: %text%"};
// Two fields sit side by side with nothing between them: flag v, flag2 empty and value 3 read as
// -v='3'.
const MessageId MsgSupp::OptionData = {
    CheckedMessageCode<1, 3, 0, 1, 31>::value, "-%flag%%flag2%='%value%'"};
const MessageId MsgSupp::NeedsNonNegArg = {
    CheckedMessageCode<3, 1, 1, 1, 33>::value,
    "Option: -%option% needs a non-negative integer argument."};
// The compiler joins the two adjacent literals into one text; the space that ends the first keeps
// '#' and "in" apart. PathTranslation below is split the same way.
const MessageId MsgSupp::UnrecognizedVariable = {
    CheckedMessageCode<2, 1, 0, 1, 34>::value,
    "Unrecognized variable name %varName%. Comment lines should contain '#' "
    "in column 1."};
const MessageId MsgSupp::PathTranslation = {
    CheckedMessageCode<2, 3, 4, 1, 36>::value,
    "Translation of %path% from %charset1% to %charset2% failed -- correct "
    "before proceeding."};
const MessageId MsgSupp::TooManyLockTries = {
    CheckedMessageCode<4, 1, 33, 1, 268>::value,
    "Too many trys to get lock %file%."};
// This text names its field %conf%, while the two bound records below use %config%; each field is
// spelled as its own text has it.
const MessageId MsgSupp::UnknownConfigurable = {
    CheckedMessageCode<3, 1, 1, 1, 319>::value, "Unknown configurable: %conf%"};
// The bound is quoted in the text, %minVal% here and %maxVal% in ConfigurableTooLarge, each beside
// the configurable's name.
const MessageId MsgSupp::ConfigurableTooSmall = {
    CheckedMessageCode<3, 2, 1, 1, 320>::value,
    "Configurable '%config%' cannot be set to a value less than '%minVal%'."};
const MessageId MsgSupp::ConfigurableTooLarge = {
    CheckedMessageCode<3, 2, 1, 1, 321>::value,
    "Configurable '%config%' cannot be set to a value greater than "
    "'%maxVal%'."};
const MessageId MsgSupp::OptionCodeNotFound = {
    CheckedMessageCode<4, 1, 33, 1, 348>::value,
    "Option code %code% not found in list."};
const MessageId MsgSupp::OptionListIndex = {
    CheckedMessageCode<4, 1, 33, 1, 349>::value,
    "List index %ilist% is not valid."};
const MessageId MsgSupp::LockError = {
    CheckedMessageCode<3, 2, 33, 1, 366>::value,
    "Unrecoverable lock error '%file%' (%errmsg%)."};
// The rename records run with consecutive fifth arguments 392 to 400; the first three name a
// %file%, while RenameDirSearch and RenameDirNotEmpty name a %dir%.
const MessageId MsgSupp::RenameToTemp = {
    CheckedMessageCode<3, 1, 0, 1, 392>::value,
    "Rename of %file% to temporary name failed."};
const MessageId MsgSupp::RenameMkdir = {
    CheckedMessageCode<3, 1, 0, 1, 393>::value,
    "Rename directory creation for %file% failed."};
const MessageId MsgSupp::RenameRmdir = {
    CheckedMessageCode<3, 1, 0, 1, 394>::value,
    "Rename directory removal for %file% failed."};
const MessageId MsgSupp::RenameDirSearch = {
    CheckedMessageCode<3, 1, 0, 1, 395>::value,
    "Rename directory search for %dir% failed."};
const MessageId MsgSupp::RenameDirNotEmpty = {
    CheckedMessageCode<3, 1, 0, 1, 396>::value,
    "Rename failed, directory %dir% not empty."};
// ReplacedWhileOpen, ReplacedSinceChecked and NotRegularFile each take only %file%, and each text
// also says what was or was not done with the file.
const MessageId MsgSupp::ReplacedWhileOpen = {
    CheckedMessageCode<3, 1, 0, 1, 397>::value,
    "%file% was replaced while it was open; it is left as it stands."};
const MessageId MsgSupp::ReplacedSinceChecked = {
    CheckedMessageCode<3, 1, 0, 1, 398>::value,
    "%file% was replaced since it was checked; it is not read or written."};
const MessageId MsgSupp::NotRegularFile = {
    CheckedMessageCode<3, 1, 0, 1, 399>::value,
    "%file% is not a regular file; its content is not read."};
// The only rename record with two fields: the file's name and the temporary name it is left at.
const MessageId MsgSupp::LeftAtTempName = {
    CheckedMessageCode<3, 2, 0, 1, 400>::value,
    "%file% could not be put back; it is left at %tempfile%."};
const MessageId MsgSupp::DigestInit = {
    CheckedMessageCode<4, 1, 33, 1, 442>::value,
    "Failed to initialise %algo% digester!"};

// All names every record declared in msgsupp.h, in declaration order. Count is worked out from its
// size, so a record left out here is also left out of Count and of any listing that walks All.
const MessageId* const MsgSupp::All[] = {
    &NoTrans,
    &InvalidDate,
    &TooManyOptions,
    &InvalidOption,
    &NeedsArg,
    &Extra,
    &Missing,
    &NoParm,
    &NoRegistry,
    &HidesRegistry,
    &PartialChar,
    &ContentTranslation,
    &UnknownPathOs,
    &Deflate,
    &DeflateEnd,
    &DeflateInit,
    &Inflate,
    &InflateInit,
    &GzipMagic,
    &BadMangleParams,
    &NeedsFlagArg,
    &RegexError,
    &OptionData,
    &NeedsNonNegArg,
    &UnrecognizedVariable,
    &PathTranslation,
    &TooManyLockTries,
    &UnknownConfigurable,
    &ConfigurableTooSmall,
    &ConfigurableTooLarge,
    &OptionCodeNotFound,
    &OptionListIndex,
    &LockError,
    &RenameToTemp,
    &RenameMkdir,
    &RenameRmdir,
    &RenameDirSearch,
    &RenameDirNotEmpty,
    &ReplacedWhileOpen,
    &ReplacedSinceChecked,
    &NotRegularFile,
    &LeftAtTempName,
    &DigestInit,
};

// All holds 43 pointers, so this is 43; adding an entry to All raises Count with no other change.
const int MsgSupp::Count = sizeof(All) / sizeof(All[0]);

}  // namespace q9
