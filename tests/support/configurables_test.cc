/*
 * Tests the process-wide Configurables table of named integer and text rows, together with the
 * DebugSwitches levels kept in it. They cover lookup by name and index, "name=value" lists with K
 * and M suffixes, clamping and rounding, reset, validation without storing, listing, per-thread
 * overrides, and reads running alongside writes. The last tests cover Q9DebugConfig: line
 * buffering, room reservation, log ownership, and output to stdout. Because the table is shared by
 * every test, the fixture restores it after each one.
 */
#include "support/configurables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/error.h"
#include "support/msgsupp.h"
#include "support/strbuf.h"

using namespace q9;

namespace {

class ConfigurablesTest : public ::testing::Test {
 protected:
  // The table and the levels outlive each test, so values set in one test would leak into the
  // next; DebugProtect is put back to 1, the value the listing test expects.
  void TearDown() override {
    Configurables::ResetAll();
    DebugSwitches::SetAllLevels(0);
    Configurables::SetValueAt(DebugProtect, 1);
  }
};

TEST_F(ConfigurablesTest, IndexesAndKinds) {
  // Kind 1 is an integer row, 2 a text row, 0 no row. Matching is exact and case-sensitive, and a
  // null name finds nothing.
  struct Case {
    const char* name;
    int index, kind;
  } cases[] = {
      {"db", 0, 1},
      {"records", 12, 1},
      {"suptool", 42, 1},
      {"cluster.journal.shared", 43, 1},
      {"zlib.disable.optim", 407, 1},
      {"ssl.client.ca.path", 412, 2},
      {"ssl.keylog.file", 413, 2},
      {"no.such.row", -1, 0},
      {"", -1, 0},
      {"net", 8, 1},
      {"ne", -1, 0},
      {"NET", -1, 0},
      // Names one byte longer or shorter than a row's, or a row's name
      // with more after it, find nothing.
      {"net.bufsizes", -1, 0},
      {"net.bufsiz", -1, 0},
      {"dbx", -1, 0},
      {"ssl.keylog.file.x", -1, 0},
      {"ssl.client.ca.pat", -1, 0},
      {nullptr, -1, 0},
  };
  for (const Case& c : cases) {
    const char* shown = c.name ? c.name : "(null)";
    EXPECT_EQ(c.index, Configurables::IndexOf(c.name)) << shown;
    EXPECT_EQ(c.kind, Configurables::Kind(c.name)) << shown;
  }
  // Index 411 has no integer entry. Text rows have their own numbering: text entry 1 is
  // "ssl.keylog.file", which has index 413 by name.
  EXPECT_EQ(nullptr, Configurables::EntryAt(411));
  EXPECT_EQ(nullptr, Configurables::EntryAt(-1));
  EXPECT_EQ(nullptr, Configurables::TextEntryAt(2));
  EXPECT_STREQ("ssl.keylog.file", Configurables::TextEntryAt(1)->name);

  // 408 named rows, unique names, then the reserved rows.
  std::set<std::string> names;
  // Each named row finds itself by name, and its current value lies within its min and max.
  for (int i = 0; i < 408; ++i) {
    ConfigurableEntry* row = Configurables::EntryAt(i);
    ASSERT_NE(nullptr, row);
    ASSERT_TRUE(row->name && row->name[0]) << i;
    EXPECT_EQ(i, Configurables::IndexOf(row->name)) << row->name;
    EXPECT_LE(row->min, row->value) << row->name;
    EXPECT_GE(row->max, row->value) << row->name;
    names.insert(row->name);
  }
  EXPECT_EQ(408u, names.size());
}

TEST_F(ConfigurablesTest, SetListUnitsClampingAndRounding) {
  // Out-of-range values are clamped to the row's limits instead of refused: net.tcpsize 100
  // becomes 1024, and 5000 is rounded up to 5120. diff rows take K as 1000 and M as 1000000, while
  // filesys and rpc rows take 1024 and 1048576. Junk or a missing value stores 0, and net=25 is
  // capped at 10.
  struct Case {
    const char* item;
    const char* name;
    int expected;
  } cases[] = {
      {"net.tcpsize=100", "net.tcpsize", 1024},
      {"net.tcpsize=5000", "net.tcpsize", 5120},
      {"net.tcpsize=4096", "net.tcpsize", 4096},
      {"filesys.bufsize=32K", "filesys.bufsize", 32768},
      {"filesys.bufsize=32k", "filesys.bufsize", 32768},
      {"rpc.himark=1M", "rpc.himark", 1048576},
      {"rpc.himark=1m", "rpc.himark", 1048576},
      {"diff.sthresh=2K", "diff.sthresh", 2000},
      {"diff.slimit1=3M", "diff.slimit1", 3000000},
      {"diff.sthresh=1KM", "diff.sthresh", 1000000000},
      {"map.maxwild=1K", "map.maxwild", 1},
      {"map.joinmax1=99999999999999999999999", "map.joinmax1", 200000},
      {"net.tcpsize=99999999999999999999M", "net.tcpsize", 268435456},
      {"rpc.himark=2147483647K", "rpc.himark", 2147483647},
      {"rpc.lowmark=-99999999999999999999", "rpc.lowmark", 700},
      {"zlib.compression.level=-1", "zlib.compression.level", -1},
      {"zlib.compression.level=-7", "zlib.compression.level", -1},
      {"zlib.compression.level=junk", "zlib.compression.level", 0},
      {"zlib.compression.level", "zlib.compression.level", 0},
      {"stg=25", "stg", 25},
      {"net=25", "net", 10},
  };
  for (const Case& c : cases) {
    Configurables::SetList(c.item);
    EXPECT_EQ(c.expected, Configurables::Get(c.name)) << c.item;
    // Each item marks its row as set, even when the value was junk, missing or clamped.
    EXPECT_EQ(1, Configurables::WasSet(c.name)) << c.item;
    Configurables::ResetAll();
  }
}

TEST_F(ConfigurablesTest, ListsSkipUnknownAndEmptyItems) {
  // Empty items and unknown names are skipped. A name must match a row in full, so "net.bufsiz"
  // and "rpcx" set nothing.
  Configurables::SetList(",rpc=3,,no.such=5,net=2,net.bufsiz=9,rpcx=7,");
  EXPECT_EQ(3, Configurables::Get("rpc"));
  EXPECT_EQ(2, Configurables::Get("net"));
  EXPECT_EQ(0, Configurables::WasSet("net.bufsize"));
  EXPECT_EQ(0, Configurables::Get("no.such"));
  EXPECT_EQ(0, Configurables::WasSet("no.such"));
}

TEST_F(ConfigurablesTest, TextRows) {
  EXPECT_EQ(0, Configurables::WasSet("ssl.keylog.file"));
  EXPECT_EQ(0, Configurables::GetText("ssl.keylog.file").Length());

  // An empty text value still marks the row as set.
  Configurables::SetList("ssl.keylog.file=");
  EXPECT_EQ(1, Configurables::WasSet("ssl.keylog.file"));
  EXPECT_EQ(0, Configurables::GetText("ssl.keylog.file").Length());

  // A text value runs up to the next comma and may contain '='.
  Configurables::SetList("ssl.client.ca.path=/a/b=c,net=1");
  EXPECT_STREQ("/a/b=c", Configurables::GetTextAt(412).Text());
  Configurables::SetList("ssl.client.ca.path=/other");
  EXPECT_STREQ("/other", Configurables::GetText("ssl.client.ca.path").Text());
  // An integer index has no text value.
  EXPECT_EQ(0, Configurables::GetTextAt(411).Length());

  Configurables::Reset("ssl.client.ca.path");
  EXPECT_EQ(0, Configurables::WasSet("ssl.client.ca.path"));
  EXPECT_EQ(0, Configurables::GetTextAt(412).Length());
}

TEST_F(ConfigurablesTest, ResetRestoresValueBeforeFirstSet) {
  // Reset returns to the value held before the first set, not to the previous set (5).
  Configurables::SetList("net.maxwait=5");
  Configurables::SetList("net.maxwait=9");
  EXPECT_EQ(9, Configurables::Get("net.maxwait"));
  Configurables::Reset("net.maxwait");
  EXPECT_EQ(0, Configurables::Get("net.maxwait"));
  EXPECT_EQ(0, Configurables::WasSet("net.maxwait"));

  // A raw store before the first set is what a reset returns to.
  int index = Configurables::IndexOf("filesys.maxtmp");
  // A raw store does not mark the row as set, and it becomes the value that a later reset returns
  // to.
  Configurables::SetValueAt(index, 77);
  EXPECT_EQ(0, Configurables::WasSet("filesys.maxtmp"));
  Configurables::SetList("filesys.maxtmp=5");
  Configurables::Reset("filesys.maxtmp");
  EXPECT_EQ(77, Configurables::Get("filesys.maxtmp"));
  Configurables::SetValueAt(index, 1000000);
}

// Accepted forms are an optional '-', digits, and at most one K/k or M/m suffix. Anything beyond
// the tabled bounds is refused, as are spaces, a doubled sign and two suffixes; "" and "-K" pass.
TEST_F(ConfigurablesTest, ValueSyntax) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"0", true},           {"123", true},
      {"-45", true},         {"12K", true},
      {"12k", true},         {"3M", true},
      {"-K", true},          {"", true},
      {"2147483647", true},  {"2147483648", false},
      {"2147483649", false}, {"99999999999999999999", false},
      {"2097150K", true},    {"2097151K", false},
      {"2047M", true},       {"2048m", false},
      {"12KM", false},       {"12K ", false},
      {"1x", false},         {"--1", false},
      {" 1", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.ok, Configurables::ValueSyntaxOk(c.text)) << c.text;
}

