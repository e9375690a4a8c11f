// Field definitions, the form lexer, and form parsing and formatting.
#include "text/spec.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/configurables.h"
#include "support/error.h"
#include "support/msgdb.h"
#include "support/msgdm2.h"
#include "support/strdict.h"
#include "support/vvartree.h"
#include "tests/text/formtext.h"
#include "text/specdata.h"

using namespace q9;

namespace {

// Returns the canonical encoding of a spec as a std::string, for comparison with the expected
// text.
std::string Encoded(const Spec& spec) {
  StrBuf out;
  spec.Encode(&out);
  return Text(out);
}

// Definition strings

struct Canonical {
  const char* definition;
  const char* encoded;
};

TEST(SpecDefinition, EncodesInCanonicalOrder) {
  // Each case pairs a definition with its canonical encoding. Attributes come out in one fixed
  // order whatever the input order, and redundant or contradictory ones are normalised.
  const Canonical cases[] = {
      {"Client;code:301;rq;ro;fmt:L;len:32;;",
       "Client;code:301;fmt:L;rq;ro;len:32;;"},
      // "z" makes any field "empty", written back as rq and z.
      {"Opts;z;;", "Opts;rq;z;;"},
      {"Opts;opt:once;z;;", "Opts;rq;z;;"},
      // required plus ro is a key; ro alone is always.
      {"A;type:select;opt:required;ro;val:a/b;pre:a;;",
       "A;type:select;rq;ro;pre:a;val:a/b;;"},
      {"X;ro;;", "X;opt:always;ro;;"},
      {"R;rq;;", "R;opt:required;rq;;"},
      {"B;opt:once;;", "B;opt:once;ro;;"},
      {"D;opt:default;;", "D;opt:default;;"},
      {"W;fixed:f;seq:4;maxwords:3;words:2;;",
       "W;words:2;maxwords:3;seq:4;fixed:f;;"},
      // Word counts belong to word types only.
      {"L;type:line;words:2;maxwords:3;;", "L;type:line;;"},
      {"Y;open:propagate;fmt:C;;", "Y;fmt:C;open:propagate;;"},
      // Unknown formats and keys are dropped silently.
      {"Z;fmt:bogus;colour:red;;", "Z;;"},
      // The default code is the field's position.
      {"A;;B;;C;code:7;;D;code:3;;", "A;;B;;C;code:7;;D;;"},
      {"T;pre:a:b;;", "T;pre:a:b;;"},
      // A last field without ";;" ends the definition.
      {"First;;Last;code:5", "First;;Last;code:5;;"},
      {"Tag", "Tag;;"},
      {"", ""},
  };
  // Every definition must decode without error. Its encoding is then decoded again, and that must
  // encode to the same text.
  for (const Canonical& c : cases) {
    Error e;
    Spec spec(c.definition, "", &e);
    EXPECT_FALSE(e.Failed()) << c.definition << ": " << Messages(e);
    EXPECT_EQ(Encoded(spec), c.encoded) << c.definition;
    // The canonical form decodes to the same fields.
    Spec again(c.encoded, "", &e);
    EXPECT_EQ(Encoded(again), c.encoded) << c.definition;
  }
}

// Checks the parsed attributes directly rather than through Encode. The second field has no code,
// so it takes its position, 1.
TEST(SpecDefinition, DecodesEveryAttribute) {
  Error e;
  Spec spec(
      "Client;code:301;rq;ro;fmt:L;len:32;;"
      "Opt;type:select;words:2;maxwords:4;seq:9;open:isolate;"
      "pre:a/x,b;val:a/b;fixed:F;;",
      "", &e);
  ASSERT_FALSE(e.Failed()) << Messages(e);
  ASSERT_EQ(spec.Count(), 2);
  const SpecField* client = spec.Field(0);
  EXPECT_EQ(Text(client->tag), "Client");
  EXPECT_EQ(client->code, 301);
  // Here rq together with ro reads as the key option, matching the canonical cases above.
  EXPECT_EQ(client->opt, SpecOptKey);
  EXPECT_EQ(client->fmt, SpecFmtL);
  EXPECT_EQ(client->maxLength, 32);
  EXPECT_EQ(client->position, 0);
  const SpecField* opt = spec.Field(1);
  EXPECT_EQ(opt->type, SpecSelect);
  EXPECT_EQ(opt->code, 1);
  EXPECT_EQ(opt->words, 2);
  EXPECT_EQ(opt->maxWords, 4);
  EXPECT_EQ(opt->seq, 9);
  EXPECT_EQ(opt->open, SpecOpenIsolate);
  EXPECT_EQ(Text(opt->preset), "a/x,b");
  EXPECT_EQ(Text(opt->values), "a/b");
  EXPECT_EQ(Text(opt->fixed), "F");
  EXPECT_STREQ(opt->TypeName(), "select");
  EXPECT_STREQ(client->OptName(), "key");
  EXPECT_STREQ(client->FmtName(), "L");
  EXPECT_STREQ(opt->OpenName(), "isolate");
  // An index past the end and a negative index both give nullptr.
  EXPECT_EQ(spec.Field(2), nullptr);
  EXPECT_EQ(spec.Field(-1), nullptr);
}

TEST(SpecDefinition, UnknownTypeOrOptionStopsDecoding) {
  struct Case {
    const char* definition;
    const char* message;
  } cases[] = {
      {"A;;F;type:blob;;B;;", "Unknown type 'blob' for field 'F'."},
      {"A;;F;opt:maybe;;B;;", "Unknown option 'maybe' for field 'F'."},
      {"A;;F;open:wide;;B;;", "Unknown option 'wide' for field 'F'."},
  };
  // In every case the error text names the bad field and the value, and two fields are left
  // counted.
  for (const Case& c : cases) {
    Error e;
    Spec spec(c.definition, "", &e);
    EXPECT_EQ(Messages(e), c.message);
    EXPECT_EQ(spec.Count(), 2) << c.definition;
  }
}

// Lexer

// Runs the lexer over a snippet and lists its tokens as kind[text]@line;
// fields named in `blocks` are read in block mode.
std::string Lex(const char* text, const std::set<std::string>& blocks = {}) {
  // In the output, text is shown for tag, value and comment tokens, and the line is the lexer's
  // line after the token. The guard of 100 tokens keeps a lexer that never returns end from
  // looping forever.
  SpecLexer lexer(text);
  // This table is indexed by the token number the lexer returns, so its order has to follow
  // SpecLexer's token numbering.
  static const char* const kinds[] = {"end",         "tag",     "value",
                                      "linecomment", "comment", "done"};
  std::string out;
  bool block = false;
  Error e;
  for (int guard = 0; guard < 100; ++guard) {
    StrBuf token;
    int kind = lexer.NextToken(block, &token, &e);
    if (!out.empty()) out += " ";
    out += kinds[kind];
    if (kind >= SpecLexer::TokenTag && kind <= SpecLexer::TokenComment)
      out += "[" + Text(token) + "]";
    out += "@" + std::to_string(lexer.Line());
    // After a tag that is listed in blocks, the next token is read in block mode. The next value
    // token turns block mode off again.
    if (kind == SpecLexer::TokenTag) block = blocks.count(Text(token)) > 0;
    if (kind == SpecLexer::TokenValue) block = false;
    if (kind == SpecLexer::TokenEnd) break;
  }
  // Errors are appended after the tokens, so the case text shows which token the lexer stopped on.
  if (e.Failed()) out += " ! " + Messages(e);
  return out;
}

struct LexCase {
  const char* text;
  const char* tokens;
};

TEST(SpecLexer, SplitsFormText) {
  const LexCase cases[] = {
      {"Root:\t/ws\n", "tag[Root]@1 value[/ws]@1 done@2 end@2"},
      // Inner blanks stay, trailing blanks go.
      {"Desc:  two  words \t \n",
       "tag[Desc]@1 value[two  words]@1 done@2 end@2"},
      {"Host:\n\nRoot: x",
       "tag[Host]@1 done@3 tag[Root]@3 value[x]@3 done@3 end@3"},
      {"View:\n\t//a/... //b/...\n  c\n\nNext:\tx\n",
       "tag[View]@1 value[//a/... //b/...]@2 value[c]@3 done@5 "
       "tag[Next]@5 value[x]@5 done@6 end@6"},
      // "##" comments are tokens, "#" comments are skipped.
      {"View:\n\ta ## on a\n## own\n\tb # gone\n",
       "tag[View]@1 value[a]@2 linecomment[## on a]@2 comment[## own]@3 "
       "value[b]@4 done@5 end@5"},
      {"## head\n# skipped\nRoot: x\n",
       "linecomment[## head]@1 tag[Root]@3 value[x]@3 done@4 end@4"},
      // A comment on the tag's line counts as one on its own line.
      {"View: ## c\n\ta\n",
       "tag[View]@1 comment[## c]@1 value[a]@2 done@3 end@3"},
      {"View:## c\n", "tag[View]@1 comment[## c]@1 done@2 end@2"},
      // Quoted values keep their quotes and may span lines.
      {"Desc: \"a # b\n c\" tail\n",
       "tag[Desc]@1 value[\"a # b\n c\" tail]@2 done@3 end@3"},
      {"Opt: a:b \"c\"\n", "tag[Opt]@1 value[a:b \"c\"]@1 done@2 end@2"},
      {"  Root: x\n", "tag[Root]@1 value[x]@1 done@2 end@2"},
  };
  for (const LexCase& c : cases) EXPECT_EQ(Lex(c.text), c.tokens) << c.text;
}

TEST(SpecLexer, GathersBlocks) {
  // A block value always ends in a newline. The line number points past the trailing blank lines
  // that were dropped.
  const LexCase cases[] = {
      // One leading tab or blank goes; blank lines inside stay, trailing
      // ones go.
      {"Desc:\n\tline1\n\n\t  indented\n\n\nNext: x\n",
       "tag[Desc]@1 value[line1\n\n  indented\n]@7 tag[Next]@7 value[x]@7 "
       "done@8 end@8"},
      {"Desc: first\n\tsecond\n", "tag[Desc]@1 value[first\nsecond\n]@3 end@3"},
      {"Desc:\n\tlast", "tag[Desc]@1 value[last\n]@2 end@2"},
      {"Desc:\n\ta # b ## c\n\t\"q\n",
       "tag[Desc]@1 value[a # b ## c\n\"q\n]@4 end@4"},
      {"Desc:\n\nRoot: x\n",
       "tag[Desc]@1 value[]@3 tag[Root]@3 value[x]@3 done@4 end@4"},
      // A comment between block lines does not lose the lines before it.
      {"Desc:\n\tone\n## c\n\ttwo\n",
       "tag[Desc]@1 linecomment[## c]@3 value[one\n\ntwo\n]@5 end@5"},
  };
  for (const LexCase& c : cases)
    EXPECT_EQ(Lex(c.text, {"Desc"}), c.tokens) << c.text;
}

TEST(SpecLexer, ReportsErrorsWithLine) {
  // On an error the lexer returns end, and the message quotes the text it was reading.
  const LexCase cases[] = {
      {"Two words: x\n", "end@1 ! Syntax error in 'Two'."},
      {"NoColon\n", "end@1 ! Syntax error in 'NoColon'."},
      {":x\n", "end@1 ! Syntax error in ''."},
      {"Root:", "tag[Root]@1 end@1 ! Syntax error in 'Root'."},
      {"View:\n\ta\n:b\n",
       "tag[View]@1 value[a]@2 end@3 ! Syntax error in 'a'."},
      {"View:\n\t", "tag[View]@1 end@2 ! Syntax error in ''."},
      {"Root: \"abc\nX: y\n",
       "tag[Root]@1 end@3 ! No matching end quote in '\"abc'."},
      {"Root: x \"abc",
       "tag[Root]@1 end@1 ! No matching end quote in 'x \"abc'."},
      // The error token never runs backwards past a comment.
      {"Root: x ## c\n:oops\n",
       "tag[Root]@1 value[x]@1 linecomment[## c]@1 end@2 ! "
       "Syntax error in 'x'."},
  };
  for (const LexCase& c : cases) EXPECT_EQ(Lex(c.text), c.tokens) << c.text;
}

// Spec operations

TEST(Spec, FindsFields) {
  Error e;
  // Find matches a tag regardless of case, so "ROOT" finds Root, but a prefix such as "Roo" finds
  // nothing. With a null error it just returns nullptr.
  Spec spec("Client;code:301;;Root;code:302;;Alt;code:0;fixed:Alias;;", "", &e);
  EXPECT_EQ(spec.Find(StrPtr("ROOT"), &e), spec.Field(1));
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(spec.Find(StrPtr("Roo"), nullptr), nullptr);
  EXPECT_EQ(spec.Find(StrPtr("Bogus"), &e), nullptr);
  EXPECT_EQ(Messages(e), "Unknown field name 'Bogus'.");

  Error f;
  StrPtr alias("Alias"), none("");
  // A null name and an empty name behave alike here.
  EXPECT_EQ(spec.FindByCode(302, &f, nullptr), spec.Field(1));
  EXPECT_EQ(spec.FindByCode(302, &f, &none), spec.Field(1));
  EXPECT_EQ(spec.FindByCode(0, &f, nullptr), spec.Field(2));
  // With a name, code 0 matches by fixed text only.
  EXPECT_EQ(spec.FindByCode(0, &f, &alias), spec.Field(2));
  // When the code matches no field, the fixed text "Alias" still finds field 2. A matching code
  // such as 301 wins over the name.
  EXPECT_EQ(spec.FindByCode(999, &f, &alias), spec.Field(2));
  EXPECT_EQ(spec.FindByCode(301, &f, &alias), spec.Field(0));
  EXPECT_FALSE(f.Failed());
  StrPtr other("Other");
  EXPECT_EQ(spec.FindByCode(0, &f, &other), nullptr);
  EXPECT_EQ(Messages(f), "Can't find numbered field in spec.");
}

TEST(Spec, ListsCodes) {
  Error e;
  // The list writes each field as tag:code followed by ";", plus one more ";" at the end. A field
  // with code 0 is still listed.
  Spec spec("Client;code:301;;Zero;code:0;;Root;code:302;;", "", &e);
  StrBuf list;
  spec.CodeList(&list);
  EXPECT_EQ(Text(list), "Client:301;Zero:0;Root:302;;");
  Spec empty;
  // Reusing list shows that an empty spec replaces the earlier contents with "".
  empty.CodeList(&list);
  EXPECT_EQ(Text(list), "");

  StrBufDict all, nonZero;
  spec.CodesToDict(&all, 0);
  // A second argument of 1 leaves out the fields with code 0, so Zero is missing and two entries
  // remain.
  spec.CodesToDict(&nonZero, 1);
  EXPECT_EQ(all.Count(), 3);
  ASSERT_NE(all.GetValue("Zero"), nullptr);
  EXPECT_EQ(Text(*all.GetValue("Zero")), "0");
  EXPECT_EQ(nonZero.Count(), 2);
  EXPECT_EQ(Text(*nonZero.GetValue("Root")), "302");
}

TEST(Spec, AddsFieldsAndCopies) {
  Spec spec;
  // AddField gives each new field its position as code, so B gets code 1, and a word count of 1.
  spec.AddField(StrPtr("A"));
  spec.AddField(StrPtr("B"));
  EXPECT_EQ(spec.Field(1)->code, 1);
  EXPECT_EQ(spec.Field(1)->words, 1);

  Error e;
  Spec source("X;code:9;type:llist;opt:default;len:5;pre:p;;", "", &e);
  // Index 1 inserts before B. Both 7, past the end, and -1 append.
  SpecField* inserted = spec.AddCopy(source.Field(0), 1);
  SpecField* appended = spec.AddCopy(source.Field(0), 7);
  SpecField* negative = spec.AddCopy(source.Field(0), -1);
  ASSERT_EQ(spec.Count(), 5);
  EXPECT_EQ(spec.Field(1), inserted);
  EXPECT_EQ(Text(spec.Field(2)->tag), "B");
  EXPECT_EQ(spec.Field(3), appended);
  EXPECT_EQ(spec.Field(4), negative);
  EXPECT_EQ(inserted->position, 1);
  // B was added at position 1 with code 1. After the insert it sits at position 2, so its code no
  // longer matches its position and is written out as code:1. A stays at 0 with code 0, which is
  // why it is written as "A;;".
  EXPECT_EQ(Encoded(spec),
            "A;;X;code:9;type:llist;opt:default;len:5;pre:p;;B;code:1;;"
            "X;code:9;type:llist;opt:default;len:5;pre:p;;"
            "X;code:9;type:llist;opt:default;len:5;pre:p;;");
  // Differs gives 0 for a copy of the same field.
  EXPECT_EQ(inserted->Differs(source.Field(0)), 0);
}

TEST(Spec, DumpsAboveSpecLevelFour) {
  Error e;
  Spec spec("A;code:3;fixed:f;;B;;", "", &e);
  Spec empty;
  // Standard output is captured so the dump text can be compared.
  testing::internal::CaptureStdout();
  // Nothing is printed at level 4 and output appears at 5. The level is reset to 0 afterwards so
  // later tests on this thread print nothing.
  DebugSwitches::SetThreadLevels("spec=4");
  spec.Dump("quiet");
  DebugSwitches::SetThreadLevels("spec=5");
  spec.Dump("t");
  empty.Dump("none");
  DebugSwitches::SetThreadLevels("spec=0");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Spec::Dump t\n"
            "Spec::Dump .... elem  0 code=3 tag=A fixed=f\n"
            "Spec::Dump .... elem  1 code=1 tag=B fixed=\n"
            "Spec::Dump none\n"
            "Spec::Dump .... No elems\n");
}

