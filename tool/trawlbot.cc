// trawlbot: a read-only load generator for a version-control server.
//
// It creates a throw-away client workspace, walks the server's local
// depots at random for a number of browses, then deletes the workspace
// and the user.  It prints nothing on success; the first error or warning
// of any phase is reported on standard error and ends the run with exit
// status 255, leaving whatever the run created on the server.

#include <cstdio>

#include "files/erroroutput.h"
#include "support/error.h"
#include "support/msgtool.h"
#include "support/strbuf.h"
#include "support/versioninfo.h"
#include "tool/browsedriver.h"
#include "tool/browsestate.h"
#include "tool/clientapitrawlbot.h"

using namespace q9;

namespace {

const VersionInfo TrawlBotVersion = {"@(#)TRAWLBOT/LINUX26X86/2024.1/2596294",
                                     "2024/05/09"};

void PrintVersion() {
  StrBuf banner;
  TrawlBotVersion.FormatBanner(banner, VersionInfo::ThreadingBanner);
  std::fwrite(banner.Text(), 1, banner.Length(), stdout);
  std::fflush(stdout);
}

}  // namespace

// Each phase ends the process through ReportAndExit on failure: nothing
// is destroyed and nothing is released on the server.
int main(int argc, char** argv) {
  ErrorOutput output("TrawlBot");
  Error e;
  BrowseState state;
  // Reads the enviro and configuration files before the options.
  ClientApiTrawlBot api;

  --argc;
  ++argv;
  state.options.Parse(argc, argv, "c:dn:p:s:u:V", CommandOptions::NoArgs,
                      MsgTool::Usage, &e);
  output.ReportAndExit(&e);

  if (state.options.OptionValue('V')) {
    PrintVersion();
    return 0;
  }

  ParseBrowseOptions(state, &e);
  if (e.Failed()) e.Set(MsgTool::Usage);
  output.ReportAndExit(&e);

  PrepareBrowsing(state, api, &e);
  output.ReportAndExit(&e);
  RunBrowses(state, api, &e);
  output.ReportAndExit(&e);
  RemoveClientAndUser(state, api, &e);
  output.ReportAndExit(&e);
  return 0;
}
