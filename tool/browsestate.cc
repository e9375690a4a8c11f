// BrowseState: option interpretation and the names a run works under.

#include "tool/browsestate.h"

#include <sys/time.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "client/protocollevels.h"
#include "files/hostinfo.h"
#include "files/processid.h"
#include "support/error.h"
#include "support/msgtool.h"

using namespace q9;

namespace {

// The host name cut before its first ".", empty when it cannot be read.
StrBuf ShortHostName() {
  StrBuf host;
  if (!HostInfo::HostName(host)) host.Clear();
  const char* dot =
      static_cast<const char*>(std::memchr(host.Text(), '.', host.Length()));
  if (dot) {
    host.SetLength(static_cast<int>(dot - host.Text()));
    host.Terminate();
  }
  return host;
}

int MicrosecondsOfNow() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<int>(now.tv_usec);
}

int ParseConnectionType(const StrPtr& value) {
  if (value == "1") return BrowseState::SingleConnection;
  if (value == "b") return BrowseState::ConnectionPerBrowse;
  if (value == "c") return BrowseState::ConnectionPerCommand;
  return -1;
}

// Reads a whole value as a base-10 int (leading blanks and a sign
// allowed).  value gets the converted prefix, clamped to the int range;
// false when text is left over or the number does not fit in an int.
bool ParseWholeInt(const StrPtr& text, int* value) {
  StrBuf copy(text);  // a terminated copy for strtol
  char* end = nullptr;
  errno = 0;
  long parsed = std::strtol(copy.Text(), &end, 10);
  bool fits = errno != ERANGE && parsed >= INT_MIN && parsed <= INT_MAX;
  if (parsed > INT_MAX) parsed = INT_MAX;
  if (parsed < INT_MIN) parsed = INT_MIN;
  *value = static_cast<int>(parsed);
  return fits && end == copy.Text() + copy.Length();
}

}  // namespace

void MakeUserAndClientNames(BrowseState& state) {
  StrBuf host = ShortHostName();
  if (const StrPtr* user = state.options.OptionValue('u')) {
    state.user.Set(*user);
    state.client.Set(*user);
  } else {
    char digits[6];
    int pid = ProcessId::Current() % 100000;
    for (int i = 4; i >= 0; --i, pid /= 10) digits[i] = '0' + pid % 10;
    digits[5] = 0;
    state.user.Set("user");
    state.user << digits << "-" << host;
    state.client.Set("client");
    state.client << digits;
  }
  state.client << "-" << host;
}

void ParseBrowseOptions(BrowseState& state, Error* e) {
  const CommandOptions& opts = state.options;
  state.port = opts.OptionValue('p');
  MakeUserAndClientNames(state);

  state.browses = BrowseState::DefaultBrowses;
  if (const StrPtr* n = opts.OptionValue('n')) {
    if (!ParseWholeInt(*n, &state.browses)) e->Set(MsgTool::BrowsesNotNumeric);
  }

  state.connType = BrowseState::ConnectionPerBrowse;
  if (const StrPtr* c = opts.OptionValue('c')) {
    state.connType = ParseConnectionType(*c);
    if (state.connType < 0) e->Set(MsgTool::BadConnectionType);
  }

  if (const StrPtr* s = opts.OptionValue('s')) {
    if (!ParseWholeInt(*s, &state.seed)) e->Set(MsgTool::SeedNotNumeric);
  } else {
    state.seed = MicrosecondsOfNow();
  }
}

void CheckServerLevel(BrowseState& state, const StrPtr* level) {
  StrBuf text;  // a terminated copy for strtol
  if (level) text.Set(*level);
  long number = std::strtol(text.Text(), nullptr, 10);
  state.useFstatDirs =
      number >= kLevelFstatDirs && !state.options.OptionValue('d');
}
