// The browse driver: set-up, random walks and clean-up.

#include "tool/browsedriver.h"

#include <cstdlib>

#include "support/error.h"
#include "tool/browsestate.h"
#include "tool/browseusers.h"
#include "tool/clientapitrawlbot.h"
#include "tool/namelist.h"

using namespace q9;

namespace {

// A walk that is still descending after this many directory levels is
// ended with the file history of the level it reached: a server that
// keeps listing directories cannot hold one browse forever.
constexpr int MaxWalkDepth = 1000;

// The list's backing array lives until RunBrowseCommand returns, so argv stays valid for the whole
// command.
void RunCommand(ClientUserCatchError& handler, BrowseState& state,
                ClientApiTrawlBot& api, const char* command,
                std::initializer_list<const char*> args, Error* e) {
  RunBrowseCommand(handler, state, api, command, static_cast<int>(args.size()),
                   args.begin(), e);
}

// One in ten: floor(random() * 10 / 2^31) == 0.
bool OneInTen() { return RandomBetween(0, 10) == 0; }

// Lists the directories and files under path (which ends in "/*").
void ListLevel(const StrBuf& path, NameList& dirs, NameList& files,
               BrowseState& state, ClientApiTrawlBot& api, Error* e) {
  // Both lists are emptied first, so each level's names replace those of the level above.
  ClearNameList(dirs);
  ClearNameList(files);
  // Below the fstat-dirs protocol level, or with -d, directories come from a separate dirs
  // command, and a failure there skips fstat. Otherwise a single fstat with -Dc fills dirs as well
  // as files.
  if (!state.useFstatDirs) {
    ClientUserDirs dirsUser;
    dirsUser.SetNames(&dirs);
    RunCommand(dirsUser, state, api, "dirs", {"-C", path.Text()}, e);
    if (e->Failed()) return;
  }
  ClientUserFstat fstatUser;
  fstatUser.SetFiles(&files);
  if (state.useFstatDirs) {
    fstatUser.SetDirs(&dirs);
    RunCommand(fstatUser, state, api, "fstat",
               {"-P", "-C", "-Olh", "-Dc", path.Text()}, e);
  } else {
    RunCommand(fstatUser, state, api, "fstat",
               {"-P", "-C", "-Olh", path.Text()}, e);
  }
}

}  // namespace

void ConnectAndName(ClientApiTrawlBot& api, Error* e) {
  api.Init(e);
  api.SetProgramName("trawlbot");
}

void FirstConnect(BrowseState& state, ClientApiTrawlBot& api, Error* e) {
  // Port and protocol offers are set before ConnectAndName calls Init. needConnect is cleared only
  // when that connection succeeds.
  if (state.port) api.SetServerPort(*state.port);
  api.OfferProtocol("tag", "");
  api.OfferProtocol("specstring", "");
  ConnectAndName(api, e);
  if (!e->Failed()) api.needConnect = false;
}

void Disconnect(ClientApiTrawlBot& api, Error* e) { api.Final(e); }

void Reconnect(ClientApiTrawlBot& api, Error* e) {
  // A new connection is opened only when Final succeeds; otherwise e keeps Final's failure.
  api.Final(e);
  if (!e->Failed()) ConnectAndName(api, e);
}

void RunBrowseCommand(ClientUserCatchError& handler, BrowseState& state,
                      ClientApiTrawlBot& api, const char* command, int argc,
                      const char* const* argv, Error* e) {
  // Per-command mode reconnects every time. Per-browse mode reconnects only when needConnect is
  // set, which RunBrowses does before each walk and a successful command clears. Single-connection
  // mode never reconnects here. A failed command leaves needConnect set, so in per-browse mode the
  // next command reconnects.
  if (state.IsConnectionPerCommand() ||
      (state.IsConnectionPerBrowse() && api.needConnect)) {
    Reconnect(api, e);
    if (e->Failed()) return;
  }
  // Cleared so that a failure caught by an earlier command on this handler is not reported again.
  // *e is then overwritten with what this command caught, replacing any failure e held.
  handler.caught.Clear();
  api.SetCommandArgs(argc, argv);
  api.Run(command, &handler);
  *e = handler.caught;
  if (!e->Failed()) api.needConnect = false;
}

void PrepareBrowsing(BrowseState& state, ClientApiTrawlBot& api, Error* e) {
  FirstConnect(state, api, e);
  if (e->Failed()) return;
  api.SetUserName(state.user.Text());
  api.SetClientName(state.client.Text());

  ClientUserClient clientUser;
  // The same handler serves both calls: client -o stores the form in it, and client -i reads that
  // form back, so the order matters.
  RunCommand(clientUser, state, api, "client", {"-o"}, e);
  if (e->Failed()) return;
  RunCommand(clientUser, state, api, "client", {"-i"}, e);
  if (e->Failed()) return;

  // Seeding with the -s value, or the time-based default, makes the depot and directory choices
  // repeatable for the same server contents.
  srandom(static_cast<unsigned>(state.seed));
  CheckServerLevel(state, api.ServerProtocolValue("server"));
}

void RunBrowses(BrowseState& state, ClientApiTrawlBot& api, Error* e) {
  NameList depots;
  ClientUserDepots depotsUser;
  depotsUser.SetNames(&depots);
  RunCommand(depotsUser, state, api, "depots", {}, e);
  if (e->Failed()) return;
  // With no local depot there is nowhere to walk; clean-up still runs.
  if (depots.Count() == 0) return;

  for (int i = 0; i < state.browses; ++i) {
    StrBuf path("//");
    path.Append(*RandomEntry(depots));
    // Makes the walk's first command reconnect when the connection type is per-browse.
    api.needConnect = true;
    BrowseDepot(path, state, api, e);
    if (e->Failed()) return;
  }
}

void BrowseDepot(StrBuf path, BrowseState& state, ClientApiTrawlBot& api,
                 Error* e) {
  path.Append("/*");
  NameList dirs;
  NameList files;
  StrBuf target;
  for (int depth = 0;; ++depth) {
    ListLevel(path, dirs, files, state, api, e);
    if (e->Failed()) return;
    if (dirs.Count() == 0 || depth >= MaxWalkDepth) {
      const StrBuf* file = RandomEntry(files);
      target.Set(file ? *file : path);
      break;
    }
    // Otherwise a level with files ends the walk there one time in ten, so walks can finish above
    // the bottom of the tree.
    if (files.Count() > 0 && OneInTen()) {
      target.Set(*RandomEntry(files));
      break;
    }
    path.Set(*RandomEntry(dirs));
    path.Append("/*");
  }
  ClientUserFilelog filelogUser;
  RunCommand(filelogUser, state, api, "filelog", {"-L", target.Text()}, e);
}

void RemoveClientAndUser(BrowseState& state, ClientApiTrawlBot& api, Error* e) {
  ClientUserQuiet quiet;
  // The client is deleted before the user, and the connection is closed only after both deletions
  // succeed.
  StrBuf client(api.ClientName());
  RunCommand(quiet, state, api, "client", {"-d", client.Text()}, e);
  if (e->Failed()) return;
  StrBuf user(api.UserName());
  RunCommand(quiet, state, api, "user", {"-d", user.Text()}, e);
  if (e->Failed()) return;
  Disconnect(api, e);
}
