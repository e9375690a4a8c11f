// Tunables and debug output.
//
// One static table of named integer tunables (the first 43 rows are the debug
// levels of the library's components) and two named text tunables. Rows are
// set from "name=value" lists; code reads a row's value directly through
// Configurables::EntryAt or by name through Configurables::Get, which finds
// the row through a hash of the names (no walk of the table), so callers
// need no index of their own. Any thread may read an integer row while
// another sets it; text rows are set before threads start.
//
// DebugSwitches prints traces into the calling thread's Q9DebugConfig when one
// is installed, else to standard output. Each thread may override the debug
// levels for itself; the level a trace tests is DebugSwitches::Level, the
// larger of the table value and the thread's override.

#ifndef Q9_SUPPORT_CONFIGURABLES_H
#define Q9_SUPPORT_CONFIGURABLES_H

#include <atomic>
#include <memory>

#include "support/textsink.h"

namespace q9 {

class Error;
class StrBuf;
struct MessageId;

// Integer rows 0..42, in table order.
enum DebugLevel {
  DebugDb,
  DebugDiff,
  DebugDm,
  DebugDmc,
  DebugFtp,
  DebugHandle,
  DebugLbr,
  DebugMap,
  DebugNet,
  DebugOptions,
  DebugPeek,
  DebugRcs,
  DebugRecords,
  DebugRpc,
  DebugServer,
  DebugSpec,
  DebugTrack,
  DebugOb,
  DebugViewgen,
  DebugRpl,
  DebugSsl,
  DebugTime,
  DebugCluster,
  DebugZk,
  DebugLdap,
  DebugDvcs,
  DebugGraph,
  DebugVessick,
  DebugFovr,
  DebugScript,
  DebugStg,
  DebugThread,
  DebugExts,
  DebugProtect,
  DebugHeartbeat,
  DebugShelve,
  DebugSqw,
  DebugStm,
  DebugPcheck,
  DebugTopology,
  DebugResource,
  DebugS3,
  DebugSuptool,
  DebugLevelCount  // 43
};

// A field of a row that threads may read while another thread sets it:
// it reads and writes as an int, each access a relaxed atomic one, which
// costs what a plain int access costs.
class ConfigurableInt {
 public:
  constexpr ConfigurableInt(int value) : value_(value) {}
  ConfigurableInt(const ConfigurableInt&) = delete;
  ConfigurableInt& operator=(const ConfigurableInt&) = delete;

  operator int() const { return value_.load(std::memory_order_relaxed); }
  ConfigurableInt& operator=(int value) {
    value_.store(value, std::memory_order_relaxed);
    return *this;
  }

 private:
  std::atomic<int> value_;
};

// One integer tunable. The table ends with a row whose name is null.
struct ConfigurableEntry {
  const char* name;
  ConfigurableInt isSet;  // 1 after the row was set by name
  ConfigurableInt value;  // current value; the default until set
  int min;
  int max;
  int roundTo;  // values are rounded up to a multiple (a power of two)
  int unit;     // multiplier of a "K" suffix; "M" multiplies by its square
  int saved;    // the value before the first set, restored by a reset
  const MessageId* description;
  int category;  // server-side attributes, carried and never read
  int visibility;
};

// One text tunable. The table ends with a row whose name is null.
struct ConfigurableTextEntry {
  const char* name;
  int isSet;
  const char* defaultText;  // null for both rows
  char* value;              // owned copy of the set text (malloc), or null
  const MessageId* description;
  int category;
};

class Configurables {
 public:
  enum {
    IntegerCount = 411,  // integer indexes 0..410
    TextIndexSslClientCaPath = 412,
    TextIndexSslKeylogFile = 413,
    TextCount = 2
  };

  // 1 integer row, 2 text row, 0 when no row has the name.
  static int Kind(const char* name);

  // Index 0..410 or 412..413; -1 when no row has the name.
  static int IndexOf(const char* name);

  // Row for integer index 0..410 / text position 0..1, else null.
  static ConfigurableEntry* EntryAt(int index);
  static ConfigurableTextEntry* TextEntryAt(int position);

  // Integer value by name; for a debug row the calling thread's override
  // when it has one. 0 when no row has the name.
  static int Get(const char* name);

  // isSet; a debug row counts as set when the thread overrides it.
  static int WasSet(const char* name);

  // A text row's value: the set text, else the default, else empty.
  static StrBuf GetText(const char* name);
  static StrBuf GetTextAt(int index);  // 412 or 413

  // Sets rows from "name=value,name=value" items; never fails.
  static void SetList(const char* list);

  // Stores a raw value in integer row i (no range check, isSet untouched).
  static void SetValueAt(int index, int value);

  // Syntax of a value text: [-]digits[K|k|M|m] without overflow.
  static bool ValueSyntaxOk(const char* text);

  // Range check of a value for a row without setting it. Returns false and
  // sets the error when the name is unknown or the value out of range.
  static bool Validate(const char* name, const char* value, Error* e);

  // Undo sets of one row / of every row.
  static void Reset(const char* name);
  static void ResetAll();

  // Appends "name: value\n" lines for every integer row (all) or only the
  // set ones, then the set text rows (and with all the unset ones too).
  static void List(int all, StrBuf* out);
};

// Destination of the calling thread's debug traces.
class Q9DebugConfig {
 public:
  typedef void (*LineCallback)(void* context, StrBuf* line);

  Q9DebugConfig();
  virtual ~Q9DebugConfig();

  Q9DebugConfig(const Q9DebugConfig&) = delete;
  Q9DebugConfig& operator=(const Q9DebugConfig&) = delete;

  // Passes the buffered line on (callback, log or standard output).
  virtual void Flush();

  // The current partial line, made empty on first use.
  virtual StrBuf* LineBuffer();

  // Grants room for n more bytes past the buffered text; returns the room.
  virtual int Reserve(int n);

  // A new config with empty state and its own copy of the log.
  virtual Q9DebugConfig* Duplicate();

  // Where flushed lines go (an ErrorOutput, files/erroroutput.h); with
  // owns the destructor deletes the log.
  void SetLog(TextSink* log, int owns);
  TextSink* Log() const { return log; }

  // When set, receives every flushed line instead of the log.
  void SetCallback(LineCallback fn, void* context);

  // The calling thread's current config (null removes it).
  static void SetCurrent(Q9DebugConfig* config);
  static Q9DebugConfig* Current();
  static Q9DebugConfig* DuplicateCurrent();

 private:
  std::unique_ptr<StrBuf> buffer;
  int reserved;
  TextSink* log;
  std::unique_ptr<TextSink> ownedLog;  // log, when this config owns it
  LineCallback callback;
  void* callbackContext;
};

class DebugSwitches {
 public:
  // Effective level of a debug row for the calling thread: the larger of the
  // table value and the thread's override.
  static int Level(DebugLevel which);

  // Text with "=": SetList; otherwise a decimal level for all debug rows.
  static void ApplyLevels(const char* text);
  static void SetAllLevels(int level);

  // "name=level" items for debug rows only, into the thread's overrides.
  static void SetThreadLevels(const char* list);

  static void UnbufferStdout();

  // printf-style trace; errno is preserved.
  static void Print(const char* format, ...)
      __attribute__((format(printf, 1, 2)));
  static void PrintPrefix();
};

// The trace prefix: local precise time, " pid ", the process id and ": ".
void FormatDebugPrefix(StrBuf& out);

}  // namespace q9

#endif  // Q9_SUPPORT_CONFIGURABLES_H
