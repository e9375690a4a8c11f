// Command-line options: the strict and the lenient parse, and the
// accessors over the stored options.

#include "support/commandoptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/configurables.h"
#include "support/msgsupp.h"

namespace q9 {

namespace {

// The value stored for a flag that takes no value, so a flag's presence reads as the text "true".
const StrPtr kTrue("true", 4);
const char kModifiers[] = ":#$.+";

// The test for a nonzero character is needed because strchr also matches the terminating NUL,
// which would make the end of the option string look like a modifier.
bool IsModifier(char c) { return c && std::strchr(kModifiers, c); }

// The letter's place in the option string (never a modifier), or null.
const char* FindLetter(const char* opts, char letter) {
  // Stepping over the modifier that follows each letter keeps a modifier from matching. For
  // example, in "c:d" a search for ':' passes 'c', skips its ':', reaches 'd' and returns null.
  for (const char* p = opts; *p; ++p) {
    if (*p == letter) return p;
    if (IsModifier(p[1])) ++p;
  }
  return nullptr;
}

// Optional blanks and sign, then digits read as strtoll base 0 reads
// them, all of the text, not negative.
bool IsNonNegativeInteger(const StrPtr& text) {
  // strtoll reads up to a NUL, so the view is copied into a terminated buffer first.
  StrBuf copy(text);
  char* end = nullptr;
  // errno is cleared so that an ERANGE seen below can only come from this call.
  errno = 0;
  long long number = std::strtoll(copy.Text(), &end, 0);
  // No digits, trailing text or overflow all fail. For example, "12x" fails, "0x1F" passes as
  // hexadecimal, and "-0" passes because it reads as 0.
  if (end == copy.Text() || *end || errno == ERANGE) return false;
  return number >= 0;
}

// A null list counts as empty.
int CodeCount(const int* codes) {
  int n = 0;
  while (codes && codes[n]) ++n;
  return n;
}

}  // namespace

// One pass over an argument list.  Strict mode handles only the leading
// options and reports every failure with the usage; loose mode looks at
// every argument and keeps going after a bad value.
class CommandOptions::Parser {
 public:
  // kNext goes on to the next argument, kEndOptions stops after a '$' option, kFailed is a bad
  // option or value, kTooMany means the option limit was reached, and kExplained means help was
  // given.
  enum Result { kNext, kEndOptions, kFailed, kTooMany, kExplained };

  Parser(CommandOptions& options, const char* opts, const int* longCodes,
         const MessageId* usage, Error* e)
      : options_(options),
        opts_(opts ? opts : ""),
        longCodes_(longCodes),
        usage_(usage),
        e_(e) {}

  // Strict parse: returns the number of arguments consumed.
  int RunStrict(int argc, StrPtr* argv);
  void RunLoose(int argc, StrPtr* argv);

 private:
  bool Loose() const { return usage_ == nullptr; }
  Result ParseOne(int argc, StrPtr* argv, int i);
  Result ParseLong(const StrPtr& arg);
  Result ParseShort(const StrPtr& arg);
  Result TakeValue(const StrPtr& rest, const StrPtr& label, int type,
                   StrPtr* value);
  Result StoreOption(int flag, char sub, const StrPtr& value);
  const LongOption* AllowedRowNamed(const StrPtr& name) const;
  const LongOption* AllowedRowWithLetter(char letter) const;
  void AddUsage();
  void AddAllHelp();

