#include "client/walkignorefiles.h"

#include <cstring>

#include "client/client.h"
#include "client/clientwalk.h"
#include "door/pathguard.h"
#include "files/filesys.h"
#include "files/helddirectory.h"
#include "support/msgclient.h"

namespace q9 {

WalkIgnoreFileReader::WalkIgnoreFileReader(Client* client, ClientWalk* walk)
    : client(client), walk(walk), byPath(client->MakeIgnoreFileReader()) {}

WalkIgnoreFileReader::~WalkIgnoreFileReader() = default;

void WalkIgnoreFileReader::StandAt(const StrPtr& path,
                                   std::shared_ptr<HeldDirectory> dir) {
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
  return ReadInLevel(path, name, text);
}

const char* WalkIgnoreFileReader::NameInLevel(const StrPtr& path) const {
  const int length = level.Length();
  if (!held || length == 0 || path.Length() <= length + 1 ||
      path[length] != '/' || memcmp(path.Text(), level.Text(), length) != 0)
    return nullptr;
  const char* name = path.Text() + length + 1;
  bool plain =
      !strchr(name, '/') && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
  return plain ? name : nullptr;
}

bool WalkIgnoreFileReader::ReadInLevel(const StrPtr& path, const char* name,
                                       StrBuf* text) {
  bool refused = false;
  std::unique_ptr<FileSys> f = walk->NameFile(
      held, StrPtr(name), path, IgnoreFileReader::kFileKind, &refused);
  if (refused) TellRefused(path, name);
  // Nothing stood at the name as it was judged: there is nothing to read.
  if (!f || f->PlaceHeld().kind == NamePlace::Kind::Missing) return false;
  return client->ReadAdmittedIgnoreFile(f.get(), text);
}

void WalkIgnoreFileReader::TellRefused(const StrPtr& path, const char* name) {
  // One the setting names by its path too is read, or told of, as such.
  if (client->IgnoreSettingNames(path)) return;
  // Refused without the roots' bound, it is or leads to a place the client
  // keeps from the server; else it leads outside the roots.
  NamePlace at = NamePlace::At(held->Descriptor(), name);
  if (!client->NamedFileGuard().AdmitsEntry(held->Descriptor(), name, at))
    client->TellIgnoreFileSkipped(path, MsgClient::IgnoreFileProtected);
  else
    client->TellIgnoreFileSkipped(path, MsgClient::IgnoreFileOutside, true);
}

}  // namespace q9
