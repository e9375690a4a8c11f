/*
 * Tests how CommandOptions parses an argument vector against a string of option letters and
 * modifiers, plus a zero-ended list of allowed long-option codes. They check the values it stores,
 * the argc and argv left to the caller, and the formatted error text. Args keeps owned strings
 * behind StrPtr views, and ParseArgs runs a strict parse, returning what is left and what was
 * reported. Later tests cover the accessors, the loose parse, the lookups into LongOptionTable,
 * and whether the checked-in table source equals what its generator prints.
 */
#include "support/commandoptions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/msgsupp.h"
#include "support/msgtool.h"
#include "support/strbuf.h"
#include "tests/support/errortesting.h"

using namespace q9;

namespace {

// Usage message given to most strict parses here; failing cases expect its text "usage: cmd" in
// the formatted error.
const MessageId kUsage = {MessageCode(E_FAILED, 0, 1, 0, 1), "usage: cmd"};

// An argument vector over owned strings.
class Args {
 public:
  // Copies every word into texts before any view is taken, and texts never grows afterwards, so
  // each c_str pointer held in views stays valid for the life of the Args.
  Args(std::initializer_list<const char*> words)
      : texts(words.begin(), words.end()) {
    for (auto& t : texts) views.emplace_back(t.c_str());
  }
  int argc() const { return static_cast<int>(views.size()); }
  // A mutable pointer, because Parse advances argc and argv in place; the loose-parse test
  // compares against it to show nothing moved.
  StrPtr* argv() { return views.data(); }

