// Walks over a directory a server names, through the door.
//
// The walk's root is held and judged as the door judges any path; below
// it, each directory is entered by descriptor from the one above (a link
// there is never followed; a HeldDescent holds one at a time and climbs
// back by "..", proved by device and inode) and listed through that
// descriptor. The
// protected files are left out of every listing by device and inode, and
// so are links that lead to them or, when the roots are bounded, outside
// the roots. An entry is then acted on by its name in the directory that
// was listed, so nothing done to the path meanwhile changes what is read;
// what it reads is pinned and judged again as it is taken up.
//
//   ClientWalk walk(client);
//   std::unique_ptr<FileSys> root = walk.Root(dir, &e);
//   std::shared_ptr<HeldDirectory> held = walk.Enter(root.get(), &e);
//   walk.List(*held, dir, &entries, &e);
//   if (walk.Down(name)) { ...walk.Here()...; walk.Up(); }
#ifndef CLIENT_CLIENTWALK_H
#define CLIENT_CLIENTWALK_H

#include <memory>
#include <vector>

#include "door/pathguard.h"
#include "files/directorywalk.h"
#include "files/filesys.h"
#include "files/helddescent.h"

namespace q9 {

class Client;

class ClientWalk {
 public:
  // Takes the door's guard and the protected places once for the walk.
  explicit ClientWalk(Client* client);

  // The root at path, made by the Client's door (Client::MakeWalkRoot): a
  // binary file object holding its directory, or null when the path holds
  // a NUL byte (refused: e says so) or that directory cannot be held.
  // Nothing else is judged yet: a directory is judged as it is entered,
  // anything else by Admit.
  std::unique_ptr<FileSys> Root(const StrPtr& path, Error* e);
  // Whether the root (not a directory) may be read: the door's judgment
  // for a read; e says why not.
  bool Admit(FileSys* root, Error* e);
  // The directory at the root's name, when one stands there and the door
  // admits it for a walk; null otherwise (refused: e says why). The walk
  // then stands in it.
  std::shared_ptr<HeldDirectory> Enter(FileSys* root, Error* e);
  // Goes down to the directory at name in the one the walk stands in (a
  // link there is never followed): false, the walk where it was, when
  // none can be entered there.
  bool Down(const StrPtr& name);
  // Climbs back to the directory the walk came down from: false (errno
  // says why, ESTALE when the way up leads elsewhere) when it cannot.
  bool Up();
  // The directory the walk stands in, held with the one above at most.
  const std::shared_ptr<HeldDirectory>& Here() const { return descent.Here(); }

  // The entries of dir less the protected ones and the links refused;
  // false (e says why) when it cannot be read.
  bool List(const HeldDirectory& dir, const StrPtr& shownAs,
            std::vector<WalkEntry>* out, Error* e);
  // A file object of the kind for an entry listed in dir, path being its
  // whole path; it acts by its name in dir, and opens only what was
  // listed there, pinned now. Null when what stands there now is, or
  // leads to, a protected place, or a link leading elsewhere than the
  // roots allow: the entry is left out as the listing leaves such out.
  std::unique_ptr<FileSys> EntryFile(std::shared_ptr<HeldDirectory> dir,
                                     const WalkEntry& entry, const StrPtr& path,
                                     FileKind kind);
  // A file object of the kind for name in dir, a directory the walk holds,
  // path being its whole path: what stands at the name now is pinned and
  // judged as an entry is, and the file acts by its name in dir. Null when
  // the walk's door refuses it (then refused is set) or nothing stands
  // there (nothing is made for it).
  std::unique_ptr<FileSys> NameFile(std::shared_ptr<HeldDirectory> dir,
                                    const StrPtr& name, const StrPtr& path,
                                    FileKind kind, bool* refused);

  // The count of the entries of the directory at path (every entry),
  // when the door admits it for a walk; 0 when no directory stands there,
  // -1 when refused (e says why).
  int CountEntries(const StrPtr& path, Error* e);

 private:
  // A file object of the kind named path, in the client's content set,
  // holding nothing yet.
  std::unique_ptr<FileSys> NewFile(const StrPtr& path, FileKind kind);
  // A file object of the kind named path, acting by its name in dir, that
  // may open only the place admitted.
  std::unique_ptr<FileSys> HeldFile(std::shared_ptr<HeldDirectory> dir,
                                    const StrPtr& path, FileKind kind,
                                    const NamePlace& admitted);

  Client* client;
  PathGuard guard;
  HeldDescent descent;
};

}  // namespace q9

#endif  // CLIENT_CLIENTWALK_H
