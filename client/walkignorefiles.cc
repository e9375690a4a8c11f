/*
 * Reads a walk's ignore files: one standing directly in the walk's current level goes through the
 * client by its name in the held directory, and any other through the client's path reader.
 * StandAt must follow every move of the walk so that level and held stay paired.
 */
#include "client/walkignorefiles.h"

#include <cstring>

#include "client/client.h"
#include "files/helddirectory.h"

namespace q9 {

WalkIgnoreFileReader::WalkIgnoreFileReader(Client* client, ClientWalk* walk)
    : client(client), walk(walk), byPath(client->MakeIgnoreFileReader()) {}

WalkIgnoreFileReader::~WalkIgnoreFileReader() = default;

void WalkIgnoreFileReader::StandAt(const StrPtr& path,
                                   std::shared_ptr<HeldDirectory> dir) {
  // With a null dir the level is cleared, so NameInLevel returns null and every read goes by path.
  held = std::move(dir);
  if (held) {
    level.Set(path);
  } else {
    level.Clear();
  }
}

bool WalkIgnoreFileReader::Read(const StrPtr& path, bool named, StrBuf* text) {
  const char* name = named ? nullptr : NameInLevel(path);
  if (!name) return byPath->Read(path, named, text);
  return client->ReadIgnoreFileIn(walk, held, name, path, text);
}

const char* WalkIgnoreFileReader::NameInLevel(const StrPtr& path) const {
  const int length = level.Length();
  // Level "a/b" and path "a/b/.ignore": length 3, path[3] is '/', so the name is ".ignore";
  // "a/bc/x" fails at path[3].
  if (!held || length == 0 || path.Length() <= length + 1 ||
      path[length] != '/' || memcmp(path.Text(), level.Text(), length) != 0)
    return nullptr;
  const char* name = path.Text() + length + 1;
  // A further slash lies deeper, and "." or ".." is not a file in this level, so these go by path.
  bool plain =
      !strchr(name, '/') && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
  return plain ? name : nullptr;
}

}  // namespace q9
