/*
 * Tests how Error records messages with Set, binds arguments with <<, formats them newest first,
 * and copies, merges, packs and unpacks them; it also checks the message catalogue's codes and
 * texts. Messages come from MessageId records whose code packs severity, argument count, generic
 * code, subsystem and subcode. The tests read these fields back through GetSeverity, GetGeneric,
 * IdAt and Dump. Formatted text is read through Formatted from the shared error test helpers, with
 * format flags passed through. Tests of system errors write errno with WriteErrno before
 * SetSystemError reads it.
 */
#include "support/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "support/msgclient.h"
#include "support/msgdb.h"
#include "support/msgdm.h"
#include "support/msgdm2.h"
#include "support/msgnet.h"
#include "support/msgos.h"
#include "support/msgscript.h"
#include "support/msgserver.h"
#include "support/msgsupp.h"
#include "support/msgtool.h"
#include "support/msgtrust.h"
#include "support/strbuf.h"
#include "support/strdict.h"
#include "tests/support/errortesting.h"

using namespace q9;

namespace {

// The MessageCode arguments are severity, argument count, generic code, subsystem and subcode, in
// the same order that Dump later prints for kWarn.
const MessageId kInfo = {MessageCode(E_INFO, 1, 0, 1, 900), "note %i%"};
const MessageId kWarn = {MessageCode(E_WARN, 1, 5, 1, 901), "careful %w%"};
const MessageId kFail = {MessageCode(E_FAILED, 2, 7, 1, 902), "broke %x% %y%"};

// Gives "<unset>" both when the Error has no argument dictionary yet and when the name is missing
// from it.
std::string Arg(Error& e, const char* name) {
  StrPtr* v = e.GetArgs() ? e.GetArgs()->GetValue(name) : nullptr;
  return v ? std::string(v->Text(), v->Length()) : "<unset>";
}

TEST(Error, SeverityIsTheWorstAndGenericFollowsIt) {
  Error e;
  EXPECT_FALSE(e.Failed());
  e.Set(kWarn) << "w";
  e.Set(kInfo) << "i";
  // The worst severity so far wins: an info message set after a warning leaves E_WARN, and the
  // generic code comes from the message that holds that severity.
  EXPECT_EQ(e.GetSeverity(), E_WARN);
  EXPECT_EQ(e.GetGeneric(), 5);
  e.Set(kFail) << "x"
               << "y";
  EXPECT_EQ(e.GetSeverity(), E_FAILED);
  EXPECT_EQ(e.GetGeneric(), 7);
  // Formatted lists messages newest first, one per line: kFail was set last and kWarn first.
  EXPECT_EQ(Formatted(e), "broke x y\nnote i\ncareful w");

  // The record's severity alone decides Failed().
  Error info;
  info.Set(MsgClient::ResolveManually);
  EXPECT_FALSE(info.Failed());
  info.Set(MsgSupp::Extra);
  EXPECT_TRUE(info.Failed());

  // Clear forgets the failure; the next Set starts afresh.
  info.Clear();
  EXPECT_FALSE(info.Failed());
  // Clear drops the failure but keeps both records until the next Set, which replaces them with
  // one.
  EXPECT_EQ(info.IdCount(), 2);
  info.Set(kInfo) << "z";
  EXPECT_EQ(info.IdCount(), 1);
  EXPECT_EQ(Formatted(info), "note z");
}

TEST(Error, SeverityNames) {
  // Indexed by severity from E_EMPTY at 0; both E_FAILED and E_FATAL print as "error".
  const char* names[] = {"empty", "info", "warning", "error", "error"};
  for (int s = E_EMPTY; s <= E_FATAL; ++s)
    EXPECT_STREQ(Error::SeverityName(s), names[s]) << s;
}

TEST(Error, BindsArgumentsInFormatOrder) {
  struct Case {
    const char* fmt;
    const char* values[4];
    const char* expanded;
  } cases[] = {
      // Literal text binds nothing; a "!" name consumes without storing.
      {"%'lit'% %a% %!skip% %b%", {"1", "2", "3"}, "lit 1  3"},
      // "%%" is a literal percent; a name used twice takes two values.
      {"100%% %a%/%a%", {"x", "y"}, "100% x/x"},
      // Values beyond the names are dropped.
      {"only %a%", {"1", "2", "3"}, "only 1"},
      // Four names behind a three-argument record all bind.
      {MsgOs::SysWithText.fmt,
       {"op", "path", "msg", "more"},
       "op: path: msg, more"},
  };
  for (const Case& c : cases) {
    // Each case gets a failing record whose code declares one argument; binding follows the names
    // in fmt, not that count.
    MessageId id = {MessageCode(E_FAILED, 0, 0, 1, 1), c.fmt};
    Error e;
    e.Set(id);
    // values has four slots, so the unused ones are null and are skipped.
    for (const char* v : c.values)
      if (v) e << v;
    EXPECT_EQ(Formatted(e), c.expanded) << c.fmt;
  }

  Error e;
  e.Set(MessageId{MessageCode(E_FAILED, 0, 0, 1, 1), "%'x'% %a% %!b% %c%"})
      << "A"
      << "B"
      << "C";
  EXPECT_EQ(Arg(e, "a"), "A");
  // The "!b" name consumed "B" but stored nothing, so only "a" and "c" hold values.
  EXPECT_EQ(Arg(e, "!b"), "<unset>");
  EXPECT_EQ(Arg(e, "c"), "C");

  // Integers bind as decimal text, signed or unsigned.
  Error n;
  n.Set(MessageId{MessageCode(E_FAILED, 0, 0, 1, 1), "%a% %b% %c%"})
      << -5 << 4294967295u << 18446744073709551615ull;
  // The two unsigned values are the largest 32-bit and 64-bit unsigned numbers; both print in
  // full, with no sign.
  EXPECT_EQ(Formatted(n), "-5 4294967295 18446744073709551615");

  // Binding before any Set does nothing.
  Error none;
  none << "x";
  // With no record there is nothing to bind to, so no dictionary is created and GetArgs stays
  // null.
  EXPECT_EQ(none.GetArgs(), nullptr);
}

TEST(Error, FormatFlags) {
  Error info;
  info.Set(kInfo) << "1";
  StrBuf out("keep ");
  info.Format(&out);
  EXPECT_STREQ(out.Text(), "keep note 1");  // info appends

  Error warn;
  warn.Set(kWarn) << "2";
  warn.Format(&out);
  EXPECT_STREQ(out.Text(), "careful 2");  // a warning replaces

  struct Case {
    int flags;
    std::string expected;
  } cases[] = {
      {EF_INDENT | EF_NEWLINE, "\tcareful w\n\topen: /x: SYS\n"},
      {EF_CODE, "1925:careful w\n1:open: /x: SYS"},
      {0, "careful w\nopen: /x: SYS"},
  };
  // errno is set to ENOENT so that SetSystemError picks it up; the expected texts splice
  // ErrnoTextOf's wording for ENOENT in place of "SYS" instead of fixing that wording here.
  Error::WriteErrno(ENOENT);
  Error sys;
  sys.SetSystemError("open", "/x");
  sys.Set(kWarn) << "w";
  StrBuf enoent;
  Error::ErrnoTextOf(&enoent, ENOENT);
  for (Case& c : cases) {
    size_t at = c.expected.find("SYS");
    c.expected.replace(at, 3, enoent.Text());
    // With EF_CODE each line starts with the unique code: 1925 for kWarn, which is subsystem 1
    // times 1024 plus subcode 901, and 1 for the system message.
    EXPECT_EQ(Formatted(sys, c.flags), c.expected) << c.flags;
  }

  // One message by index, counting from 1 for the oldest.
  StrBuf one;
  // Index 2 is the second message, the kWarn one set after the system error.
  sys.FormatId(2, &one, 0);
  EXPECT_STREQ(one.Text(), "careful w");
}

TEST(Error, LfmtReplacesAFormatUnlessSuppressed) {
  Error e;
  e.Set(kFail) << "x"
               << "y";
  // An "lfmt0" argument holds a replacement format for message 0 and expands against the same
  // arguments; EF_NOXLATE ignores it.
  e.GetArgs()->SetValue("lfmt0", "localised %x%");
  EXPECT_EQ(Formatted(e), "localised x");
  EXPECT_EQ(Formatted(e, EF_NOXLATE), "broke x y");
}

TEST(Error, HoldsTwentyMessagesAndOverwritesTheNewest) {
  Error e;
  for (int i = 0; i < 25; ++i) {
    MessageId id = {MessageCode(E_FAILED, 0, 0, 2, i + 1), "m"};
    e.Set(id);
  }
  ASSERT_EQ(e.IdCount(), Error::MaxIds);
  // The first 19 slots keep subcodes 1 to 19; each Set after the twentieth overwrites the last
  // slot, so that slot ends with 25.
  EXPECT_EQ(e.IdAt(18)->SubCode(), 19);
  EXPECT_EQ(e.IdAt(19)->SubCode(), 25);
  // Indexes outside 0 to 19 give null.
  EXPECT_EQ(e.IdAt(20), nullptr);
  EXPECT_EQ(e.IdAt(-1), nullptr);

  e.CapIdsAtEight();
  EXPECT_EQ(e.IdCount(), 8);
  e << "dropped";  // the cursor pointed into a dropped message
}

TEST(Error, FindsMessagesByCodeAndByText) {
  Error e;
  EXPECT_FALSE(e.HasId(MsgSupp::NoParm));
  e.Set(MsgSupp::NoParm) << "user";
  MessageId sameUnique = {MessageCode(E_INFO, 0, 0, 1, 9), "other"};
  // sameUnique has subsystem 1 and subcode 9, which HasId treats as a match for NoParm even though
  // severity, generic and text differ.
  EXPECT_TRUE(e.HasId(sameUnique));
  EXPECT_FALSE(e.HasId(MsgSupp::NoTrans));
  EXPECT_TRUE(e.HasFormat("Required parameter '%arg%' not set!"));
  // HasFormat compares the whole format text, so a prefix does not match.
  EXPECT_FALSE(e.HasFormat("Required parameter"));

  const ErrorIdMap table[] = {
      {MsgSupp::NoTrans, "trans"},
      {sameUnique, "same unique, other code"},
      {MsgSupp::NoParm, "noparm"},
      {{0, nullptr}, nullptr},
  };
  // FindFirst returns "noparm", not the earlier sameUnique entry, so unlike HasId it does not
  // match on the unique code alone; the {0, nullptr} entry ends the table.
  const char* const* found = e.FindFirst(table);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(*found, "noparm");

  e.Clear();
  EXPECT_FALSE(e.HasId(MsgSupp::NoParm));
  EXPECT_FALSE(e.HasFormat("Required parameter '%arg%' not set!"));
}

// The variables of a received message with more pairs than the fixed
// argument table holds.
void FillReceived(StrBufDict* dict, int extra) {
  // code0 and fmt0 describe message 0, and every other name becomes one of its arguments.
  dict->SetValue("code0", MsgSupp::NoParm.code);
  dict->SetValue("fmt0", "%arg% and %v20%");
  dict->SetValue("arg", "user");
  // An extra of 21 or more makes v20 exist for the %v20% in fmt0; the tests use 30, 25 and 21,
  // each more pairs than the fixed argument table holds.
  for (int i = 0; i < extra; ++i) {
    std::string name = "v" + std::to_string(i);
    std::string value = "value" + std::to_string(i);
    dict->SetValue(name.c_str(), value.c_str());
  }
}

TEST(Error, CopyOfAnUnpackedErrorKeepsEveryArgument) {
  StrBufDict received;
  FillReceived(&received, 30);
  Error copy;
  {
    Error unpacked;
    unpacked.UnpackFromDict(&received);
    copy = unpacked;
  }
  // Clearing and releasing the source dictionary after the copy shows that the copy holds its own
  // texts.
  received.Clear();
  received.Release();
  EXPECT_EQ(Formatted(copy), "user and value20");
  EXPECT_EQ(Arg(copy, "v29"), "value29");
  EXPECT_EQ(Arg(copy, "v0"), "value0");

  Error second(copy);
  EXPECT_EQ(Formatted(second), "user and value20");

  // KeepTexts makes an unpacked Error independent in place.
  StrBufDict again;
  FillReceived(&again, 25);
  Error kept;
  kept.UnpackFromDict(&again);
  kept.KeepTexts();
  again.Clear();
  again.Release();
  EXPECT_EQ(Formatted(kept), "user and value20");
}

TEST(Error, CopyKeepsTheCursorAndOwnTexts) {
  Error source;
  source.Set(kFail) << "x";  // the cursor now waits for %b%
  Error copy(source);
  // The copy carries on binding where the source stopped, so "y" fills the second name.
  copy << "y";
  EXPECT_EQ(Formatted(copy), "broke x y");

  // An empty source leaves an empty target.
  Error empty;
  copy = empty;
  EXPECT_FALSE(copy.Failed());
  EXPECT_EQ(Formatted(copy), "");

  // Texts kept by the source are copied, not shared.
  StrBuf packed;
  // Packing and then unpacking gives an Error whose texts come from packed; overwriting packed
  // with 'Z' afterwards shows that the copy kept its own.
  source.PackBinary(&packed);
  Error unpacked;
  unpacked.UnpackBinary(packed);
  Error copied(unpacked);
  std::memset(packed.Value(), 'Z', packed.Length());
  copied << "late";
  EXPECT_EQ(Formatted(copied), "broke x late");
}

TEST(Error, Merge) {
  Error a;
  a.Set(kWarn) << "a";
  Error b;
  b.Set(kWarn) << "dup";
  b.Set(kFail) << "bx"
               << "by";
  a.Merge(b, 1);  // kWarn is held already: skipped
  EXPECT_EQ(a.GetSeverity(), E_FAILED);
  EXPECT_EQ(a.GetGeneric(), 7);
  // a now holds its own kWarn and b's kFail, and its severity and generic follow the worse kFail.
  EXPECT_EQ(a.IdCount(), 2);

  Error c;
  c.Set(kInfo) << "c";
  // A 0 skips nothing, so both of b's messages are added after c's one.
  c.Merge(b, 0);
  EXPECT_EQ(c.IdCount(), 3);
  EXPECT_EQ(Formatted(c), "broke bx by\ncareful dup\nnote c");

  // Merging into an Error without details copies the other's.
  Error fresh;
  fresh.Merge(b);
  EXPECT_EQ(Formatted(fresh), Formatted(b));

  // Only as many as fit in 20.
  Error full;
  // Nineteen held messages leave room for one: b's older kWarn goes in and kFail is dropped.
  for (int i = 0; i < 19; ++i) full.Set(kInfo) << "f";
  full.Merge(b);
  EXPECT_EQ(full.IdCount(), Error::MaxIds);
  EXPECT_EQ(full.IdAt(19)->code, kWarn.code);

  // Merging into an Error whose arguments are a received dictionary keeps
  // those arguments.
  StrBufDict received;
  FillReceived(&received, 21);
  Error unpacked;
  unpacked.UnpackFromDict(&received);
  unpacked.Merge(b);
  received.Clear();
  // The merged messages print first, newest first, and the unpacked message's %arg% and %v20%
  // still expand after the dictionary is cleared.
  EXPECT_EQ(Formatted(unpacked), "broke bx by\ncareful dup\nuser and value20");

  // A merge with itself doubles the messages.
  Error self;
  self.Set(kWarn) << "s";
  // Source and target are the same Error, and the held message ends up in it twice.
  self.Merge(self);
  EXPECT_EQ(Formatted(self), "careful s\ncareful s");
}

TEST(Error, SetWithArgsAddsToTheHeldArguments) {
  Error e;
  e.Set(kWarn) << "first";
  StrBufDict more;
  more.SetValue("x", "second");
  more.SetValue("y", "third");
  // The dictionary's x and y are added to the held arguments and fill kFail's %x% and %y%, while
  // "first" stays with kWarn.
  e.SetWithArgs(kFail, &more);
  EXPECT_EQ(Formatted(e), "broke second third\ncareful first");
}

TEST(Error, SystemErrors) {
  StrBuf text;
  Error::ErrnoTextOf(&text, EACCES);
  Error::WriteErrno(EACCES);
  EXPECT_TRUE(Error::ErrnoIsSet());
  Error e;
  // SetSystemError reads errno while it is EACCES; SetSecondSystemError reads it again after it
  // becomes ENOENT, so each message carries its own text.
  e.SetSystemError("open", "/p");
  Error::WriteErrno(ENOENT);
  e.SetSecondSystemError("unlink", "/q");
  StrBuf noent;
  Error::ErrnoTextOf(&noent, ENOENT);
  EXPECT_EQ(Formatted(e), std::string("unlink: /q: ") + noent.Text() +
                              "\nopen: /p: " + text.Text());
  // 33 is the same generic that the catalogue test below finds packed into MsgOs::Sys.
  EXPECT_EQ(e.GetGeneric(), 33);
  // Writing 0 clears errno, which ErrnoIsSet then reports as unset.
  Error::WriteErrno(0);
  EXPECT_FALSE(Error::ErrnoIsSet());
}

TEST(Error, Dump) {
  Error e;
  e.Set(kWarn) << "w";
  testing::internal::CaptureStdout();
  e.Dump("lbl");
  std::string dump = testing::internal::GetCapturedStdout();
  char address[32];
  // The label line ends with the Error's address as %p prints it, so the expected text builds the
  // address the same way.
  std::snprintf(address, sizeof(address), "%p", static_cast<void*>(&e));
  // The raw code 553977733 is 0x21050785: severity 2, one argument, generic 5, and unique code
  // 0x785, which is 1925.
  EXPECT_EQ(dump, std::string("Error lbl ") + address +
                      "\n\tSeverity 2 (warning)\n\tGeneric 5\n\tCount 1\n"
                      "\t\t0: 553977733 (sub 901 sys 1 gen 5 args 1 sev 2 "
                      "code 1925)\n\t\t0: careful %w%\n\t\tw = w\n");
}

TEST(Error, DoublePercents) {
  StrBuf b("50% of 100%");
  // Doubling starts at the given offset, so from 3 only the final % is doubled; from 0 every % is
  // doubled again, including the pair already doubled.
  Error::DoublePercents(&b, 3);
  EXPECT_STREQ(b.Text(), "50% of 100%%");
  Error::DoublePercents(&b, 0);
  EXPECT_STREQ(b.Text(), "50%% of 100%%%%");
}

// ---- The catalogue ----

struct Group {
  const char* name;
  int subsystem;
  // Points to count record pointers, one for each message in the group.
  const MessageId* const* all;
  int count;
};

const Group kGroups[] = {
    {"MsgOs", MsgOs::Subsystem, MsgOs::All, MsgOs::Count},
    {"MsgTool", MsgTool::Subsystem, MsgTool::All, MsgTool::Count},
    {"MsgSupp", MsgSupp::Subsystem, MsgSupp::All, MsgSupp::Count},
    {"MsgNet", MsgNet::Subsystem, MsgNet::All, MsgNet::Count},
    {"MsgDb", MsgDb::Subsystem, MsgDb::All, MsgDb::Count},
    {"MsgDm", MsgDm::Subsystem, MsgDm::All, MsgDm::Count},
    {"MsgServer", MsgServer::Subsystem, MsgServer::All, MsgServer::Count},
    {"MsgClient", MsgClient::Subsystem, MsgClient::All, MsgClient::Count},
    {"MsgTrust", MsgTrust::Subsystem, MsgTrust::All, MsgTrust::Count},
    {"MsgScript", MsgScript::Subsystem, MsgScript::All, MsgScript::Count},
    {"MsgDm2", MsgDm2::Subsystem, MsgDm2::All, MsgDm2::Count},
};

TEST(Catalogue, GroupsHoldTheirOwnSubsystemOnceEach) {
  int total = 0;
  for (const Group& g : kGroups) {
    std::set<int> seen;
    // The set is per group, so equal unique codes in two groups pass, as MsgOs::Sys and
    // MsgTool::Usage do below.
    for (int i = 0; i < g.count; ++i) {
      const MessageId& id = *g.all[i];
      EXPECT_EQ(id.Subsystem(), g.subsystem) << g.name << " " << id.fmt;
      EXPECT_TRUE(seen.insert(id.UniqueCode()).second)
          << g.name << " " << id.fmt;
      EXPECT_GE(id.Severity(), E_INFO) << id.fmt;
      EXPECT_LE(id.Severity(), E_FATAL) << id.fmt;
      EXPECT_NE(id.fmt, nullptr);
    }
    total += g.count;
  }
  // The number of records summed over all eleven groups.
  EXPECT_EQ(total, 219);
}

TEST(Catalogue, CodesPackTheirFields) {
  // Expected codes worked out by hand from the bit layout.
  struct Case {
    const MessageId& id;
    unsigned code;
  } cases[] = {
      {MsgOs::Sys, 0x33210001u},                   // 3, 3 args, generic 33, 0/1
      {MsgTool::Usage, 0x30010001u},               // 3, 0 args, generic 1, 0/1
      {MsgSupp::TooManyLockTries, 0x4121050cu},    // 4, 1, 33, 1/268
      {MsgNet::HostKeyMismatch, 0x33260c31u},      // 3, 3, 38, 3/49
      {MsgClient::ProgrammingError, 0x41222059u},  // 4, 1, 34, 8/89
      {MsgDm::IdEmbeddedNul, 0x31011aedu},         // 3, 1, 1, 6/749
      {MsgTrust::Help, 0x10002800u},               // 1, 0, 0, 10/0
  };
  // Read from the top: one hex digit of severity, one of argument count, two of generic, then four
  // holding subsystem times 1024 plus subcode; 0x4121050c is severity 4, 1 argument, generic 0x21
  // = 33, and 0x050c = 1292 = 1 × 1024 + 268.
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<unsigned>(c.id.code), c.code) << c.id.fmt;
  // Both pack subsystem 0 and subcode 1 in their low digits, so their unique codes match although
  // their argument counts and generics differ.
  EXPECT_EQ(MsgOs::Sys.UniqueCode(), MsgTool::Usage.UniqueCode());
}