TEST(SpecField, Differs) {
  Error e;
  // Each field after the first changes one thing from A;code:5, and the checks below say which
  // changes count.
  Spec spec(
      "A;code:5;;a;code:5;;A;code:6;;A;code:5;words:2;;"
      "N;code:0;fixed:x;;M;code:0;fixed:x;;M;code:0;fixed:y;;"
      "A;code:5;type:line;;A;code:5;opt:default;;A;code:5;val:v;;"
      "A;code:5;open:isolate;;A;code:5;seq:3;len:9;pre:p;;",
      "", &e);
  const SpecField* base = spec.Field(0);
  EXPECT_TRUE(base->Differs(spec.Field(1)));  // tag
  EXPECT_TRUE(base->Differs(spec.Field(2)));  // code
  EXPECT_TRUE(base->Differs(spec.Field(3)));  // words
  // Without a code, the fixed text names the field.
  EXPECT_FALSE(spec.Field(4)->Differs(spec.Field(5)));
  EXPECT_TRUE(spec.Field(5)->Differs(spec.Field(6)));
  // Fields 7 to 10 change the type, option, values and open setting in turn.
  for (int i = 7; i <= 10; ++i) EXPECT_TRUE(base->Differs(spec.Field(i))) << i;
  // seq, len and pre are not compared.
  EXPECT_FALSE(base->Differs(spec.Field(11)));
}

