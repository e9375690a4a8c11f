// Character-set numbering.
//
// Every character set the library knows has a number, a CharSetId, shared
// by the client settings, the protocol variable "charset", the file layer
// and the converters. CharSetApi carries the numbering operations as
// statics and is the base of every converter.
#ifndef CHARSET_CHARSETAPI_H
#define CHARSET_CHARSETAPI_H

#include <atomic>

namespace q9 {

class SettingLookup;
class StrBuf;

using CharSetId = int;

// The set in which file names and file contents are held by the file
// objects made outside a client; 0 (no translation) until a client's
// SetTranslation sets it (the latest one wins). Process-wide, so atomic:
// any client's thread may set it while others make files. A client hands
// its own sets to the file objects it makes (Client::MakeUnnamedFile), and
// a file made for one of those, or named after it, takes that file's
// (FileSys::TakeCharSets), so clients of different sets in one process do
// not meet here.
extern std::atomic<int> DefaultFileCharSet;

class CharSetApi {
 public:
  // The numbers with a name of their own in the code.
  enum : CharSetId {
    kNone = 0,
    kUtf8 = 1,
    kIso8859_1 = 2,
    kUtf16NoBom = 3,
    kUtf16Le = 13,
    kUtf16Be = 14,
    kUtf16LeBom = 15,
    kUtf16BeBom = 16,
    kUtf16 = 17,
    kUtf8Bom = 18,
    kUtf32NoBom = 19,
    kUtf32Le = 20,
    kUtf32Be = 21,
    kUtf32LeBom = 22,
    kUtf32BeBom = 23,
    kUtf32 = 24,
    kUtf8Unchecked = 25,
    kUtf8UncheckedBom = 26,
  };

  virtual ~CharSetApi() = default;

  static constexpr int SetCount() { return 38; }
  // The set's name, or null for an unknown id.
  static const char* NameOf(CharSetId id);
  // "auto" resolves from the locale; otherwise the id whose name equals
  // the text exactly (case-sensitive), or -1.
  static CharSetId FromName(const char* name, SettingLookup* env);
  // The set named by the codeset of LANG (read through env when given,
  // else from the process environment); 1 (utf8) when unset or unknown.
  static CharSetId FromLocale(SettingLookup* env);
  // The same for a given LANG value (null meaning unset).
  static CharSetId FromLocaleName(const char* lang);
  static bool IsUnicodeSet(CharSetId id);
  // Bytes per code unit: 2 for UTF-16, 4 for UTF-32, 1 for the other known
  // sets, 0 for unknown ids.
  static int CodeUnitWidth(CharSetId id);
  // Turns a locale name into a language tag in place: en_us.UTF-8 becomes
  // en-US, jp becomes ja-JP.
  static void NormalizeLanguageTag(StrBuf& tag);
};

}  // namespace q9

#endif  // CHARSET_CHARSETAPI_H
