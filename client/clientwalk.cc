/*
 * Wraps the Client's door for a walk over a directory. Root makes the root's file object, then
 * Admit judges a file root, or Enter judges a directory root and starts the descent. Down and Up
 * move that descent, and List and the file makers act on a held directory. The guard taken in the
 * constructor serves every judgment, so Root and then Enter must come before Down, Up or List on
 * the walk.
 */
#include "client/clientwalk.h"

#include <fcntl.h>

#include "client/client.h"
#include "client/clientuser.h"
#include "support/error.h"
#include "support/msgclient.h"

namespace q9 {

ClientWalk::ClientWalk(Client* client) : client(client), descent(O_PATH) {
  guard = client->DoorGuard(Client::PathUse::Read);
}

std::unique_ptr<FileSys> ClientWalk::NewFile(const StrPtr& path,
                                             FileKind kind) {
  std::unique_ptr<FileSys> file = client->MakeUnnamedFile(kind);
  if (file) file->SetPath(path);
  return file;
}

std::unique_ptr<FileSys> ClientWalk::Root(const StrPtr& path, Error* e) {
  return client->MakeWalkRoot(path, e);
}

bool ClientWalk::Admit(FileSys* root, Error* e) {
  return client->CheckPermittedPath(root, Client::PathUse::Read, e) != 0;
}

std::shared_ptr<HeldDirectory> ClientWalk::Enter(FileSys* root, Error* e) {
  std::shared_ptr<HeldDirectory> dir =
      DirectoryWalk::Enter(root->AtDirectory(), root->AtName());
  // A null dir skips the door's test: nothing stands there to be judged, and e is left as Enter
  // found it.
  if (dir && !guard.AdmitsWalk(*dir)) {
    e->Set(MsgClient::OutsidePath)
        << root->Path() << client->Setting().ClientPathList();
    return nullptr;
  }
  // A failed start returns null without setting e, so CountEntries reports 0 for it, the same as
  // for no directory.
  if (dir && !descent.Start(dir)) return nullptr;
  return dir;
}

bool ClientWalk::Down(const StrPtr& name) { return descent.Down(name.Text()); }

bool ClientWalk::Up() { return descent.Up(); }

bool ClientWalk::List(const HeldDirectory& dir, const StrPtr& shownAs,
                      std::vector<WalkEntry>* out, Error* e) {
  std::vector<WalkEntry> all;
  if (!DirectoryWalk::List(dir, shownAs, guard.ProtectedPlaces(), &all, e))
    return false;
  // Protected entries were already dropped by the listing, which was handed the protected places;
  // a link is kept only when the guard admits where it leads from dir.
  for (WalkEntry& entry : all)
    if (!(entry.status & StatIsLink) ||
        guard.AdmitsLink(dir.Descriptor(), entry.name.Text()))
      out->push_back(std::move(entry));
  return true;
}

std::unique_ptr<FileSys> ClientWalk::EntryFile(
    std::shared_ptr<HeldDirectory> dir, const WalkEntry& entry,
    const StrPtr& path, FileKind kind) {
  // The listing pinned nothing: what stands at the name now is pinned and
  // judged afresh, as the protected places stand now. Anything but what
  // was listed is noted as nothing, so that no read proves it.
  NamePlace now = NamePlace::At(dir->Descriptor(), entry.name.Text());
  if (!guard.AdmitsEntry(dir->Descriptor(), entry.name.Text(), now))
    return nullptr;
  return HeldFile(std::move(dir), path, kind,
                  now.SameAs(entry.place) ? now : NamePlace::Missing());
}

std::unique_ptr<FileSys> ClientWalk::NameFile(
    std::shared_ptr<HeldDirectory> dir, const StrPtr& name, const StrPtr& path,
    FileKind kind, bool* refused) {
  NamePlace now = NamePlace::At(dir->Descriptor(), name.Text());
  *refused = !guard.AdmitsEntry(dir->Descriptor(), name.Text(), now);
  // A missing name is not a refusal: refused stays false and null comes back, so the caller can
  // tell an absent name from a refused one.
  if (*refused || now.kind == NamePlace::Kind::Missing) return nullptr;
  return HeldFile(std::move(dir), path, kind, now);
}

std::unique_ptr<FileSys> ClientWalk::HeldFile(
    std::shared_ptr<HeldDirectory> dir, const StrPtr& path, FileKind kind,
    const NamePlace& admitted) {
  std::unique_ptr<FileSys> file = NewFile(path, kind);
  // No file object of that kind could be made; dir is not held by anything then.
  if (!file) return file;
  file->HoldDirectoryAt(std::move(dir));
  file->NoteAdmittedPlace(admitted);
  return file;
}

int ClientWalk::CountEntries(const StrPtr& path, Error* e) {
  std::unique_ptr<FileSys> root = Root(path, e);
  // Root sets e only for a refused path, so a directory that cannot be held counts as no directory
  // (0).
  if (!root) return e->Failed() ? -1 : 0;
  int status = root->GetStatus();
  // Only a real directory is counted: a link to one has status StatIsDir|StatIsLink, which the
  // mask keeps whole and which is unequal to StatIsDir, so it gives 0.
  if ((status & (StatIsDir | StatIsLink)) != StatIsDir) return 0;
  std::shared_ptr<HeldDirectory> dir = Enter(root.get(), e);
  // The door's refusal sets e and gives -1; a directory that could not be started on gives 0.
  if (!dir) return e->Failed() ? -1 : 0;
  return DirectoryWalk::CountEntries(*dir, path, e);
}

}  // namespace q9