TEST(SpecField, ChecksSelectValues) {
  Error e;
  // N is a select field with no value list.
  Spec spec("S;type:select;val:local/Shared/x;;W;val:a/b;;N;type:select;;", "",
            &e);
  struct Case {
    int field;
    const char* value;
    int ok;
    const char* after;
  } cases[] = {
      {0, "SHARED", 1, "Shared"}, {0, "local", 1, "local"},
      {0, "loc", 0, "loc"},       {0, "", 0, ""},
      {1, "zzz", 1, "zzz"},       {2, "any", 1, "any"},
  };
  for (const Case& c : cases) {
    StrBuf value(c.value);
    EXPECT_EQ(spec.Field(c.field)->CheckSelect(&value), c.ok) << c.value;
    EXPECT_EQ(Text(value), c.after);
  }
}

TEST(SpecField, GetsPresets) {
  Error e;
  // Select presets are a comma list in which name/value entries are looked up by name. The entry
  // without a slash, "def", is the default.
  Spec spec("S;type:select;pre:user/u1,def,group/g1,late;;P;pre:a/b,c;;", "",
            &e);
  SpecField* select = spec.Field(0);
  SpecField* plain = spec.Field(1);
  EXPECT_EQ(Text(select->GetPreset()), "def");
  EXPECT_EQ(Text(select->GetPreset("group")), "g1");
  EXPECT_EQ(Text(select->GetPreset("nobody")), "");
  // A non-select field returns its whole preset as the default and gives nothing by name.
  EXPECT_EQ(Text(plain->GetPreset()), "a/b,c");
  EXPECT_EQ(Text(plain->GetPreset("a")), "");
  Spec none("S;type:select;pre:k/v;;", "", &e);
  // With only named entries there is no default, so the result is empty.
  EXPECT_EQ(Text(none.Field(0)->GetPreset()), "");
}

