// The per-user and per-workspace settings files and server addresses:
// the enviro file, a configuration file, the ticket and trust files, and
// an address parsed and qualified.
//
// Input: a selector byte, then the file content or the address lines.
#include <cstdint>
#include <string>

#include "files/environment.h"
#include "fuzz/fuzzsupport.h"
#include "net/netipaddress.h"
#include "net/netportparser.h"
#include "session/portticketfile.h"
#include "support/configurables.h"

using namespace q9;

namespace {

// Each reader looks up all of these names after loading, so a setting line for any of them is
// parsed and returned.
const char* const kNames[] = {"Q9PORT",   "Q9USER",   "Q9CLIENT", "Q9CHARSET",
                              "Q9IGNORE", "Q9EDITOR", "x"};

// The file is written where Q9ENVIRO points, then loaded, queried, formatted and finally given a
// new value.
void ReadEnviro(const std::string& content) {
  WriteScratchFile(ScratchPath(".q9enviro"), content);
  Environment env;
  env.UseEnviroPath(ScratchPath(".q9enviro").c_str());
  for (const char* name : kNames) env.Get(name);
  StrBuf out;
  // The first four indices are formatted whether or not that many variables were read.
  for (int i = 0; i < 4; ++i) env.FormatVarAt(i, out);
  Error e;
  env.Set("Q9CLIENT", "ws1", &e);
}

// Q9CONFIG holds only the relative name, so the file written into the scratch directory is found
// by the search that starts there.
void ReadConfig(const std::string& content) {
  WriteScratchFile(ScratchPath(".q9config"), content);
  Environment env;
  env.SetInProcess("Q9CONFIG", ".q9config");
  env.ReadConfigFiles(StrPtr(FuzzScratch().c_str()));
  for (const char* name : kNames) env.Get(name);
  env.ConfigFileName();
}

// Each scope builds a fresh ticket-file object, so every query reads the fuzzed content anew; the
// update runs last so the readers before it never see its change.
void ReadTickets(const std::string& content, const char* leaf) {
  std::string path = ScratchPath(leaf);
  StrPtr file(path.c_str());
  WriteScratchFile(path, content);
  {
    PortTicketFile tickets(file);
    tickets.Lookup(StrPtr("localhost:1666"), StrPtr("alice"));
  }
  {
    PortTicketFile tickets(file);
    StrBuf out;
    tickets.ListAll(out);
  }
  {
    PortTicketFile tickets(file);
    StrBuf out;
    tickets.ListForUser(StrPtr("alice"), out);
  }
  PortTicketFile tickets(file);
  Error e;
  tickets.Update(StrPtr("ssl:host:1666"), StrPtr("alice"), StrPtr("ABCD"), 0,
                 &e);
}

// The test `start <= text.size()` also parses the empty piece after a final newline: "a\n" gives
// "a" and then "", and empty input gives one empty line.
void ParseAddresses(const std::string& text) {
  size_t start = 0;
  for (int n = 0; start <= text.size() && n < 16; ++n) {
    size_t eol = text.find('\n', start);
    if (eol == std::string::npos) eol = text.size();
    StrBuf line;
    line.Set(text.data() + start, static_cast<int>(eol - start));
    start = eol + 1;
    NetPortParser parser(line);
    // Each of the four flag values builds the address once.
    for (int flags = 0; flags < 4; ++flags) parser.MakeAddress(flags);
    Error e;
    parser.RequirePort(&e);
    parser.QualifiedAddress(StrPtr("other:1666"), &e);
    // The copy must compare against the parser it came from.
    NetPortParser copy(parser);
    (void)(copy == parser);
    NetIpAddress address(line, 24);
    address.Match(NetIpAddress(StrPtr("10.0.0.0"), 8));
    address.MapToV6();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  UseSmallFileBuffers();
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Selector 4, and any byte whose remainder is 4, parses addresses.
  switch (data[0] % 5) {
    case 0:
      ReadEnviro(rest);
      break;
    case 1:
      ReadConfig(rest);
      break;
    case 2:
      ReadTickets(rest, ".q9tickets");
      break;
    case 3:
      ReadTickets(rest, ".q9trust");
      break;
    default:
      ParseAddresses(rest);
      break;
  }
  // Settings lines also set tunables and debug levels: start clean.
  Configurables::ResetAll();
  return 0;
}
