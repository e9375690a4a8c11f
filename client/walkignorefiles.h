// The ignore files of a walk's rules, read where the walk stands.
//
// A walk asks its ignore rules about the entries of the directory it
// stands in, and the rules look for their ignore files in that directory
// (the levels above were looked at on the way down). The level's path may
// no longer lead there, when a directory was moved away with the walk in
// it and something else put at its name; read by the path, the rules of
// that other tree would be applied to the entries listed, and each file
// looked for would cost a judgement of the whole path. So the walk tells
// this reader which directory it holds for which level path, and a file
// looked for in that level is read by its name in the held directory,
// judged by the walk's door as its entries are: a bounded cost at any
// depth. Any other file (in a level above the walk's root, or one the
// setting names by its path) is read as the client's reader reads it, by
// its path through the door.
//
//   auto reader = std::make_unique<WalkIgnoreFileReader>(client, &walk);
//   reader->StandAt(path, walk.Here());  // each time the walk moves
#ifndef CLIENT_WALKIGNOREFILES_H
#define CLIENT_WALKIGNOREFILES_H

#include <memory>

#include "support/strbuf.h"
#include "text/ignorerules.h"

namespace q9 {

class Client;
class ClientWalk;
class HeldDirectory;

class WalkIgnoreFileReader : public IgnoreFileReader {
 public:
  // Reads for the client's rules, in the directories walk holds.
  WalkIgnoreFileReader(Client* client, ClientWalk* walk);
  ~WalkIgnoreFileReader() override;

  // The walk stands in dir, the level whose path is path; a null dir:
  // nowhere, and every file is read by its path.
  void StandAt(const StrPtr& path, std::shared_ptr<HeldDirectory> dir);

  bool Read(const StrPtr& path, bool named, StrBuf* text) override;

 private:
  // The name of the file at path in the level the walk stands in; null
  // when it lies elsewhere.
  const char* NameInLevel(const StrPtr& path) const;

  Client* client;    // not owned
  ClientWalk* walk;  // not owned
  std::unique_ptr<IgnoreFileReader> byPath;
  StrBuf level;
  std::shared_ptr<HeldDirectory> held;
};

}  // namespace q9

#endif  // CLIENT_WALKIGNOREFILES_H