// Parsing and formatting through a dictionary

const char* const clientDefinition =
    "Client;code:301;rq;ro;fmt:L;len:32;;"
    "Update;code:302;type:date;ro;fmt:L;len:20;;"
    "Owner;code:304;fmt:R;len:32;;"
    "Host;code:305;fmt:R;len:32;;"
    "Description;code:306;type:text;len:128;;"
    "Root;code:307;rq;type:line;len:64;;"
    "AltRoots;code:308;type:llist;len:64;;"
    "Options;code:309;type:line;len:64;val:noallwrite/allwrite,noclobber/"
    "clobber;;"
    "LineEnd;code:310;type:select;fmt:L;len:12;val:local/unix/mac/win/share;;"
    "View;code:311;type:wlist;words:2;len:64;;";

// Lists the pairs in the order PairAt gives them, one name=value per line.
std::string Dict(StrDict& dict) {
  std::string out;
  StrPtr name, value;
  for (int i = 0; dict.PairAt(i, name, value); ++i)
    out += Text(name) + "=" + Text(value) + "\n";
  return out;
}

// The file is read in binary mode so line ends are compared exactly as stored. A missing file
// reads as "" and fails the comparison.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SpecForm, FormatsClientSpecGolden) {
  Error e;
  std::string definition = std::string(clientDefinition) +
                           "Type;code:312;type:select;z;val:writeable/"
                           "readonly;;";
  // The second argument is comment text written ahead of the fields.
  Spec spec(definition.c_str(),
            "# A workspace form.\n#  Root: the top directory.\n", &e);
  ASSERT_FALSE(e.Failed());
  StrBufDict dict;
  dict.SetValue("Client", "trawl-ws");
  dict.SetValue("Owner", "bob");
  dict.SetValue("OwnerComment", "## who");
  dict.SetValue("Host", "");
  dict.SetValue("Description", "Created by bob.\n\nSecond paragraph.");
  dict.SetValue("Root", "/tmp/trawl-ws");
  dict.SetValue("Options", "noallwrite noclobber");
  dict.SetValue("LineEnd", "local");
  dict.SetValue("View0", "//depot/... //trawl-ws/depot/...");
  // An empty View1 with a comment on its own line checks how an own-line comment is formatted.
  dict.SetValue("View1", "");
  dict.SetValue("ViewComment1", "## own line");
  dict.SetValue("View2", "\"//depot/a b/...\" \"//trawl-ws/a b/...\"");
  dict.SetValue("ViewComment2", "## same line");
  dict.SetValue("AltRoots0", "/alt1\n/alt2");
  SpecDataTable data(&dict);
  StrBuf form;
  spec.Format(&data, &form);
  EXPECT_EQ(Text(form),
            ReadFile(std::string(Q9_TEST_DATA_DIR) + "/spec/client.form"));
}