TEST(Catalogue, EditedFormRecordsPrintTheirOwnTexts) {
  // The client recognises these two by code and text; both stay as written.
  // The record texts are checked byte for byte; the printed text is the
  // record with its domain argument in place.
  struct Case {
    const MessageId& id;
    int subcode;
    const char* domain;
    const char* record;
  } cases[] = {
      {MsgServer::SpecNotCorrected, 124, nullptr,
       "Specification not corrected -- giving up."},
      {MsgServer::SpecError, 323, "job", "Error in %domain% specification."},
  };
  for (const Case& c : cases) {
    Error e;
    e.Set(c.id);
    std::string printed = c.record;
    if (c.domain) {
      e << c.domain;
      // "%domain%" is 8 characters long, and it is replaced by the bound domain text.
      printed.replace(printed.find("%domain%"), 8, c.domain);
    }
    EXPECT_EQ(c.id.Subsystem(), 7);
    EXPECT_EQ(c.id.SubCode(), c.subcode);
    EXPECT_STREQ(c.id.fmt, c.record);
    EXPECT_EQ(Formatted(e), printed);
  }
}

TEST(Catalogue, TextsExpandAsWritten) {
  Error e;
  e.Set(MsgDm::IdWildcard) << "a*b";
  EXPECT_EQ(Formatted(e), "Wildcards (*, %%x, ...) not allowed in 'a*b'.");
  // The second Set's message prints first, above the earlier one, which is still held.
  e.Set(MsgServer::UnknownCommand);
  EXPECT_EQ(Formatted(e),
            "Unknown command.  Try 'q9 help' for info.\n"
            "Wildcards (*, %%x, ...) not allowed in 'a*b'.");
  Error trust;
  // The three values fill HostKeyUnknown's names in order.
  trust.Set(MsgNet::HostKeyUnknown) << "h:1"
                                    << "AA:BB"
                                    << "q9 trust";
  EXPECT_EQ(Formatted(trust),
            "The authenticity of 'h:1' can't be established,\n"
            "this may be your first attempt to connect to this Q9PORT.\n"
            "The fingerprint for the key sent to your client is\nAA:BB\n"
            "To allow connection use the 'q9 trust' command.");
}

}  // namespace
