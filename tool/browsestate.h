// BrowseState: the command line and driver state of one trawlbot run.
//
// main parses the options into a BrowseState, ParseBrowseOptions turns
// them into the run's settings (reporting every bad value at once), and
// the browse driver reads them and records what it learns from the server
// (whether directories are listed with "fstat -Dc").
#ifndef TOOL_BROWSESTATE_H
#define TOOL_BROWSESTATE_H

#include "support/commandoptions.h"
#include "support/strbuf.h"

using namespace q9;

class BrowseState {
 public:
  enum ConnectionType {
    SingleConnection = 0,      // "-c 1": one connection for the whole run
    ConnectionPerBrowse = 1,   // "-c b": a new connection for each browse
    ConnectionPerCommand = 2,  // "-c c": a new connection for each command
  };

  static constexpr int DefaultBrowses = 1024;

  CommandOptions options;
  const StrPtr* port = nullptr;  // the -p value (a view into argv), or null
  StrBuf user;
  StrBuf client;
  int browses = DefaultBrowses;
  int connType = -1;  // unset until the options are interpreted
  int seed = 0;
  bool useFstatDirs = false;

  bool IsConnectionPerBrowse() const { return connType == ConnectionPerBrowse; }
  bool IsConnectionPerCommand() const {
    return connType == ConnectionPerCommand;
  }
};

// Interprets the parsed options: port, names, -n, -c and -s.  Every bad
// value adds its message to e and the others are still read.
void ParseBrowseOptions(BrowseState& state, Error* e);

// user and client from -u, or generated from the process id, each with
// the short host name.
void MakeUserAndClientNames(BrowseState& state);

// Decides useFstatDirs from the server's protocol level text.
void CheckServerLevel(BrowseState& state, const StrPtr* level);

#endif  // TOOL_BROWSESTATE_H