// Validate returns whether the value is acceptable and sets an error naming the row's min or max,
// or the unknown name. Text rows accept any value.
TEST_F(ConfigurablesTest, ValidateReportsWithoutSetting) {
  struct Case {
    const char *name, *value;
    const MessageId* failure;
    const char* text;
  } cases[] = {
      {"net.tcpsize", "100", &MsgSupp::ConfigurableTooSmall,
       "Configurable 'net.tcpsize' cannot be set to a value less than "
       "'1024'."},
      {"map.maxwild", "11", &MsgSupp::ConfigurableTooLarge,
       "Configurable 'map.maxwild' cannot be set to a value greater than "
       "'10'."},
      {"map.joinmax1", "99999999999999999999999K",
       &MsgSupp::ConfigurableTooLarge, nullptr},
      {"bogus", "1", &MsgSupp::UnknownConfigurable,
       "Unknown configurable: bogus"},
      {"filesys.bufsize", "4K", nullptr, nullptr},
      {"ssl.keylog.file", "anything", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    Error e;
    EXPECT_EQ(c.failure == nullptr,
              Configurables::Validate(c.name, c.value, &e))
        << c.name;
    if (c.failure) {
      EXPECT_TRUE(e.HasId(*c.failure)) << c.name;
    } else {
      EXPECT_FALSE(e.Failed()) << c.name;
    }
    if (c.text) {
      StrBuf text;
      e.Format(&text);
      EXPECT_NE(nullptr, std::strstr(text.Text(), c.text)) << text.Text();
    }
  }
  // No case stored anything: net.tcpsize is still unset at 524288.
  EXPECT_EQ(0, Configurables::WasSet("net.tcpsize"));
  EXPECT_EQ(524288, Configurables::Get("net.tcpsize"));
}

TEST_F(ConfigurablesTest, ListLines) {
  Configurables::SetList("rpc=2,ssl.keylog.file=/tmp/k");
  StrBuf set;
  // Mode 0 lists only rows that were set, in table order.
  Configurables::List(0, &set);
  EXPECT_STREQ("rpc: 2\nssl.keylog.file: /tmp/k\n", set.Text());

  StrBuf all;
  // Mode 1 lists every row: 408 integer rows, then the two text rows, for 410 lines.
  Configurables::List(1, &all);
  std::string text(all.Text());
  EXPECT_EQ(0u, text.find("db: 0\ndiff: 0\n"));
  EXPECT_NE(std::string::npos, text.find("\nprotect: 1\n"));
  EXPECT_NE(std::string::npos,
            text.find("\nzlib.disable.optim: 0\nssl.client.ca.path: \n"
                      "ssl.keylog.file: /tmp/k\n"));
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(410u, lines);
}

TEST_F(ConfigurablesTest, ThreadOverrides) {
  Configurables::SetList("rpc=1,net=2");
  std::thread([] {
    // Overrides here apply only to this thread. Unknown names and non-debug rows such as
    // net.tcpsize are ignored, and a value of 50 is capped at 10.
    DebugSwitches::SetThreadLevels("rpc=4,net=0,no.such=3,net.tcpsize=9");
    EXPECT_EQ(4, DebugSwitches::Level(DebugRpc));
    EXPECT_EQ(2, DebugSwitches::Level(DebugNet));
    EXPECT_EQ(4, Configurables::Get("rpc"));
    EXPECT_EQ(0, Configurables::Get("net"));
    EXPECT_EQ(1, Configurables::WasSet("map") + Configurables::WasSet("rpc"));
    EXPECT_EQ(524288, Configurables::Get("net.tcpsize"));
    DebugSwitches::SetThreadLevels("ssl=50");
    EXPECT_EQ(10, DebugSwitches::Level(DebugSsl));
  }).join();
  // Overrides stay with their thread.
  EXPECT_EQ(1, DebugSwitches::Level(DebugRpc));
  EXPECT_EQ(0, DebugSwitches::Level(DebugSsl));
}

// Transfer threads read rows while the main thread sets them: every read
// sees a value that was stored, and (under ThreadSanitizer) no access races.
TEST_F(ConfigurablesTest, IntegerRowsReadWhileAnotherThreadSetsThem) {
  // strange counts each read that shows a value outside the two states the main loop writes: 65536
  // or 8192 for the row, 0 or 3 for the level, 0 or 1 for the set mark.
  std::atomic<bool> stop{false};
  std::atomic<int> strange{0};
  auto reader = [&] {
    const ConfigurableEntry* row =
        Configurables::EntryAt(Configurables::IndexOf("net.bufsize"));
    while (!stop) {
      int direct = row->value;
      int byName = Configurables::Get("net.bufsize");
      int level = DebugSwitches::Level(DebugNet);
      bool known = (direct == 65536 || direct == 8192) &&
                   (byName == 65536 || byName == 8192) &&
                   (level == 0 || level == 3);
      int set = Configurables::WasSet("net.bufsize");
      if (set != 0 && set != 1) known = false;
      if (!known) ++strange;
    }
  };
  std::thread first(reader), second(reader);
  // Each pass sets the row to 8k and all levels to 3, then resets both; the readers must only ever
  // see one state or the other.
  for (int i = 0; i < 2000; ++i) {
    Configurables::SetList("net.bufsize=8k");
    DebugSwitches::SetAllLevels(3);
    Configurables::Reset("net.bufsize");
    DebugSwitches::SetAllLevels(0);
  }
  stop = true;
  first.join();
  second.join();
  EXPECT_EQ(0, strange.load());
}

TEST_F(ConfigurablesTest, ApplyLevels) {
  // A bare number sets every debug level, up to "suptool", without marking any row as set;
  // cluster.journal.shared, the next row after suptool, stays 0.
  DebugSwitches::ApplyLevels("3");
  EXPECT_EQ(3, DebugSwitches::Level(DebugDb));
  EXPECT_EQ(3, DebugSwitches::Level(DebugSuptool));
  EXPECT_EQ(0, Configurables::WasSet("db"));
  EXPECT_EQ(0, Configurables::Get("cluster.journal.shared"));

  // A list changes only the named levels; spec keeps 3.
  DebugSwitches::ApplyLevels("map=2,viewgen=1");
  EXPECT_EQ(2, DebugSwitches::Level(DebugMap));
  EXPECT_EQ(1, DebugSwitches::Level(DebugViewgen));
  EXPECT_EQ(3, DebugSwitches::Level(DebugSpec));
}

// Collects the lines a config passes to its callback.
struct LineCollector {
  std::vector<std::string> lines;
  // context is the collector registered with SetCallback.
  static void Take(void* context, StrBuf* line) {
    static_cast<LineCollector*>(context)->lines.push_back(line->Text());
  }
};

TEST_F(ConfigurablesTest, PrintBuffersLinesIntoCurrentConfig) {
  LineCollector collector;
  Q9DebugConfig config;
  config.SetCallback(LineCollector::Take, &collector);
  Q9DebugConfig::SetCurrent(&config);

  // Print must leave errno as it found it, and must not pass on a line that has no final newline
  // yet.
  errno = EDOM;
  DebugSwitches::Print("part %d, ", 1);
  EXPECT_EQ(EDOM, errno);
  EXPECT_TRUE(collector.lines.empty());
  DebugSwitches::Print("part %s\n", "two");
  std::string longText(300, 'x');
  DebugSwitches::Print("%s|%s\n", longText.c_str(), "end");
  // Text is passed on only when a Print call's output ends in a newline; each of the three lines
  // arrives whole and in order, and the buffer is left empty.
  DebugSwitches::Print("a\nb");  // a newline inside does not end a line
  DebugSwitches::Print("\n");

  ASSERT_EQ(3u, collector.lines.size());
  EXPECT_EQ("part 1, part two\n", collector.lines[0]);
  EXPECT_EQ(longText + "|end\n", collector.lines[1]);
  EXPECT_EQ("a\nb\n", collector.lines[2]);
  EXPECT_EQ(0, config.LineBuffer()->Length());

  Q9DebugConfig::SetCurrent(nullptr);
}

TEST_F(ConfigurablesTest, ReserveGrantsRoomPastTheText) {
  Q9DebugConfig config;
  StrBuf* line = config.LineBuffer();
  // Reserve returns the free room past the text, at least the amount asked for. After 80 is
  // granted, asking for 10 still reports 80; after 10 bytes of text, 70 remain.
  EXPECT_EQ(80, config.Reserve(80));
  EXPECT_EQ(80, config.Reserve(10));  // already granted
  line->Append("0123456789");
  EXPECT_EQ(70, config.Reserve(20));
  EXPECT_EQ(100, config.Reserve(100));
  // Asking for 100 past 10 bytes of text needs at least 111 bytes, counting the terminator.
  EXPECT_GE(line->Size(), 111);
  EXPECT_STREQ("0123456789", line->Text());
}

// A log that only has a name.
struct NamedLog : TextSink {
  explicit NamedLog(const char* n) : name(n) {}
  void WriteText(const StrBuf&, int) override {}
  // Clone copies only the name pointer, which must outlive every copy.
  TextSink* Clone() const override { return new NamedLog(name); }
  const char* name;
};

// Only valid for sinks that are NamedLog.
const char* NameOf(TextSink* log) { return static_cast<NamedLog*>(log)->name; }

// Ownership moves with SetLog: an owned log is deleted when replaced or
// with the config, and handing the same log back with owns 0 returns it to
// the caller. The sanitizer build reports a leak or a double delete.
TEST_F(ConfigurablesTest, SetLogOwnershipTransitions) {
  NamedLog outside("Outside");
  {
    Q9DebugConfig config;
    config.SetLog(new NamedLog("Replaced"), 1);
    config.SetLog(&outside, 0);  // deletes "Replaced"
    EXPECT_EQ(&outside, config.Log());
    config.SetLog(new NamedLog("Kept"), 1);
    config.SetLog(config.Log(), 1);  // the same log stays owned
    EXPECT_STREQ("Kept", NameOf(config.Log()));
  }  // deletes "Kept"

  // The unique_ptr deletes the log at the end of the test, so the config must not have deleted it
  // first.
  std::unique_ptr<NamedLog> returned(new NamedLog("Returned"));
  {
    Q9DebugConfig config;
    config.SetLog(returned.get(), 1);
    config.SetLog(returned.get(), 0);  // the caller owns it again
  }
  EXPECT_STREQ("Returned", returned->name);
}

TEST_F(ConfigurablesTest, FlushWithoutCallbackWritesStdoutWithTimePrefix) {
  Q9DebugConfig config;
  Q9DebugConfig::SetCurrent(&config);
  // time=1 adds the time and pid prefix; with no callback set, the line goes to stdout.
  Configurables::SetList("time=1");
  testing::internal::CaptureStdout();
  DebugSwitches::Print("traced %d\n", 7);
  std::string out = testing::internal::GetCapturedStdout();
  Q9DebugConfig::SetCurrent(nullptr);

  // "YYYY/MM/DD hh:mm:ss nnnnnnnnn pid N: traced 7\n"
  EXPECT_TRUE(testing::internal::RE::FullMatch(
      out, testing::internal::RE("[0-9/]+ [0-9:]+ [0-9]+ pid [0-9]+: "
                                 "traced 7\n")))
      << out;
}

}  // namespace