 private:
  std::vector<std::string> texts;
  std::vector<StrPtr> views;
};

// Maps an absent value to "<null>" so a test can tell a missing option from one stored with an
// empty value "".
std::string Text(const StrPtr* p) {
  return p ? std::string(p->Text(), p->Length()) : "<null>";
}

// Parses args strictly and reports what is left and what was said.
struct Outcome {
  int argc;
  std::string message;
};

// Parse consumes options by advancing argc and argv, so copies are passed and the remaining count
// is returned; message is empty when nothing failed.
Outcome ParseArgs(CommandOptions& o, Args& a, const char* opts,
                  const int* codes, int flags) {
  Error e;
  int argc = a.argc();
  StrPtr* argv = a.argv();
  o.Parse(argc, argv, opts, codes, flags, kUsage, &e);
  return {argc, Formatted(e)};
}

// Letters c, n, p, s and u take a value (':'); d and V are plain flags.
const char kToolOpts[] = "c:dn:p:s:u:V";

TEST(CommandOptionsTest, ToolOptionsStoreValuesAndRefuseOperands) {
  CommandOptions o;
  Args a{"-p", "1666", "-ubob", "-d"};
  Error e;
  int argc = a.argc();
  StrPtr* argv = a.argv();
  // Uses the overload without long codes, with NoArgs as the operand rule: "-p" takes the next
  // word, "-ubob" takes the rest of its own word, "-d" is stored as "true", and nothing is left
  // over.
  o.Parse(argc, argv, kToolOpts, CommandOptions::NoArgs, MsgTool::Usage, &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(0, argc);
  EXPECT_EQ("1666", Text(o.OptionValue('p')));
  EXPECT_EQ("bob", Text(o.OptionValue('u')));
  EXPECT_EQ("true", Text(o.OptionValue('d')));
  EXPECT_EQ("<null>", Text(o.OptionValue('V')));

  CommandOptions extra;
  Args b{"-d", "stray"};
  Error e2;
  argc = b.argc();
  argv = b.argv();
  // "stray" remains after the options, which NoArgs refuses with "Unexpected arguments." after the
  // usage.
  extra.Parse(argc, argv, kToolOpts, CommandOptions::NoArgs, MsgTool::Usage,
              &e2);
  EXPECT_EQ(std::string(MsgTool::Usage.fmt) + "\nUnexpected arguments.",
            Formatted(e2));
  EXPECT_EQ(1, extra.Count());  // options before the failure stay
}

TEST(CommandOptionsTest, FailuresNameTheOptionAndEndWithUsage) {
  // Zero-ended allowed-code lists; the fixed-rows test shows 109 is "max", 112 "port" and 102
  // "force".
  static const int kMax[] = {109, 0};
  static const int kPortForce[] = {112, 102, 0};
  struct Case {
    std::vector<const char*> args;
    const char* opts;
    const int* codes;
    const char* message;
  } cases[] = {
      {{"-n"}, kToolOpts, nullptr, "Option: -n needs argument."},
      {{"-x"}, kToolOpts, nullptr, "Invalid option: -x."},
      {{"-dxq"}, kToolOpts, nullptr, "Invalid option: -xq."},
      {{"--"}, kToolOpts, nullptr, "Invalid option: --."},
      {{"--port=1"}, kToolOpts, nullptr, "Invalid option: --port."},
      {{"--port=1"}, "", kMax, "Invalid option: --port."},
      {{"--max=-3"},
       "",
       kMax,
       "Option: --max needs a non-negative integer argument."},
      {{"--max", "7x"},
       "",
       kMax,
       "Option: --max needs a non-negative integer argument."},
      {{"--port"}, "", kPortForce, "Option: --port needs argument."},
      {{"--force=yes"}, "", kPortForce, "Unexpected arguments."},
      {{"-m", "-1"},
       "m#",
       nullptr,
       "Option: -m needs a non-negative integer argument."},
      {{"-m", ""},
       "m#",
       nullptr,
       "Option: -m needs a non-negative integer argument."},
      {{"-b"}, "b+", nullptr, "Option: -b needs a flag and an argument."},
      {{"-bX"}, "b+", nullptr, "Option: -b needs argument."},
      {{"-x", "a", "b"}, "x", nullptr, "Missing/wrong number of arguments."},
  };
  // Every case parses with OneArg, so "-x a b" fails on its two leftover operands. "--force=yes"
  // gives a value to a row without a type, which is reported as unexpected arguments, and
  // "--port=1" is invalid both when no codes are allowed and when only 109 is.
  for (const Case& c : cases) {
    std::vector<std::string> texts(c.args.begin(), c.args.end());
    std::vector<StrPtr> views;
    for (auto& t : texts) views.emplace_back(t.c_str());
    CommandOptions o;
    Error e;
    int argc = static_cast<int>(views.size());
    StrPtr* argv = views.data();
    o.Parse(argc, argv, c.opts, c.codes, CommandOptions::OneArg, kUsage, &e);
    // The first word is streamed so a failing case can be told apart.
    EXPECT_EQ(std::string("usage: cmd\n") + c.message, Formatted(e))
        << c.args[0];
  }
}

TEST(CommandOptionsTest, ModifiersTakeTheirValues) {
  // Modifiers: '.' takes an optional value attached to the letter, '+' takes a sub-flag letter and
  // then a value, '#' and ':' take a value, and '$' takes a value and ends the options. 'f' is a
  // plain flag, so "-fe" sets f and then e takes the next word "v".
  const char* opts = "a.b+c#d$e:f";
  CommandOptions o;
  Args a{"-a",  "-axyz", "-bXval", "-bY", "next", "-c", "0x1F",
         "-fe", "v",     "-d",     "dv",  "-f",   "op"};
  // Flags 0 puts no rule on the operand count.
  Outcome r = ParseArgs(o, a, opts, nullptr, 0);
  EXPECT_EQ("", r.message);
  EXPECT_EQ(2, r.argc);  // "-d" ends the options: "-f" is an operand
  // The third argument picks the occurrence: the first "-a" stored "", the second "xyz".
  EXPECT_EQ("", Text(o.OptionValue('a', 0, 0)));
  EXPECT_EQ("xyz", Text(o.OptionValue('a', 0, 1)));
  // "-bXval" takes its value from the rest of the word; "-bY" takes the next word "next".
  EXPECT_EQ("val", Text(o.OptionValue('b', 'X')));
  EXPECT_EQ("next", Text(o.OptionValue('b', 'Y')));
  EXPECT_EQ("<null>", Text(o.OptionValue('b')));
  EXPECT_EQ("0x1F", Text(o.OptionValue('c')));
  EXPECT_EQ("true", Text(o.OptionValue('f')));
  EXPECT_EQ("v", Text(o.OptionValue('e')));
  EXPECT_EQ("dv", Text(o.OptionValue('d')));
  // Only one "-f" was parsed; the later "-f" is an operand.
  EXPECT_EQ("<null>", Text(o.OptionValue('f', 0, 1)));
}

TEST(CommandOptionsTest, LoneDashAndModifierCharactersAreNotOptions) {
  CommandOptions o;
  Args a{"-", "-d"};
  // A lone "-" is an operand and ends the options, so the following "-d" is an operand too and
  // nothing is stored.
  Outcome r = ParseArgs(o, a, "d", nullptr, 0);
  EXPECT_EQ(2, r.argc);
  EXPECT_EQ(0, o.Count());

  // A modifier in the option string is never itself a letter.
  CommandOptions p;
  Args b{"-:"};
  EXPECT_EQ("usage: cmd\nInvalid option: -:.",
            ParseArgs(p, b, "a:", nullptr, 0).message);
}

TEST(CommandOptionsTest, ArgumentCountsFollowTheFlags) {
  struct Case {
    int flags;
    int args;
    const char* message;
  } cases[] = {
      {0, 5, ""},
      {CommandOptions::OneArg, 1, ""},
      {CommandOptions::OneArg, 0,
       "usage: cmd\nMissing/wrong number of arguments."},
      {CommandOptions::TwoArgs | CommandOptions::ThreeArgs, 3, ""},
      {CommandOptions::TwoArgs | CommandOptions::ThreeArgs, 1,
       "usage: cmd\nMissing/wrong number of arguments."},
      {CommandOptions::MoreArgs, 4, ""},
      {CommandOptions::MoreArgs, 3,
       "usage: cmd\nMissing/wrong number of arguments."},
      {CommandOptions::NoArgs | CommandOptions::OneArg, 0, ""},
      {CommandOptions::NoArgs | CommandOptions::OneArg, 2,
       "usage: cmd\nUnexpected arguments."},
  };
  // Each case supplies c.args copies of "w", with no option letters and no codes.
  for (const Case& c : cases) {
    std::vector<StrPtr> views(c.args, StrPtr("w"));
    CommandOptions o;
    Error e;
    int argc = c.args;
    StrPtr* argv = views.data();
    o.Parse(argc, argv, "", c.flags, kUsage, &e);
    EXPECT_EQ(c.message, Formatted(e)) << c.flags << " " << c.args;
  }

  CommandOptions o;
  Args a{"-d"};
  Error e;
  int argc = a.argc();
  StrPtr* argv = a.argv();
  // With NoArgsAsOne and no operands, argc comes back as 1 and argv as null.
  o.Parse(argc, argv, "d", CommandOptions::NoArgsAsOne, kUsage, &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(1, argc);
  EXPECT_EQ(nullptr, argv);
}

TEST(CommandOptionsTest, LongOptionsStoreLetterOrCode) {
  // Codes 1006 and 1101 are "client" and "user" rows without a letter; 112 "port" and 1018
  // "progress" have the letters 'p' and 'I'; 2007 and 2059 are "pid-file" and "script".
  static const int kCodes[] = {1006, 112, 1101, 1018, 2007, 2059, 0};
  CommandOptions o;
  Args a{"--client=ws", "--port",     "ssl:host:1666",
         "--user=",     "--progress", "--pid-file=/tmp/p",
         "--script",    "s1",         "--progress",
         "rest"};
  // Rows with a letter store under that letter, others under their code; "--user=" stores an empty
  // value, and "--progress" (type '?') with no value stores "".
  Outcome r = ParseArgs(o, a, "", kCodes, 0);
  EXPECT_EQ("", r.message);
  EXPECT_EQ(2, r.argc);  // "--script" takes "s1" and ends the options
  EXPECT_EQ("ws", Text(o.OptionValue(1006)));
  EXPECT_EQ("ssl:host:1666", Text(o.OptionValue('p')));
  EXPECT_EQ("", Text(o.OptionValue(1101)));
  EXPECT_EQ("", Text(o.OptionValue('I')));
  EXPECT_EQ("/tmp/p", Text(o.OptionValue(2007)));
  EXPECT_EQ("s1", Text(o.OptionValue(2059)));

  // The allowed codes pick which of several same-named rows is meant.
  static const int kFirstClient[] = {1002, 0};
  CommandOptions c;
  Args b{"--client", "ws"};
  EXPECT_EQ("", ParseArgs(c, b, "", kFirstClient, 0).message);
  EXPECT_EQ("ws", Text(c.OptionValue('c')));
}

TEST(CommandOptionsTest, ExplainAddsUsageAndHelp) {
  static const int kCodes[] = {112, 113, 2059, 0};
  // Finds the row for a code and returns its help format text.
  auto help = [](int code) {
    int row = CommandOptions::FindLongOptionByCode(code, nullptr);
    return std::string(LongOptionTable[row].help->fmt);
  };
  // Newest first: the port help, then the usage.
  CommandOptions o;
  Args a{"--explain", "--port=x"};
  EXPECT_EQ(help(112) + "\nusage: cmd",
            ParseArgs(o, a, "pq", kCodes, 0).message);
  // In explain mode the option is described, not stored.
  EXPECT_EQ(0, o.Count());

  CommandOptions s;
  Args b{"--explain", "-q"};
  EXPECT_EQ(help(113) + "\nusage: cmd",
            ParseArgs(s, b, "pq", kCodes, 0).message);

  // Explain alone: the usage, then the help of every allowed row that has
  // one ("script" has none).
  CommandOptions all;
  Args c{"--explain"};
  Outcome r = ParseArgs(all, c, "pq", kCodes, 0);
  // Order here is the help for 113 ("quiet"), then 112 ("port"), then the usage.
  EXPECT_EQ(help(113) + "\n" + help(112) + "\nusage: cmd", r.message);

  // A letter with no allowed long form, for a command with long options.
  CommandOptions none;
  Args d{"--explain", "-x"};
  // "-x" is valid in the letter string, but under explain it fails because no allowed code maps to
  // it.
  EXPECT_EQ("Invalid option: -x.\nusage: cmd",
            ParseArgs(none, d, "x", kCodes, 0).message);
}

TEST(CommandOptionsTest, TooManyOptionsStopsAfter256WithoutUsage) {
  // One word of 257 'd' letters; the parse stops once 256 options are stored, and this failure
  // carries no usage line.
  std::string letters = "-" + std::string(257, 'd');
  Args a{letters.c_str()};
  CommandOptions o;
  Outcome r = ParseArgs(o, a, "d", nullptr, 0);
  EXPECT_EQ("Too many options on command!", r.message);
  EXPECT_EQ(256, o.Count());
}

TEST(CommandOptionsTest, CharVectorIsAdvancedPastTheOptions) {
  // The char** overload: argv ends up pointing at "file", and argc 1 satisfies OneArg.
  char p[] = "-p", port[] = "1666", op[] = "file";
  char* words[] = {p, port, op, nullptr};
  char** argv = words;
  int argc = 3;
  CommandOptions o;
  Error e;
  o.Parse(argc, argv, "p:", CommandOptions::OneArg, kUsage, &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(1, argc);
  EXPECT_EQ(words + 2, argv);
  EXPECT_EQ(port, o.OptionValue('p')->Text());  // a view, not a copy
}

TEST(CommandOptionsTest, LooseParseSkipsWhatItDoesNotKnow) {
  // Codes 109 and 2059 are "max" and "script".
  static const int kCodes[] = {109, 2059, 0};
  CommandOptions o;
  Args a{"op1",       "-zd",      "--nonesuch", "-n",  "x",
         "--max=bad", "--script", "-s",         "op2", "-n"};
  Error e;
  int argc = a.argc();
  StrPtr* argv = a.argv();
  // The loose parse leaves argc and argv as they were and skips operands and unknown options
  // ("-z", "--nonesuch"). Its '$' options ("--script", "-s") are stored as "true" without taking a
  // value, and it keeps going after bad '#' values, adding one error id for each.
  o.ParseLoose(argc, argv, "dn#s$", kCodes, &e);
  EXPECT_EQ(a.argc(), argc);
  EXPECT_EQ(a.argv(), argv);
  EXPECT_EQ("true", Text(o.OptionValue('d')));
  EXPECT_EQ("true", Text(o.OptionValue(2059)));
  EXPECT_EQ("true", Text(o.OptionValue('s')));
  EXPECT_EQ(3, o.Count());
  // Both bad values are reported; the last "-n" has no value left.
  ASSERT_EQ(3, e.IdCount());
  EXPECT_EQ(MsgSupp::NeedsNonNegArg.code, e.IdAt(0)->code);
  EXPECT_EQ(MsgSupp::NeedsNonNegArg.code, e.IdAt(1)->code);
  EXPECT_EQ(MsgSupp::NeedsArg.code, e.IdAt(2)->code);
}

TEST(CommandOptionsTest, AccessorsDescribeAndEditTheOptions) {
  static const int kCodes[] = {1006, 0};
  CommandOptions o;
  // "-btwo" has 't' as its sub-flag; the second "-bX" is occurrence 1 of sub-flag X.
  Args a{"-bXone", "-btwo", "-bXthree", "--client=ws"};
  ASSERT_EQ("", ParseArgs(o, a, "b+", kCodes, 0).message);
  // "-btwo" takes "t" as its sub-flag.
  EXPECT_EQ("wo", Text(o.OptionValue('b', 't')));
  EXPECT_EQ("three", Text(o.OptionValue('b', 'X', 1)));

  StrBuf text;
  // Index 0 appends "-bX one" and index 3, a long option without a letter, appends "--client ws";
  // index 4 is past Count and returns false.
  EXPECT_TRUE(o.DescribeOption(0, text));
  EXPECT_TRUE(o.DescribeOption(3, text));
  EXPECT_EQ(std::string("-bX one--client ws"), text.Text());
  EXPECT_FALSE(o.DescribeOption(4, text));
  // Flag text is the letter followed by its sub-flag.
  EXPECT_TRUE(o.GetFlagText(1, text));
  EXPECT_EQ(std::string("bt"), text.Text());

  Error e;
  EXPECT_TRUE(o.DescribeOptionError(0, &e));
  EXPECT_EQ(E_INFO, e.GetSeverity());
  EXPECT_EQ("-bX='one'", Formatted(e));
  Error code;  // a long option without a letter shows its name
  EXPECT_TRUE(o.DescribeOptionError(3, &code));
  EXPECT_EQ("--client='ws'", Formatted(code));
  EXPECT_FALSE(o.DescribeOptionError(4, &code));

  StrBuf dump;
  // One line per stored option in parse order, showing flag and sub-flag as integers; the long
  // option appears under its code 1006 with sub-flag 0.
  o.Dump(&dump);
  EXPECT_EQ(std::string("Flag 98 Flags2 88 Val one\n"
                        "Flag 98 Flags2 116 Val wo\n"
                        "Flag 98 Flags2 88 Val three\n"
                        "Flag 1006 Flags2 0 Val ws\n"),
            dump.Text());

  CommandOptions copy;
  // Removing occurrence 0 of b/X makes "three" occurrence 0, so occurrence 1 no longer exists; the
  // source object keeps all four entries.
  copy.CopyFrom(o);
  EXPECT_TRUE(copy.RemoveOccurrence('b', 'X', 0));
  EXPECT_FALSE(copy.RemoveOccurrence('b', 'X', 1));
  EXPECT_EQ(3, copy.Count());
  EXPECT_EQ("three", Text(copy.OptionValue('b', 'X')));
  EXPECT_EQ("ws", Text(copy.OptionValue(1006)));
  EXPECT_EQ(4, o.Count());
}

TEST(LongOptionTableTest, IndexAndCodeLookups) {
  Error e;
  // Row 375 is the last named row; 376 is the end row, giving a null name and flag 0 without
  // error; 377 and -1 fail with an error, and the flag lookup returns -1.
  EXPECT_STREQ("iteration", CommandOptions::LongOptionNameAt(375, &e));
  EXPECT_EQ(nullptr, CommandOptions::LongOptionNameAt(376, &e));
  EXPECT_EQ(0, CommandOptions::LongOptionFlagAt(376, &e));
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(nullptr, CommandOptions::LongOptionNameAt(377, &e));
  EXPECT_EQ("List index 377 is not valid.", Formatted(e));
  Error f;
  EXPECT_EQ(-1, CommandOptions::LongOptionFlagAt(-1, &f));
  EXPECT_EQ("List index -1 is not valid.", Formatted(f));

  Error g;
  // Code 99 ("change") is row 0; an unknown code returns -1 and sets an error.
  EXPECT_EQ(0, CommandOptions::FindLongOptionByCode(99, &g));
  EXPECT_EQ(-1, CommandOptions::FindLongOptionByCode(5, &g));
  EXPECT_EQ("Option code 5 not found in list.", Formatted(g));
}

TEST(LongOptionTableTest, FixedRowsAndUniqueCodes) {
  struct Row {
    const char* name;
    int code;
    int letter;
    int type;
  } fixed[] = {
      {"change", 99, 'c', ':'},     {"port", 112, 'p', ':'},
      {"user", 117, 'u', ':'},      {"client", 1002, 'c', ':'},
      {"force", 102, 'f', 0},       {"max", 109, 'm', '#'},
      {"quiet", 113, 'q', 0},       {"host", 1015, 'H', ':'},
      {"password", 1016, 'P', ':'}, {"progress", 1018, 'I', '?'},
      {"tab", 1199, 'T', '?'},      {"pid-file", 2007, 0, '?'},
      {"oneline", 2051, 0, '?'},    {"script", 2059, 0, '$'},
      {"run", 2070, 0, '$'},        {"use-stream-change", 2094, 0, '?'},
      {"client", 1006, 0, ':'},     {"client", 1051, 0, ':'},
      {"user", 1101, 0, ':'},       {"user", 1204, 0, ':'},
  };
  // "client" and "user" each have several rows, so rows are looked up by code, not by name.
  for (const Row& r : fixed) {
    int i = CommandOptions::FindLongOptionByCode(r.code, nullptr);
    ASSERT_GE(i, 0) << r.name;
    EXPECT_STREQ(r.name, LongOptionTable[i].name);
    EXPECT_EQ(r.letter, LongOptionTable[i].letter) << r.name;
    EXPECT_EQ(r.type, LongOptionTable[i].type) << r.name;
  }
  EXPECT_EQ(nullptr, LongOptionTable[2059 - 2000 + 270].help);  // script
  // Codes must be unique, since lookups and the allowed-code lists pick a row by its code alone.
  std::set<int> codes;
  for (int i = 0; i < LongOptionCount; ++i) {
    EXPECT_TRUE(codes.insert(LongOptionTable[i].code).second)
        << "row " << i << " repeats code " << LongOptionTable[i].code;
  }
  // The row at LongOptionCount ends the table with a null name.
  EXPECT_EQ(nullptr, LongOptionTable[LongOptionCount].name);
}

TEST(LongOptionTableTest, SourceMatchesItsGenerator) {
  // The generator writes into Q9_SCRATCH, or the current directory if that is unset.
  std::string out =
      std::string(getenv("Q9_SCRATCH") ? getenv("Q9_SCRATCH") : ".") +
      "/longoptions.cc";
  std::string cmd = std::string("python3 ") + Q9_SOURCE_DIR +
                    "/support/longoptions.py > " + out;
  ASSERT_EQ(0, std::system(cmd.c_str()));
  auto slurp = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  std::string generated = slurp(out);
  // A missing file reads as empty, so this keeps two missing files from comparing equal.
  EXPECT_FALSE(generated.empty());
  EXPECT_EQ(slurp(std::string(Q9_SOURCE_DIR) + "/support/longoptions.cc"),
            generated);
}

}  // namespace