// Forms for the round trip. An "exact" form comes back with the same values
// after one Format; the others lose what Format writes as a plain "#"
// comment (a value-line comment outside "C" format fields) and settle after
// that.
struct CorpusForm {
  const char* text;
  bool exact;
};
// A false flag marks the one form with a comment on a plain value line, which is written back as a
// "#" comment and lost on the next parse.
const CorpusForm corpus[] = {
    {"Client:\tws\n\nRoot:\t/ws\n\nView:\n\t//depot/... //ws/...\n", true},
    {"## top comment\nClient: ws\nOwner:\tbob\nDescription:\n"
     "\tline one\n\n\tline three\n\n\nRoot: /r\nView:\n\ta b\n"
     "## own line\n\t\"c d\" e\n",
     true},
    {"Client: ws\nRoot: /r\nView:\n## only a comment\n", true},
    {"Client: ws\nRoot: \"/with space\"\nAltRoots:\n\t/a\n\n\t/b\n"
     "Options: allwrite clobber\nLineEnd: win\n",
     true},
    {"Client: ws\nRoot: /r\nDescription: inline\n\tmore\n\t\ttabbed\n", true},
    {"Client: ws\nRoot: /r\nChangeView:\n\t//a/...@1 ## why\n\t//b/...@2\n",
     true},
    {"Client: ws ## trailing\nRoot: /r\nView:\n\ta b ## about ab\n"
     "## own line\n\t\"c d\" e\n",
     false},
};

