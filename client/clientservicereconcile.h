// Reconciling a workspace: finding files that were edited, deleted or
// added on disk without telling the server.
//
// The server asks file by file with "client-ReconcileEdit"; the files it
// found present are remembered in a ReconcileHandle registered as
// "skipAdd", so that "client-ReconcileAdd" can leave them out of its
// listing of the files under a directory.  "client-ReconcileFlush" drops
// the handle.  The three services are declared with the other client
// services; this header holds the handle and the listing helpers.
#ifndef CLIENT_CLIENTSERVICERECONCILE_H
#define CLIENT_CLIENTSERVICERECONCILE_H

#include <memory>

#include "client/clientwalk.h"
#include "client/handleregistry.h"
#include "support/strarray.h"
#include "support/strbuf.h"

namespace q9 {

class Client;
class Error;
class IgnoreRules;
class WalkIgnoreFileReader;
class PathMapper;
class PathSys;

// What the edit phase found, kept until the flush.
class ReconcileHandle : public LastChance {
 public:
  ReconcileHandle();
  ~ReconcileHandle() override;

  // "skipAdd", the registry name of the handle.
  static const StrPtr& HandleName();
  // The client's handle, or null when it has none.
  static ReconcileHandle* Find(Client* client);
  // The client's handle, made and registered when missing; null when the
  // registration failed (e says why).
  static ReconcileHandle* FindOrMake(Client* client, Error* e);

  // Local paths of files found present (or answered for by the alt-sync
  // agent); the add phase leaves them out.
  std::unique_ptr<StrArray> paths;
  // Files found missing; while above 0 the add phase sends file sizes.
  int missingCount = 0;
};

// The settings of one reconcile-add listing.
struct ReconcileScan {
  ReconcileScan(Client* client, PathMapper* mapper);
  ~ReconcileScan();

  Client* client;
  PathMapper* mapper;  // not owned
  std::unique_ptr<IgnoreRules> ignore;
  // The reader of ignore's files (owned by ignore): the walk tells it
  // where it stands.
  WalkIgnoreFileReader* ignoreFiles = nullptr;
  const char* configName = nullptr;  // the configuration-file name
  bool traverse = false;
  bool skipIgnore = false;
  bool sendDigest = false;
  bool skipCurrent = false;
  ClientWalk walk;      // the door of the walk
  int nameCharSet = 0;  // the root's, for the paths of its entries
  bool ended = false;   // a climb back failed: the walk stops
};

// The files a listing records, with their sizes, times and digests in
// decimal and hexadecimal text (sizes and times only in the full listing,
// digests only when asked for).
struct ReconcileListing {
  StrArray files;
  StrArray sizes;
  StrArray times;
  StrArray digests;
};

// The state of one summary walk over the directory tree.
struct ReconcileSummary {
  StrArray topDirs;  // reported texts of the top-level directories
  int topDirPos = 0;
  StrArray depotList;  // sorted paths the server already knows
  int depotPos = 0;
};

// The full listing of dir (recursive when traverse), leaving out the
// paths of skip (sorted; may be null).
void ReconcileCollectLocal(ReconcileScan& scan, const StrPtr& dir,
                           const StrArray* skip, ReconcileListing* out,
                           Error* e);

// The summary listing of dir: entries go to files; 1 when it reported
// something.
int ReconcileWalkDepotDirs(ReconcileScan& scan, const StrPtr& dir,
                           ReconcileSummary& summary, StrArray* files,
                           Error* e);

// Turns a file's path into the summary entry of its directory: root
// joined with "..." under skipCurrent, or the top directory holding it
// joined with "...". False (the path left one level up) when neither.
bool ReconcileMatchDir(PathSys& path, const StrPtr& root,
                       const StrArray& topDirs, int* topDirPos,
                       bool skipCurrent);

// Sorts texts byte-wise, or case-folded when names ignore case.
void ReconcileSort(StrArray* texts);

// Replaces every backslash by "/" in place.
void BackslashesToSlashes(char* text);

}  // namespace q9

#endif  // CLIENT_CLIENTSERVICERECONCILE_H