  CommandOptions& options_;
  const char* opts_;
  const int* longCodes_;
  const MessageId* usage_;  // null in loose mode
  Error* e_;
  // Set by "--explain" in strict mode. After that, the next allowed option yields its help instead
  // of being stored.
  bool explain_ = false;
  // The arguments after the one being parsed, for a value taken from the
  // next argument; `taken_` counts the ones used.
  StrPtr* next_ = nullptr;
  int nextLeft_ = 0;
  int taken_ = 0;
};

// Scanning stops at the first operand or a lone "-". The count it returns includes the argument
// that failed and any value taken from the argument after it.
int CommandOptions::Parser::RunStrict(int argc, StrPtr* argv) {
  int i = 0;
  while (i < argc && argv[i].Length() > 1 && argv[i][0] == '-') {
    Result r = ParseOne(argc, argv, i);
    i += 1 + taken_;
    if (r == kEndOptions) break;
    // These results have already written their message, so no usage is added.
    if (r == kTooMany || r == kExplained) return i;
    if (r == kFailed) {
      AddUsage();
      return i;
    }
  }
  // "--explain" with no option after it gives the usage and then the help of every allowed long
  // option.
  if (explain_) {
    e_->Set(*usage_);
    AddAllHelp();
  }
  return i;
}

// Operands and a lone "-" are stepped over rather than ending the scan. A failed option is already
// reported, and the scan goes on.
void CommandOptions::Parser::RunLoose(int argc, StrPtr* argv) {
  int i = 0;
  while (i < argc) {
    if (argv[i].Length() < 2 || argv[i][0] != '-') {
      ++i;
      continue;
    }
    Result r = ParseOne(argc, argv, i);
    i += 1 + taken_;
    if (r == kTooMany) return;
  }
}

CommandOptions::Parser::Result CommandOptions::Parser::ParseOne(int argc,
                                                                StrPtr* argv,
                                                                int i) {
  // The arguments after argument i are offered for a value. taken_ is reset for each argument so
  // that the callers' i += 1 + taken_ stays correct.
  next_ = argv + i + 1;
  nextLeft_ = argc - i - 1;
  taken_ = 0;
  const StrPtr& arg = argv[i];
  return arg[1] == '-' ? ParseLong(arg) : ParseShort(arg);
}

CommandOptions::Parser::Result CommandOptions::Parser::ParseLong(
    const StrPtr& arg) {
  const char* start = arg.Text() + 2;
  // Only the first '=' splits the name from the value. For example, "--max=a=b" gives the name
  // "max" and the value "a=b".
  const char* equals =
      static_cast<const char*>(std::memchr(start, '=', arg.End() - start));
  StrPtr name(start, static_cast<int>((equals ? equals : arg.End()) - start));
  // "explain" is recognised in strict mode even when no allowed code names it.
  if (!Loose() && name == "explain") {
    explain_ = true;
    return kNext;
  }
  StrBuf label;
  label << "-" << name;
  const LongOption* row = AllowedRowNamed(name);
  if (!row) {
    if (Loose()) return kNext;
    e_->Set(MsgSupp::InvalidOption) << label;
    return kFailed;
  }
  if (explain_) {
    e_->Set(*usage_);
    if (row->help) e_->Set(*row->help);
    return kExplained;
  }
  if (options_.count >= MaxOptions) {
    e_->Set(MsgSupp::TooManyOptions);
    return kTooMany;
  }
  // A long form with a letter is stored as that letter, so OptionValue finds "-p" and its long
  // form alike. A long form without a letter is stored under its table code.
  int flag = row->letter ? row->letter : row->code;
  int type = row->type;
  // In loose mode a '$' option becomes a plain flag, so "--name=value" for it is reported as
  // Extra.
  if (type == '$' && Loose()) type = 0;
  StrPtr value;
  if (equals) value.Set(equals + 1, static_cast<int>(arg.End() - equals - 1));
  if (type == 0) {
    if (!value.IsEmpty()) {
      e_->Set(MsgSupp::Extra);
      return kFailed;
    }
    return StoreOption(flag, 0, kTrue);
  }
  // A '?' option takes only the text after '=' and stores an empty value when there is none.
  if (type == '?') return StoreOption(flag, 0, value);
  // Without '=', the value comes from the next argument, and TakeValue does the number check. With
  // '=', the check is made here.
  if (!equals) {
    Result r = TakeValue(EmptyStrPtr, label, type, &value);
    if (r != kNext) return r;
  } else if (type == '#' && !IsNonNegativeInteger(value)) {
    e_->Set(MsgSupp::NeedsNonNegArg) << label;
    return kFailed;
  }
  Result stored = StoreOption(flag, 0, value);
  return (stored == kNext && type == '$') ? kEndOptions : stored;
}

// Each character after the dash is a letter, so "-dV" stores both 'd' and 'V'. A letter that takes
// a value uses up the rest of the argument and returns.
CommandOptions::Parser::Result CommandOptions::Parser::ParseShort(
    const StrPtr& arg) {
  for (int p = 1; p < arg.Length(); ++p) {
    char letter = arg[p];
    StrPtr letterText(arg.Text() + p, 1);
    StrPtr rest(arg.Text() + p + 1, arg.Length() - p - 1);
    const char* place = FindLetter(opts_, letter);
    if (!place) {
      if (Loose()) continue;
      // The message shows the argument from the unknown letter to its end.
      e_->Set(MsgSupp::InvalidOption)
          << StrPtr(arg.Text() + p, arg.Length() - p);
      return kFailed;
    }
    if (explain_) {
      e_->Set(*usage_);
      const LongOption* row = AllowedRowWithLetter(letter);
      if (row && row->help) {
        e_->Set(*row->help);
      } else if (!row && CodeCount(longCodes_)) {
        e_->Set(MsgSupp::InvalidOption) << letterText;
      }
      return kExplained;
    }
    if (options_.count >= MaxOptions) {
      e_->Set(MsgSupp::TooManyOptions);
      return kTooMany;
    }
    char modifier = IsModifier(place[1]) ? place[1] : 0;
    if (modifier == '$' && Loose()) modifier = 0;
    if (modifier == 0) {
      Result r = StoreOption(letter, 0, kTrue);
      if (r != kNext) return r;
      continue;
    }
    // '.' never takes the next argument. A bare "-n" with this modifier stores an empty value.
    if (modifier == '.') return StoreOption(letter, 0, rest);
    char sub = 0;
    // With option string "x+", "-xab" stores the sub-flag 'a' with the value "b". "-xa" stores 'a'
    // and takes its value from the next argument.
    if (modifier == '+') {
      if (rest.IsEmpty()) {
        e_->Set(MsgSupp::NeedsFlagArg) << letterText;
        return kFailed;
      }
      sub = rest[0];
      rest.Set(rest.Text() + 1, rest.Length() - 1);
    }
    StrPtr value;
    Result r = TakeValue(rest, letterText, modifier, &value);
    if (r != kNext) return r;
    r = StoreOption(letter, sub, value);
    return (r == kNext && modifier == '$') ? kEndOptions : r;
  }
  return kNext;
}

// A value from the rest of the argument, else from the next argument;
// checked when the type asks for a number.
CommandOptions::Parser::Result CommandOptions::Parser::TakeValue(
    const StrPtr& rest, const StrPtr& label, int type, StrPtr* value) {
  // Attached text wins, as in "-p1666". For "-p 1666" the next argument is used and counted in
  // taken_.
  if (!rest.IsEmpty()) {
    value->Set(rest);
  } else if (nextLeft_ > 0) {
    value->Set(next_[0]);
    taken_ = 1;
  } else {
    e_->Set(MsgSupp::NeedsArg) << label;
    return kFailed;
  }
  if (type == '#' && !IsNonNegativeInteger(*value)) {
    e_->Set(MsgSupp::NeedsNonNegArg) << label;
    return kFailed;
  }
  return kNext;
}

CommandOptions::Parser::Result CommandOptions::Parser::StoreOption(
    int flag, char sub, const StrPtr& value) {
  // Store fails only when every slot is full.
  if (!options_.Store(flag, sub, value, e_)) return kTooMany;
  return kNext;
}

const LongOption* CommandOptions::Parser::AllowedRowNamed(
    const StrPtr& name) const {
  for (int i = 0; longCodes_ && longCodes_[i]; ++i) {
    // Allowed codes that match no table row are skipped. The null Error keeps the lookup from
    // adding a message.
    int row = FindLongOptionByCode(longCodes_[i], nullptr);
    if (row >= 0 && name == LongOptionTable[row].name)
      return &LongOptionTable[row];
  }
  return nullptr;
}

const LongOption* CommandOptions::Parser::AllowedRowWithLetter(
    char letter) const {
  for (int i = 0; longCodes_ && longCodes_[i]; ++i) {
    int row = FindLongOptionByCode(longCodes_[i], nullptr);
    if (row >= 0 && LongOptionTable[row].letter == letter)
      return &LongOptionTable[row];
  }
  return nullptr;
}

void CommandOptions::Parser::AddUsage() {
  e_->Set(*usage_);
  if (explain_) AddAllHelp();
}

void CommandOptions::Parser::AddAllHelp() {
  for (int i = 0; longCodes_ && longCodes_[i]; ++i) {
    int row = FindLongOptionByCode(longCodes_[i], nullptr);
    if (row >= 0 && LongOptionTable[row].help)
      e_->Set(*LongOptionTable[row].help);
  }
}

// --- parsing entry points ----------------------------------------------------

void CommandOptions::Parse(int& argc, StrPtr*& argv, const char* opts,
                           const int* longCodes, int flags,
                           const MessageId& usage, Error* e) {
  // A non-null usage puts the parser in strict mode.
  Parser parser(*this, opts, longCodes, &usage, e);
  int consumed = parser.RunStrict(argc, argv);
  argc -= consumed;
  argv += consumed;
  // On failure, argc and argv are still left past the options that were consumed.
  if (e->Failed()) return;

  // No arguments sets both bits, so either NoArgs or NoArgsAsOne accepts them.
  int have = argc == 0   ? (NoArgs | NoArgsAsOne)
             : argc == 1 ? OneArg
             : argc == 2 ? TwoArgs
             : argc == 3 ? ThreeArgs
                         : MoreArgs;
  if (flags && !(flags & have)) {
    // The message is Extra when NoArgs is among the allowed counts, otherwise Missing.
    e->Set((flags & NoArgs) ? MsgSupp::Extra : MsgSupp::Missing);
    e->Set(usage);
    return;
  }
  if (argc == 0 && (flags & NoArgsAsOne)) {
    argc = 1;
    // The caller must test argv before reading the one reported argument.
    argv = nullptr;
  }
}

void CommandOptions::Parse(int& argc, char**& argv, const char* opts,
                           const int* longCodes, int flags,
                           const MessageId& usage, Error* e) {
  // StrPtr views let the StrPtr overload do the parse. How far its cursor moved is then applied to
  // the caller's char pointers.
  std::vector<StrPtr> views;
  views.reserve(argc > 0 ? argc : 0);
  for (int i = 0; i < argc; ++i) views.emplace_back(argv[i]);
  int left = argc;
  StrPtr* cursor = views.data();
  Parse(left, cursor, opts, longCodes, flags, usage, e);
  // A null cursor comes from the NoArgsAsOne case and is passed on as a null argv.
  if (!cursor) {
    argv = nullptr;
  } else {
    argv += cursor - views.data();
  }
  argc = left;
}

void CommandOptions::ParseLoose(int argc, StrPtr* argv, const char* opts,
                                const int* longCodes, Error* e) {
  // A null usage selects loose mode.
  Parser parser(*this, opts, longCodes, nullptr, e);
  parser.RunLoose(argc, argv);
}

// --- the stored options ------------------------------------------------------

bool CommandOptions::Store(int option, char sub, const StrPtr& text, Error* e) {
  if (count >= MaxOptions) {
    e->Set(MsgSupp::TooManyOptions);
    return false;
  }
  flag[count] = option;
  subFlag[count] = sub;
  value[count] = text;
  ++count;
  return true;
}

const StrPtr* CommandOptions::OptionValue(int wanted, char sub, int n) const {
  for (int i = 0; i < count; ++i) {
    // n counts down over the matches only, so n = 1 returns the second occurrence.
    if (flag[i] == wanted && subFlag[i] == sub && n-- == 0) return &value[i];
  }
  return nullptr;
}

bool CommandOptions::RemoveOccurrence(int wanted, char sub, int n) {
  for (int i = 0; i < count; ++i) {
    // Later entries move down one place each, so their order is kept.
    if (flag[i] != wanted || subFlag[i] != sub || n-- != 0) continue;
    for (int j = i + 1; j < count; ++j) {
      flag[j - 1] = flag[j];
      subFlag[j - 1] = subFlag[j];
      value[j - 1] = value[j];
    }
    --count;
    return true;
  }
  return false;
}

void CommandOptions::AppendLetter(int i, StrBuf& out) const {
  // Values 1 to 255 are single letters. A value of 1000 or more is a long code and prints as
  // "-name", which DescribeOption's own dash turns into "--name".
  if (flag[i] > 0 && flag[i] < 256) {
    out.Extend(static_cast<char>(flag[i]));
    return;
  }
  // A long option stored by its code has no letter to show: its name
  // (after a second dash) stands in for it.
  int row = FindLongOptionByCode(flag[i], nullptr);
  out << "-";
  if (row >= 0) {
    out << LongOptionTable[row].name;
  } else {
    // A code with no table row is shown as its number.
    out << flag[i];
  }
}

void CommandOptions::AppendFlagText(int i, StrBuf& out) const {
  AppendLetter(i, out);
  if (subFlag[i]) out.Extend(subFlag[i]);
}

bool CommandOptions::GetFlagText(int i, StrBuf& out) const {
  // out is cleared even when i is out of range.
  out.Clear();
  if (!HasIndex(i)) return false;
  AppendFlagText(i, out);
  return true;
}

bool CommandOptions::GetValueAt(int i, StrBuf& out) const {
  out.Clear();
  if (!HasIndex(i)) return false;
  out.Set(value[i]);
  return true;
}

bool CommandOptions::DescribeOption(int i, StrBuf& out) const {
  if (!HasIndex(i)) return false;
  // Unlike GetFlagText, this appends to out. For flag 'p' with the value "1666" it writes "-p
  // 1666".
  out << "-";
  AppendFlagText(i, out);
  out << " " << value[i];
  return true;
}

bool CommandOptions::DescribeOptionError(int i, Error* e) const {
  if (!HasIndex(i)) return false;
  StrBuf letter;
  AppendLetter(i, letter);
  StrBuf sub;
  if (subFlag[i]) sub.Extend(subFlag[i]);
  e->Set(MsgSupp::OptionData) << letter << sub << value[i];
  return true;
}

void CommandOptions::CopyFrom(const CommandOptions& other) {
  // Only the first count entries are copied.
  count = other.count;
  for (int i = 0; i < count; ++i) {
    flag[i] = other.flag[i];
    subFlag[i] = other.subFlag[i];
    value[i] = other.value[i];
  }
}

void CommandOptions::Dump(StrBuf* out) const {
  for (int i = 0; i < count; ++i) {
    StrBuf line;
    // The sub-flag is cast to int so that it prints as a number.
    line << "Flag " << flag[i] << " Flags2 " << static_cast<int>(subFlag[i])
         << " Val " << value[i] << "\n";
    if (out) {
      out->Append(line);
    } else {
      DebugSwitches::Print("%s", line.Text());
    }
  }
}

// --- table lookups -----------------------------------------------------------

int CommandOptions::FindLongOptionByCode(int code, Error* e) {
  // A linear scan that returns the first row with the code.
  for (int i = 0; i < LongOptionCount; ++i) {
    if (LongOptionTable[i].code == code) return i;
  }
  if (e) e->Set(MsgSupp::OptionCodeNotFound) << code;
  return -1;
}

int CommandOptions::LongOptionFlagAt(int i, Error* e) {
  // Index LongOptionCount reaches the end row of zeroes, which gives the letter 0 rather than an
  // error.
  if (i >= 0 && i <= LongOptionCount) return LongOptionTable[i].letter;
  if (e) e->Set(MsgSupp::OptionListIndex) << i;
  return -1;
}

const char* CommandOptions::LongOptionNameAt(int i, Error* e) {
  // The end row's name is null, so index LongOptionCount returns null without an error.
  if (i >= 0 && i <= LongOptionCount) return LongOptionTable[i].name;
  if (e) e->Set(MsgSupp::OptionListIndex) << i;
  return nullptr;
}

}  // namespace q9