TEST(SpecForm, ParseFormatParseIsStable) {
  Error e;
  std::string definition =
      std::string(clientDefinition) + "ChangeView;code:313;type:llist;fmt:C;;";
  // ChangeView is given fmt:C so that its value-line comment survives, which lets that corpus form
  // be exact.
  Spec spec(definition.c_str(), "", &e);
  for (const CorpusForm& form : corpus) {
    // Three rounds of parse and format.
    StrBufTree dicts[3];
    StrBuf texts[3];
    const char* text = form.text;
    for (int round = 0; round < 3; ++round) {
      SpecDataTable data(&dicts[round]);
      spec.Parse(text, &data, &e, 1);
      ASSERT_FALSE(e.Failed()) << text << Messages(e);
      spec.Format(&data, &texts[round]);
      // The next round parses the text just formatted, so texts[round] has to outlive that parse.
      text = texts[round].Text();
    }
    // Every form must settle after the first format. Only exact forms must also match the first
    // parse.
    EXPECT_EQ(Dict(dicts[2]), Dict(dicts[1])) << form.text;
    EXPECT_EQ(Text(texts[2]), Text(texts[1])) << form.text;
    if (form.exact) {
      EXPECT_EQ(Dict(dicts[1]), Dict(dicts[0])) << form.text;
      EXPECT_EQ(Text(texts[1]), Text(texts[0])) << form.text;
    }
  }
}

