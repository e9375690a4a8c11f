// Command-line options.
//
// CommandOptions parses the leading options of a command line: single
// letters described by an option string, long options ("--name" or
// "--name=value") drawn from LongOptionTable and limited to the codes the
// command allows, the long option "explain" that asks for help, and a
// check of how many arguments are left.  Values are views into the
// caller's argument texts; nothing is copied.
//
//   CommandOptions opts;
//   opts.Parse(argc, argv, "c:dn:p:s:u:V", CommandOptions::NoArgs, usage, e);
//   if (const StrPtr* port = opts.OptionValue('p')) ...
//
// Option string: each letter may be followed by one modifier:
//   ':'  a value: the rest of the argument, else the next argument;
//   '#'  the same, and the value must be a non-negative integer;
//   '$'  the same, and option parsing stops after it;
//   '.'  the rest of the argument, possibly empty;
//   '+'  the next character is a sub-flag, then a value as for ':'.
// A letter without a modifier is a flag with the value "true".
#ifndef SUPPORT_COMMANDOPTIONS_H
#define SUPPORT_COMMANDOPTIONS_H

#include "support/error.h"
#include "support/strbuf.h"

namespace q9 {

// One row of LongOptionTable.
struct LongOption {
  const char* name;       // without the dashes; null only in the end row
  int code;               // identity: a letter's value, or 1000 and up
  int letter;             // the flag stored for the long form, or 0
  int type;               // 0 flag, ':' value, '#' number, '$' last, '?'
  const MessageId* help;  // help text, or null
};

// The rows, then one row of zeroes.
constexpr int LongOptionCount = 376;
extern const LongOption LongOptionTable[LongOptionCount + 1];

class CommandOptions {
 public:
  static constexpr int MaxOptions = 256;

  // Allowed numbers of arguments after the options (combinable).
  enum ArgCount {
    OneArg = 0x01,
    TwoArgs = 0x02,
    ThreeArgs = 0x04,
    MoreArgs = 0x08,     // more than three
    NoArgs = 0x10,       // none; a left-over one is "Unexpected arguments."
    NoArgsAsOne = 0x20,  // none, reported as one absent argument:
                         // argc becomes 1 and argv null
  };

  // Parses the leading options and advances argc/argv past them.
  // longCodes is a zero-ended list of the long-option codes allowed (null
  // or empty: none).  flags are ArgCount bits; 0 accepts any count.
  // Failures are added to e, followed by the usage message.
  void Parse(int& argc, StrPtr*& argv, const char* opts, const int* longCodes,
             int flags, const MessageId& usage, Error* e);
  void Parse(int& argc, StrPtr*& argv, const char* opts, int flags,
             const MessageId& usage, Error* e) {
    Parse(argc, argv, opts, nullptr, flags, usage, e);
  }
  void Parse(int& argc, char**& argv, const char* opts, const int* longCodes,
             int flags, const MessageId& usage, Error* e);
  void Parse(int& argc, char**& argv, const char* opts, int flags,
             const MessageId& usage, Error* e) {
    Parse(argc, argv, opts, nullptr, flags, usage, e);
  }

  // Lenient parse of every argument: operands and unknown options are
  // skipped, a bad value is reported and parsing goes on; only "Too many
  // options on command!" stops it.  No usage, explain or count check; a
  // '$' option is a plain flag.
  void ParseLoose(int argc, StrPtr* argv, const char* opts,
                  const int* longCodes, Error* e);

  // The value of the n-th occurrence (0 first) of an option, or null.
  const StrPtr* OptionValue(int flag, char subFlag = 0, int n = 0) const;
  // Removes that occurrence; later options move down.  False when absent.
  bool RemoveOccurrence(int flag, char subFlag = 0, int n = 0);

  int Count() const { return count; }
  bool HasIndex(int i) const { return i >= 0 && i < count; }
  int FlagAt(int i) const { return HasIndex(i) ? flag[i] : 0; }

  // Option i's flag as text: the letter (or, for a long option without
  // one, "-" and its name) followed by the sub-flag when there is one.
  bool GetFlagText(int i, StrBuf& out) const;
  bool GetValueAt(int i, StrBuf& out) const;
  // Appends "-", the flag text, a blank and the value.
  bool DescribeOption(int i, StrBuf& out) const;
  // Adds "-%flag%%flag2%='%value%'" (info) for option i.
  bool DescribeOptionError(int i, Error* e) const;

  void CopyFrom(const CommandOptions& other);

  // "Flag <n> Flags2 <n> Val <value>" lines, into out or the debug output.
  void Dump(StrBuf* out) const;

  // Table lookups.  FindLongOptionByCode gives the first row with the
  // code; the others accept 0..LongOptionCount (the end row included).
  static int FindLongOptionByCode(int code, Error* e);
  static int LongOptionFlagAt(int i, Error* e);
  static const char* LongOptionNameAt(int i, Error* e);

 private:
  class Parser;

  bool Store(int option, char sub, const StrPtr& text, Error* e);
  void AppendLetter(int i, StrBuf& out) const;
  void AppendFlagText(int i, StrBuf& out) const;

  int count = 0;
  int flag[MaxOptions] = {};
  char subFlag[MaxOptions] = {};
  StrPtr value[MaxOptions];
};

}  // namespace q9

#endif  // SUPPORT_COMMANDOPTIONS_H