TEST(SpecForm, ParseStoresValuesAndComments) {
  Error e;
  Spec spec(clientDefinition, "", &e);
  StrBufTree dict;
  SpecDataTable data(&dict);
  spec.Parse(
      "Client:\tws\nRoot: /r ## root note\nView:\n"
      "\t//a/... //ws/a/...\n\t//b/... //ws/b/... ## on b\n"
      "## own\n\t//c/... //ws/c/...\nDescription:\n\tone\n\n\ttwo\n\n",
      &data, &e, 1);
  ASSERT_FALSE(e.Failed()) << Messages(e);
  // A same-line comment is stored under the field's name plus Comment, and a list's under
  // ViewComment plus the index. The own-line comment takes index 3 with an empty View3.
  // Description keeps its inner blank line and its trailing newline.
  EXPECT_EQ(Dict(dict),
            "Client=ws\n"
            "Description=one\n\ntwo\n\n"
            "Root=/r\n"
            "RootComment=## root note\n"
            "View0=//a/... //ws/a/...\n"
            "View1=//b/... //ws/b/...\n"
            "View2=\n"
            "View3=\n"
            "View4=//c/... //ws/c/...\n"
            "ViewComment1=## on b\n"
            "ViewComment3=## own\n");
}

TEST(SpecForm, ParseFailuresNameTheLine) {
  struct Case {
    const char* text;
    int validate;
    const char* messages;
  } cases[] = {
      {"Client: ws\nBogus: x\n", 0,
       "Error detected at line 2.\nUnknown field name 'Bogus'."},
      {"Client: ws\nRoot: /a\nRoot: /b\n", 0,
       "Error detected at line 3.\nToo many entries for field 'Root'."},
      {"Client: ws\nDescription:\n\ta\nDescription:\n\tb\n", 0,
       "Error detected at line 6.\nToo many entries for field "
       "'Description'."},
      {"Client: ws\nRoot: /r\nLineEnd: dos\n", 1,
       "Error detected at line 3.\nValue for field 'LineEnd' must be one "
       "of local/unix/mac/win/share."},
      {"Client: ws\n\nRoot: \"/r\n", 0,
       "Error detected at line 4.\nNo matching end quote in '\"/r'."},
      {"Client: ws\nRoot /r\n", 0,
       "Error detected at line 2.\nSyntax error in 'Root'."},
      {"Client: ws\nView:\n", 1, "Missing required field 'Root'."},
  };
  for (const Case& c : cases) {
    Error e;
    Spec spec(clientDefinition, "", &e);
    SpecDataTable data;
    spec.Parse(c.text, &data, &e, c.validate);
    EXPECT_EQ(Messages(e), c.messages) << c.text;
  }
  // Without validation, choices and required fields are not checked.
  Error e;
  Spec spec(clientDefinition, "", &e);
  SpecDataTable data;
  // With validation off, "dos" is accepted and the missing Client and Root are not reported.
  spec.Parse("LineEnd: dos\n", &data, &e, 0);
  EXPECT_FALSE(e.Failed()) << Messages(e);
}

TEST(SpecForm, ValidationTakesTheChoiceAsWritten) {
  Error e;
  Spec spec(clientDefinition, "", &e);
  StrBufTree dict;
  SpecDataTable data(&dict);
  spec.Parse("Client: ws\nRoot: /r\nLineEnd: WIN\n", &data, &e, 1);
  ASSERT_FALSE(e.Failed()) << Messages(e);
  // The value typed as WIN is stored with the spelling from the val list, "win".
  EXPECT_EQ(Text(*dict.GetValue("LineEnd")), "win");
}

TEST(SpecForm, EmptyListNeedsOnlyItsTag) {
  struct Case {
    const char* text;
    const char* messages;
  } cases[] = {
      {"Client: a\nPaths:\nKind: k\n", ""},
      {"Client: a\nPaths:\n\t/p\nKind: k\n", ""},
      {"Client: a\nKind: k\n", "Missing required field 'Paths'."},
      // Only lists are present without a value.
      {"Client: a\nPaths:\nKind:\n", "Missing required field 'Kind'."},
  };
  for (const Case& c : cases) {
    Error e;
    // Paths and Kind are both z, so both are required; Client has rq only.
    Spec spec("Client;rq;;Paths;type:llist;z;;Kind;type:select;z;;", "", &e);
    SpecDataTable data;
    spec.Parse(c.text, &data, &e, 1);
    EXPECT_EQ(Messages(e), c.messages) << c.text;
  }
}

// A SpecData that knows only some fields, as a built-in table would.
class PartialData : public SpecDataTable {
 public:
  // Refuses Root with an unknown-field error. Spec reports that as a missing builtin field at the
  // line where Root stands.
  void SetFieldValue(SpecField* field, int index, const StrPtr* value,
                     Error* e) override {
    if (field->tag == "Root") {
      e->Set(MsgDb::UnknownField) << field->tag;
      return;
    }
    SpecDataTable::SetFieldValue(field, index, value, e);
  }
};

TEST(SpecForm, MissingBuiltinFieldIsNamed) {
  Error e;
  Spec spec(clientDefinition, "", &e);
  PartialData data;
  spec.Parse("Client: ws\nRoot: /r\n", &data, &e, 0);
  EXPECT_TRUE(e.HasId(MsgDm2::SpecMissingBuiltin));
  EXPECT_EQ(Messages(e),
            "Error detected at line 2.\nSpec is missing builtin field: "
            "'Root'");
}

TEST(SpecForm, CopiesValuesToADictionary) {
  Error e;
  Spec spec(clientDefinition, "", &e);
  SpecDataTable data;
  spec.Parse("Client: ws\nRoot: /r ## c\nView:\n\ta b\n\tc d\n", &data, &e, 0);
  StrBufDict out;
  spec.CopyToDict(&data, &out);
  // CopyToDict leaves out comments, so RootComment does not appear.
  EXPECT_EQ(Dict(out), "Client=ws\nRoot=/r\nView0=a b\nView1=c d\n");
}

}  // namespace
