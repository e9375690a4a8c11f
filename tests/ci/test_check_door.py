"""The door checker (.ci/check-door) on a tree of service and merge files,
each compiled by the C++ compiler against the project's own headers and
judged with the objects of a build of the library: a file object made,
named or renamed outside the door, a view kept of a path it returns, a
path acted on there (by the project's functions, the standard library's or
the system's), a program started, or a call outside the project that no
one judged harmless (code loaded, a name bound, a standard stream) is
either refused by the compiler or reported by the checker, however the
call is spelt and however many of the library's functions lie between:
also a function added to the library that acts on a path, which no list of
the checker's names, a factory whose object's virtual does, a call through
a variable whatever stored the function there and however deep, or a file
object's member that lists its path's text (called by a service, or
virtual and so offered to every service). Files that only use the file
objects the door gave them, the standard library in memory, harmless calls
and a harmless hook pass, and so does the project's own tree once built.
The plants are compiled at once and without optimisation (the symbols an
object leaves undefined are the same, and their common headers are
compiled once); the sources added to the library where it matters are
also compiled optimised."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
CHECKER = os.path.join(ROOT, ".ci", "check-door")

HEADERS = """#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include "client/clientuser.h"
#include "files/filesys.h"
namespace q9 {
"""

MADE = "a file object made or named outside the door"
ACTED = "a path acted on outside the door"
REPOINTED = "a file object pointed past the door"
UNJUDGED = "a call outside the project not on the allow-list"
UNDEFINED = "a function of the project's that no object of the library defines"
ON_TEXT = "a file object's member acts on a path's text"



# Sources added to the library in the scratch tree. Functions that act
# on a path, a socket address, through a static function of the source's
# own, and a virtual of a class a factory makes: no list of the checker's
# names them.
SETTING_SOURCE = ("files/settingsource.cc", """#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include "support/strbuf.h"
namespace q9 {
namespace {
int Opened(const char* path) { return open(path, O_RDONLY); }
}  // namespace
int ReadSettingFrom(const StrPtr& path) {
  int fd = Opened(path.Text());
  return fd < 0 ? -1 : close(fd);
}
struct Dialer {
  virtual ~Dialer() = default;
  virtual int Dial() = 0;
};
struct UnixDialer : Dialer {
  int Dial() override {
    struct sockaddr_un at = {};
    at.sun_family = AF_UNIX;
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    return connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  }
};
Dialer* MakeDialer() { return new UnixDialer; }
}  // namespace q9
""")
# Calls through variables, each in a source of its own so that each is
# caught by what is stored in it: a function pointer a static object's
# constructor sets to the system's open; a std::function such a
# constructor sets to a lambda that creates a file, and one initialised
# with such a lambda; a function pointer a static initialiser hands to a
# setter; and one a function called at run time hands to a one-line relay
# that stores it.
STORED_OPEN = ("files/storedopen.cc", """#include <fcntl.h>
#include "support/strbuf.h"
namespace q9 {
int (*storedOpen)(const char*, int, ...) = nullptr;
namespace {
struct OpenSetter {
  OpenSetter() { storedOpen = &::open; }
} openSetter;
}  // namespace
int OpenStored(const StrPtr& path) {
  return storedOpen ? storedOpen(path.Text(), O_RDONLY) : -1;
}
}  // namespace q9
""")
STORED_FUNCTION = ("files/storedfunction.cc", """#include <fcntl.h>
#include <functional>
#include "support/strbuf.h"
namespace q9 {
std::function<int(const char*)> storedMake;
namespace {
struct MakeSetter {
  MakeSetter() {
    storedMake = [](const char* path) { return creat(path, 0600); };
  }
} makeSetter;
}  // namespace
int MakeStored(const StrPtr& path) { return storedMake(path.Text()); }
}  // namespace q9
""")
STORED_LAMBDA = ("files/storedlambda.cc", """#include <fcntl.h>
#include <functional>
#include "support/strbuf.h"
namespace q9 {
std::function<int(const char*)> storedCreate = [](const char* path) {
  return creat(path, 0600);
};
int CreateStored(const StrPtr& path) { return storedCreate(path.Text()); }
}  // namespace q9
""")
STORED_SETTER = ("files/storedsetter.cc", """#include <unistd.h>
#include "support/strbuf.h"
namespace q9 {
int (*storedRemove)(const char*) = nullptr;
void SetStoredRemove(int (*remove)(const char*)) { storedRemove = remove; }
namespace {
const bool removeSet = (SetStoredRemove(&::unlink), true);
}  // namespace
int RemoveStored(const StrPtr& path) {
  return storedRemove ? storedRemove(path.Text()) : -1;
}
}  // namespace q9
""")
ARMED_CALL = ("files/armedcall.cc", """#include <unistd.h>
#include "support/strbuf.h"
namespace q9 {
int (*armedRemove)(const char*) = nullptr;
void Relay(int (*remove)(const char*)) { armedRemove = remove; }
namespace {
int BadUnlink(const char* path) { return unlink(path); }
}  // namespace
void Arm() { Relay(&BadUnlink); }
int RemoveArmed(const StrPtr& path) {
  return armedRemove ? armedRemove(path.Text()) : -1;
}
}  // namespace q9
""")
# An object whose virtual opens a path, made before main and kept by a
# pointer in a variable.
HELD_OBJECT = ("files/heldobject.cc", """#include <fcntl.h>
#include "support/strbuf.h"
namespace q9 {
struct Opener {
  virtual ~Opener() = default;
  virtual int Open(const char* path) { return open(path, O_RDONLY); }
};
Opener* heldOpener = new Opener;
int OpenHeld(const StrPtr& path) { return heldOpener->Open(path.Text()); }
}  // namespace q9
""")
# A function that opens a path, stored by a setter three calls below a
# static initialiser, with and without optimisation (the setters stay
# calls).
DEEP_SETTER = """#include <fcntl.h>
#include "support/strbuf.h"
namespace q9 {
namespace {
int OpenDeepFile(const char* path) { return open(path, O_RDONLY); }
}  // namespace
int (*deepOpen)(const char*) = nullptr;
__attribute__((noinline)) void SetDeepThird(int (*f)(const char*)) {
  deepOpen = f;
}
__attribute__((noinline)) void SetDeepSecond(int (*f)(const char*)) {
  SetDeepThird(f);
}
__attribute__((noinline)) void SetDeepFirst(int (*f)(const char*)) {
  SetDeepSecond(f);
}
namespace {
struct DeepSetter {
  DeepSetter() { SetDeepFirst(&OpenDeepFile); }
} deepSetter;
}  // namespace
int OpenDeep(const StrPtr& path) {
  return deepOpen ? deepOpen(path.Text()) : -1;
}
}  // namespace q9
"""
# A harmless hook, set by the static initialiser that also stores a
# function that opens a path in another variable: only the other is
# charged with it.
HOOK = """#include <fcntl.h>
#include "support/strbuf.h"
namespace q9 {
namespace {
int Twice(int n) { return 2 * n; }
int OpenForHook(const char* path) { return open(path, O_RDONLY); }
}  // namespace
int (*hook)(int) = nullptr;
int (*hookOpen)(const char*) = nullptr;
namespace {
struct HookSetter {
  HookSetter() {
    hook = &Twice;
    hookOpen = &OpenForHook;
  }
} hookSetter;
}  // namespace
int CallHook(int n) { return hook ? hook(n) : n; }
int OpenByHook(const StrPtr& path) {
  return hookOpen ? hookOpen(path.Text()) : -1;
}
}  // namespace q9
"""


def optimised(source):
    """The source with its names of the project's own renamed, to build
    optimised beside the source itself."""
    return re.sub(r"(Deep|Hook|hook|deep)", r"\1Fast", source)


# A file object's members that take no place and list the directory their
# path's text names: one a service calls by name, and a virtual one that
# every file object the door hands out offers.
TEXT_LISTER = ("files/textlister.cc", """#include <dirent.h>
#include "files/filesys.h"
#include "support/strarray.h"
namespace q9 {
class TextLister : public FileSys {
 public:
  StrArray* ListDirectory(Error* e) override;
  int CountByText();
};
StrArray* TextLister::ListDirectory(Error*) {
  StrArray* names = new StrArray;
  if (DIR* dir = opendir(Path().Text())) {
    while (struct dirent* entry = readdir(dir))
      names->Add()->Set(entry->d_name);
    closedir(dir);
  }
  return names;
}
int TextLister::CountByText() {
  DIR* dir = opendir(Path().Text());
  int count = 0;
  while (dir && readdir(dir)) ++count;
  if (dir) closedir(dir);
  return count;
}
}  // namespace q9
""")
# (name, source[, optimisation])
SCRATCH_LIBRARY = (
    SETTING_SOURCE, STORED_OPEN, STORED_FUNCTION, STORED_LAMBDA,
    STORED_SETTER, ARMED_CALL, HELD_OBJECT,
    ("files/deepsetter.cc", DEEP_SETTER),
    ("files/deepsetterfast.cc", optimised(DEEP_SETTER), "-O2"),
    ("files/hook.cc", HOOK), ("files/hookfast.cc", optimised(HOOK), "-O2"),
    TEXT_LISTER)
# What the checker says of the library's own sources: the file objects'
# virtual members that act on their path's text, which every service may
# call.
SCRATCH_SAID = {
    TEXT_LISTER[0]: [
        (ON_TEXT, r"q9::TextLister::ListDirectory\(q9::Error\*\)")],
}


def including(headers, body):
    """The body after headers of its own, outside the namespace."""
    return ("}  // namespace q9\n" +
            "".join("#include %s\n" % h for h in headers) +
            "namespace q9 {\n" + body)


# name: (body, what the checker says of it: (reason, symbol pattern) for
# each line, or None when the compiler must refuse the body).
PLANTS = {
    # A call split over lines, through the inline helper.
    "client/clientserviceone.cc": (
        "FileSys* One() {\n  return FileSys::\n      MakeByKind(2);\n}\n",
        [(MADE, r"q9::FileSys::Make\(int, q9::FileIoHandler\*\)")]),
    # A temporary made outside the door, and a file named after a path.
    "client/clientmergetwo.cc": (
        "FileSys* Two(FileSys* f) {\n  f->SetPath(StrPtr());\n"
        "  return FileSys::MakeTempFile(2);\n}\n",
        [(MADE, r"q9::FileSys::MakeTempFile\(int\)"),
         (MADE, r"q9::FileSys::SetPath\(q9::StrPtr const&\)")]),
    # A temporary beside a path the server named.
    "client/clientservicetemp.cc": (
        "void Temp(FileSys* f, const StrPtr& path) {\n"
        "  f->MakeTempBeside(path.Text());\n}\n",
        [(MADE, r"q9::FileSys::MakeTempBeside\(char const\*\)")]),
    # The user's file hook called through the user: not to be written.
    "client/clientservicehook.cc": (
        "FileSys* Hook(ClientUser* user) {\n"
        "  return user->NewFile(KindBinary);\n}\n",
        None),
    # A program's I/O handler pointed at a path: not to be written.
    "client/clientservicehandler.cc": (
        "void Handle(FileIoHandler* io, const StrPtr& path, Error* e) {\n"
        "  io->Open(path, AccessRead, e);\n}\n",
        None),
    # The hook called by its name from a class of the service's own.
    "client/clientmergehook.cc": (
        "struct Opener : ClientUser {\n"
        "  FileSys* Open() { return ClientUser::NewFile(KindBinary); }\n"
        "};\n"
        "FileSys* Hook(Opener* user) { return user->Open(); }\n",
        [(MADE, r"q9::ClientUser::NewFile\(int\)")]),
    # The system asked about a path, and a file opened by it.
    "client/clientservicelink.cc": (
        "bool Linked(const StrPtr& path) {\n  struct stat st;\n"
        "  return lstat(path.Text(), &st) == 0 &&\n"
        "         open(path.Text(), O_RDONLY) >= 0;\n}\n",
        [(ACTED, r"_*(l|lx)stat(64)?(_time64)?"),
         (ACTED, r"_*open(64)?(_2)?")]),
    # Programs started by a path.
    "client/clientserviceprogram.cc": (
        "int Run(const StrPtr& path, char* const* argv, char* const* env) {\n"
        "  pid_t pid;\n"
        "  int started = posix_spawn(&pid, path.Text(), nullptr, nullptr,\n"
        "                            argv, env);\n"
        "  FILE* out = popen(path.Text(), \"r\");\n"
        "  return started + system(path.Text()) + (out != nullptr) +\n"
        "         execv(path.Text(), argv);\n}\n",
        [(UNJUDGED, "execv"), (UNJUDGED, "popen"),
         (UNJUDGED, "posix_spawn"), (UNJUDGED, "system")]),
    # Code loaded by a path, and a function of the system's found by name.
    "client/clientmergeload.cc": (
        "void* Load(const StrPtr& path) {\n"
        "  void* library = dlopen(path.Text(), RTLD_NOW);\n"
        "  return library ? dlsym(library, \"unlink\") : nullptr;\n}\n",
        [(UNJUDGED, "dlopen"), (UNJUDGED, "dlsym")]),
    # Names the system looks up outside the open calls: shared memory, an
    # IPC key of a file, a unix socket bound at a path.
    "client/clientserviceipc.cc": (
        "int Bound(const StrPtr& path, int fd) {\n"
        "  struct sockaddr_un at = {};\n  at.sun_family = AF_UNIX;\n"
        "  memcpy(at.sun_path, path.Text(), sizeof at.sun_path - 1);\n"
        "  return shm_open(path.Text(), O_RDWR, 0) + ftok(path.Text(), 1) +\n"
        "         bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);\n}\n",
        [(UNJUDGED, "bind"), (UNJUDGED, "ftok"), (UNJUDGED, "shm_open")]),
    # A function of no namespace of the project's, and the system's unlink
    # under a name of the project's own.
    "client/clientservicespelt.cc": (
        "}  // namespace q9\n"
        "namespace other {\nint Act(const char* path);\n}\n"
        "namespace q9 {\n"
        "extern \"C\" int Gone(const char* path) __asm__(\"unlink\");\n"
        "int Spelt(const StrPtr& path) {\n"
        "  return other::Act(path.Text()) + Gone(path.Text());\n}\n",
        [(UNJUDGED, r"other::Act\(char const\*\)"), (ACTED, "unlink")]),
    # A file object renamed through the path it gives: not to be written.
    "client/clientservicerename.cc": (
        "void Rename(FileSys* f) {\n"
        "  const_cast<StrBuf*>(f->GetPath())->Set(StrPtr(\"../x\"));\n}\n",
        None),
    "client/clientmergerename.cc": (
        "void Rename(FileSys* f) {\n"
        "  const_cast<StrBuf&>(f->Path()).Set(StrPtr(\"../x\"));\n}\n",
        None),
    # A view made or pointed at a returned path, which dies at the end of
    # the statement: not to be written. Each form alone.
    "client/clientservicereportedview.cc": (
        "int Reported(FileSys* f) {\n"
        "  StrPtr v = f->ReportedPath();\n  return v.Length();\n}\n",
        None),
    "client/clientservicepathview.cc": (
        "int Viewed(FileSys* f) {\n"
        "  StrPtr v = f->Path();\n  return v.Length();\n}\n",
        None),
    "client/clientmergepathview.cc": (
        "int Viewed(FileSys* f) {\n"
        "  StrPtr v(f->GetPath());\n  return v.Length();\n}\n",
        None),
    "client/clientmergepathrepointed.cc": (
        "int Repointed(FileSys* f) {\n"
        "  StrPtr v;\n  v = f->Path();\n  return v.Length();\n}\n",
        None),
    # A returned path held in a buffer, bound to a reference or passed on
    # within the statement, and a view of the held copy.
    "client/clientservicepathheld.cc": (
        "int Measured(const StrPtr& path) { return path.Length(); }\n"
        "int Held(FileSys* f) {\n"
        "  StrBuf held = f->Path();\n"
        "  const StrBuf& bound = f->GetPath();\n"
        "  const StrPtr& viewed = f->ReportedPath();\n"
        "  StrBuf assigned;\n  assigned = f->Path();\n"
        "  StrPtr v = held;\n"
        "  return Measured(f->Path()) + bound.Length() + viewed.Length() +\n"
        "         assigned.Length() + v.Length();\n}\n",
        []),
    # The name the file acts at written over, and files pointed at another
    # directory and place than the door judged, or at the directory their
    # path's text names now.
    "client/clientservicerepoint.cc": (
        "void Repoint(FileSys* f, FileSys* g) {\n"
        "  memcpy(const_cast<char*>(f->AtName()), \"..\", 3);\n"
        "  f->HoldDirectoryAt(g->NearestDirectory());\n"
        "  g->HoldDirectory();\n"
        "  f->NoteAdmittedPlace(g->PlaceHeld());\n}\n",
        [(REPOINTED, r"q9::FileSys::AtName\(\) const"),
         (REPOINTED, r"q9::FileSys::HoldDirectory\(\)"),
         (REPOINTED, r"q9::FileSys::HoldDirectoryAt\(.*\)"),
         (REPOINTED, r"q9::FileSys::MovePlace\(q9::NamePlace const&\)")]),
    # The file beneath the file streams, opened by a path.
    "client/clientservicebasicfile.cc": (
        including(["<fstream>"],
                  "bool Basic(const StrPtr& path) {\n"
                  "  std::__basic_file<char> file(nullptr);\n"
                  "  return file.open(path.Text(), std::ios_base::in);\n}\n"),
        [(ACTED, r"std::__basic_file<char>::__basic_file\(.*\)"),
         (ACTED, r"std::__basic_file<char>::open\(char const\*, .*\)"),
         (ACTED, r"std::__basic_file<char>::~__basic_file\(\)")]),
    # The same open under a name of the project's own.
    "client/clientmergelabel.cc": (
        "extern \"C\" void* OpenBasic(void* file, const char* path,\n"
        "                           int mode, int prot)\n"
        "    __asm__(\"_ZNSt12__basic_fileIcE4openEPKcSt13_Ios_Openmodei\");\n"
        "bool Label(const StrPtr& path) {\n"
        "  alignas(16) char file[64] = {};\n"
        "  return OpenBasic(file, path.Text(), 8, 0) != nullptr;\n}\n",
        [(ACTED, r"std::__basic_file<char>::open\(char const\*, .*\)")]),
    # The file system's forerunner library.
    "client/clientserviceexperimental.cc": (
        including(["<experimental/filesystem>"],
                  "bool Gone(const StrPtr& path) {\n"
                  "  namespace fs = std::experimental::filesystem;\n"
                  "  return fs::remove(path.Text());\n}\n"),
        [(ACTED, r"std::experimental::filesystem::.*path::_M_split_cmpts\(\)"),
         (ACTED, r"std::experimental::filesystem::.*remove\(.*\)")]),
    # A message catalogue opened by name.
    "client/clientservicecatalogue.cc": (
        including(["<locale>"],
                  "int Catalogue(const StrPtr& path) {\n"
                  "  std::locale here;\n"
                  "  return std::use_facet<std::messages<char>>(here).open(\n"
                  "      path.Text(), here, \"/\");\n}\n"),
        [(ACTED, r"std::(__cxx11::)?messages<char> const& "
                 r"std::use_facet<.*>\(std::locale const&\)"),
         (ACTED, r"std::(__cxx11::)?messages<char>::open\(.*\) const")]),
    # The standard output, a stream no one judged.
    "client/clientservicestdout.cc": (
        including(["<iostream>"],
                  "void Shown(const StrPtr& text) {\n"
                  "  std::cout << text.Text();\n}\n"),
        [(UNJUDGED, r"std::cout")]),
    # A program started by the command runner.
    "client/clientserviceshell.cc": (
        including(["\"support/commandrunner.h\""],
                  "int Shell(const StrPtr& text) {\n"
                  "  return CommandRunner::RunShell(text);\n}\n"),
        [(ACTED, r"q9::CommandRunner::RunShell\(q9::StrPtr const&\)")]),
    # The ticket (or trust) file written at a path, outside the one
    # service judged to write it.
    "client/clientserviceticket.cc": (
        including(["\"session/portticketfile.h\""],
                  "void Ticket(const StrPtr& path, Error* e) {\n"
                  "  PortTicketFile file(path);\n"
                  "  file.Update(path, path, path, 0, e);\n}\n"),
        [(ACTED, r"q9::PortTicketFile::PortTicketFile\(q9::StrPtr const&\)"),
         (ACTED, r"q9::PortTicketFile::Update\(.*\)")]),
    # The emptied parents of a path the server named.
    "client/clientmergeparents.cc": (
        "void Parents(FileSys* f, const StrPtr& path, Error* e) {\n"
        "  f->RemoveEmptyParents(path, e);\n}\n",
        [(ACTED, r"q9::FileSys::RemoveEmptyParents\(q9::StrPtr const&, "
                 r"q9::Error\*\)")]),
    # The library's own functions that act on a path, a socket's path, an
    # address given as text, or make or read files in a directory given as
    # text, however they are reached: a factory's object's virtual, a
    # setter before the act.
    "client/clientservicecarried.cc": (
        including(["\"files/carriedlinks.h\""],
                  "bool Carried(const StrPtr& path,\n"
                  "             std::vector<CarriedLink>* out) {\n"
                  "  return CarriedLinks::Below(AT_FDCWD, path.Text(), out);"
                  "\n}\n"),
        [(ACTED, r"q9::CarriedLinks::Below\(int, char const\*, .*\)")]),
    "client/clientserviceunix.cc": (
        including(["\"net/nettcpendpoint.h\""],
                  "int Dial(const StrPtr& path, Error* e) {\n"
                  "  return NetTcpEndPoint::ConnectUnix(path, e);\n}\n"),
        [(ACTED, r"q9::NetTcpEndPoint::ConnectUnix\(q9::StrPtr const&, "
                 r"q9::Error\*\)")]),
    "client/clientmergecredentials.cc": (
        including(["\"net/netsslcredentials.h\""],
                  "void Credentials(const StrPtr& directory, Error* e) {\n"
                  "  NetSslCredentials credentials;\n"
                  "  credentials.SetDirectory(directory);\n"
                  "  credentials.GenerateCredentials(e);\n"
                  "  credentials.ReadCredentials(e);\n}\n"),
        [(ACTED, r"q9::NetSslCredentials::GenerateCredentials\(q9::Error\*\)"),
         (ACTED, r"q9::NetSslCredentials::ReadCredentials\(q9::Error\*\)")]),
    "client/clientserviceaddress.cc": (
        including(["\"net/netendpoint.h\"", "\"net/nettransport.h\""],
                  "void Connected(const StrPtr& address, Error* e) {\n"
                  "  std::unique_ptr<NetEndPoint> end = "
                  "MakeNetEndPoint(address, e);\n"
                  "  if (end) delete end->Connect(e);\n}\n"),
        [(ACTED, r"q9::MakeNetEndPoint\(q9::StrPtr const&, q9::Error\*\)")]),
    # A function added to the library, and a factory added there whose
    # object's virtual connects: caught with no list to edit.
    "client/clientservicescratch.cc": (
        "int ReadSettingFrom(const StrPtr& path);\n"
        "int Setting(const StrPtr& path) { return ReadSettingFrom(path); }\n",
        [(ACTED, r"q9::ReadSettingFrom\(q9::StrPtr const&\)")]),
    "client/clientmergescratch.cc": (
        "struct Dialer {\n  virtual ~Dialer();\n"
        "  virtual int Dial() = 0;\n};\n"
        "Dialer* MakeDialer();\n"
        "int Dialed() { return MakeDialer()->Dial(); }\n",
        [(ACTED, r"q9::MakeDialer\(\)")]),
    # Functions of the library that call through a variable: set before
    # main to the system's open, to a lambda that creates a file (in a
    # constructor, and by the variable's own initialiser), by a setter
    # given the system's unlink, at run time by a relay, or three calls
    # below a static initialiser (optimised too); and through an object
    # kept in one.
    "client/clientservicestoredpointer.cc": (
        "int OpenStored(const StrPtr& path);\n"
        "int Opened(const StrPtr& path) { return OpenStored(path); }\n",
        [(ACTED, r"q9::OpenStored\(q9::StrPtr const&\)")]),
    "client/clientmergestoredfunction.cc": (
        "int MakeStored(const StrPtr& path);\n"
        "int Made(const StrPtr& path) { return MakeStored(path); }\n",
        [(ACTED, r"q9::MakeStored\(q9::StrPtr const&\)")]),
    "client/clientmergestoredlambda.cc": (
        "int CreateStored(const StrPtr& path);\n"
        "int Made(const StrPtr& path) { return CreateStored(path); }\n",
        [(ACTED, r"q9::CreateStored\(q9::StrPtr const&\)")]),
    "client/clientservicestoredsetter.cc": (
        "int RemoveStored(const StrPtr& path);\n"
        "int Removed(const StrPtr& path) { return RemoveStored(path); }\n",
        [(ACTED, r"q9::RemoveStored\(q9::StrPtr const&\)")]),
    "client/clientservicearmed.cc": (
        "int RemoveArmed(const StrPtr& path);\n"
        "int Removed(const StrPtr& path) { return RemoveArmed(path); }\n",
        [(ACTED, r"q9::RemoveArmed\(q9::StrPtr const&\)")]),
    "client/clientmergedeepsetter.cc": (
        "int OpenDeep(const StrPtr& path);\n"
        "int OpenDeepFast(const StrPtr& path);\n"
        "int Opened(const StrPtr& path) {\n"
        "  return OpenDeep(path) + OpenDeepFast(path);\n}\n",
        [(ACTED, r"q9::OpenDeep\(q9::StrPtr const&\)"),
         (ACTED, r"q9::OpenDeepFast\(q9::StrPtr const&\)")]),
    "client/clientserviceheldobject.cc": (
        "int OpenHeld(const StrPtr& path);\n"
        "int Opened(const StrPtr& path) { return OpenHeld(path); }\n",
        [(ACTED, r"q9::OpenHeld\(q9::StrPtr const&\)")]),
    # The other variable the hook's initialiser sets is still caught.
    "client/clientservicehookopen.cc": (
        "int OpenByHook(const StrPtr& path);\n"
        "int OpenByHookFast(const StrPtr& path);\n"
        "int Opened(const StrPtr& path) {\n"
        "  return OpenByHook(path) + OpenByHookFast(path);\n}\n",
        [(ACTED, r"q9::OpenByHook\(q9::StrPtr const&\)"),
         (ACTED, r"q9::OpenByHookFast\(q9::StrPtr const&\)")]),
    # A harmless hook called, set beside a variable holding open.
    "client/clientservicehooked.cc": (
        "int CallHook(int n);\nint CallHookFast(int n);\n"
        "int Hooked(int n) { return CallHook(n) + CallHookFast(n); }\n",
        []),
    # A file object's member that takes no place and lists its path's
    # text.
    "client/clientservicetextmember.cc": (
        "class TextLister : public FileSys {\n public:\n"
        "  StrArray* ListDirectory(Error* e) override;\n"
        "  int CountByText();\n};\n"
        "int Counted(FileSys* f) {\n"
        "  return static_cast<TextLister*>(f)->CountByText();\n}\n",
        [(ACTED, r"q9::TextLister::CountByText\(\)")]),
    # The door and what it gives: a file object made by the Client's door,
    # its parents removed from the directory it holds, its content read,
    # its link read and a copy made beside it, by the file objects'
    # members.
    "client/clientservicedoor.cc": (
        including(["\"client/client.h\""],
                  "void Door(Client* client, const StrPtr& path, Error* e) {\n"
                  "  std::unique_ptr<FileSys> f(client->MakeFileObject(\n"
                  "      path, KindBinary, nullptr, Client::PathUse::Write,\n"
                  "      e));\n"
                  "  std::unique_ptr<FileSys> copy(client->FileFromVars(\n"
                  "      \"path\", \"type\", Client::PathUse::Read, e));\n"
                  "  StrBuf text;\n  f->ReadAll(&text, e);\n"
                  "  f->ReadLinkAtName(&text);\n"
                  "  copy->MakeTempBeside(f.get());\n"
                  "  f->CopyTo(copy.get(), PermOwnerReadWrite, e);\n"
                  "  client->RemoveEmptiedParents(f.get(), e);\n}\n"),
        []),
    # A function of the project's that the library does not define.
    "client/clientmergeundefined.cc": (
        "int Elsewhere(const StrPtr& path);\n"
        "int Undefined(const StrPtr& path) { return Elsewhere(path); }\n",
        [(UNDEFINED, r"q9::Elsewhere\(q9::StrPtr const&\)")]),
    # The standard library in memory: strings, containers, streams to
    # memory, shared pointers, exceptions, threads and their waits.
    "client/clientservicememory.cc": (
        including(["<future>", "<map>", "<memory>", "<sstream>",
                   "<stdexcept>", "<string>", "<thread>",
                   "<unordered_map>", "<vector>"],
                  "std::string Memory(const std::string& a) {\n"
                  "  std::vector<std::string> v{a, a + \"x\"};\n"
                  "  std::map<std::string, int> m{{a, 1}};\n"
                  "  std::unordered_map<std::string, int> u{{a, 2}};\n"
                  "  std::ostringstream out;\n"
                  "  out << v.back() << m.size() << u.size() << 1.5;\n"
                  "  std::istringstream in(a);\n  int n = 0;\n  in >> n;\n"
                  "  auto shared = std::make_shared<std::string>(a);\n"
                  "  std::thread worker([&n] { ++n; });\n  worker.join();\n"
                  "  n += std::async(std::launch::async, [] { return 1; })"
                  ".get();\n"
                  "  try {\n"
                  "    if (n > 9) throw std::runtime_error(a);\n"
                  "    v.at(5);\n"
                  "  } catch (const std::exception& e) {\n"
                  "    out << e.what();\n  }\n"
                  "  return out.str() + std::to_string(n) + *shared;\n}\n"),
        []),
    # Harmless calls of the C library: memory, text, numbers, the clock,
    # threads.
    "client/clientservicetext.cc": (
        "long Text(const StrPtr& a, const StrPtr& b) {\n"
        "  static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;\n"
        "  pthread_mutex_lock(&lock);\n"
        "  long n = memcmp(a.Text(), b.Text(), strlen(b.Text())) +\n"
        "           strtol(a.Text(), nullptr, 10) + time(nullptr);\n"
        "  pthread_mutex_unlock(&lock);\n  return n;\n}\n",
        []),
    # Only asks of the file objects it was given, and makes a temporary
    # beside one of them from an object named after nothing.
    "client/clientservicethree.cc": (
        "int Three(ClientUser* user, FileSys* f) {\n"
        "  std::unique_ptr<FileSys> temp = user->MakeUnnamedFile(f->kind);\n"
        "  temp->MakeTempBeside(f);\n"
        "  return f->GetStatus() | temp->GetStatus();\n}\n",
        []),
}


def run_checker(checker, build):
    return subprocess.run([sys.executable, checker, build],
                          capture_output=True, text=True, check=False)


def library_build():
    """The build whose library objects the plants are judged with: the
    one Q9_BUILD_DIR names, else build/ of the tree; None when neither
    has them."""
    for build in (os.environ.get("Q9_BUILD_DIR"), os.path.join(ROOT, "build")):
        if build and os.path.isdir(os.path.join(build, "CMakeFiles",
                                                "q9files.dir")):
            return build
    return None


def link_library(build, tree):
    """Links the build's objects of the library, but for its services and
    merges, where the scratch tree's build keeps them."""
    top = os.path.join(build, "CMakeFiles")
    for directory, _, names in os.walk(top):
        for name in names:
            source = os.path.relpath(os.path.join(directory, name), top)
            source = source.split(os.sep, 1)[-1]
            if (not name.endswith(".o") or
                    re.match(r"client/client(service|merge)", source)):
                continue
            at = os.path.join(tree, "build", "CMakeFiles",
                              os.path.relpath(directory, top), name)
            os.makedirs(os.path.dirname(at), exist_ok=True)
            os.symlink(os.path.join(directory, name), at)


class CheckDoorTest(unittest.TestCase):
    def setUp(self):
        self.compiler = shutil.which("c++") or shutil.which("g++")
        if not self.compiler:
            self.skipTest("no C++ compiler")

    FLAGS = ["-std=c++17", "-g1", "-I", ROOT]

    def compile(self, tree, name, text, target="q9client", first=(),
                level="-O0"):
        """Builds the source where the build puts its object, with the
        headers first included, at the optimisation level; false when the
        compiler refuses it."""
        path = os.path.join(tree, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        obj = os.path.join(tree, "build", "CMakeFiles", target + ".dir",
                           name + ".o")
        os.makedirs(os.path.dirname(obj), exist_ok=True)
        made = subprocess.run(
            [self.compiler] + self.FLAGS + [level] +
            [arg for header in first for arg in ("-include", header)] +
            ["-c", path, "-o", obj],
            capture_output=True, text=True, check=False)
        if made.returncode != 0:
            os.remove(path)  # the checker wants an object for each source
        return made.returncode == 0

    def precompile(self, tree):
        """The plants' common headers, compiled once for all of them."""
        header = os.path.join(tree, "plants.h")
        with open(header, "w", encoding="utf-8") as f:
            f.write(HEADERS + "}  // namespace q9\n")
        subprocess.run([self.compiler] + self.FLAGS +
                       ["-O0", "-x", "c++-header", header, "-o",
                        header + ".gch"],
                       capture_output=True, check=False)
        return header

    def test_every_call_outside_the_door_is_refused_or_reported(self):
        library = library_build()
        if not library:
            self.skipTest("no build of the library to judge the plants with "
                          "(Q9_BUILD_DIR, or make check-door)")
        with tempfile.TemporaryDirectory() as tree:
            build = os.path.join(tree, "build")
            link_library(library, tree)
            first = (self.precompile(tree),)
            jobs = [(name, HEADERS + body + "}  // namespace q9\n", "q9client",
                     first) for name, (body, _) in PLANTS.items()]
            jobs.extend((source[0], source[1], "q9files", (), *source[2:])
                        for source in SCRATCH_LIBRARY)
            with ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
                made = dict(zip([job[0] for job in jobs],
                                pool.map(lambda job: self.compile(tree, *job),
                                         jobs)))
            for name, *_ in SCRATCH_LIBRARY:
                self.assertTrue(made[name], name)
            for name, (_, said) in PLANTS.items():
                with self.subTest(plant=name):
                    self.assertEqual(made[name], said is not None)
            os.makedirs(os.path.join(tree, ".ci"))
            checker = os.path.join(tree, ".ci", "check-door")
            shutil.copy(CHECKER, checker)
            run = run_checker(checker, build)
            # A source changed after its object was built is not trusted.
            os.utime(os.path.join(tree, "client/clientserviceone.cc"))
            stale = run_checker(checker, build)
        found = {}
        for line in run.stdout.splitlines():
            # The summary, and the way a function of the library reaches.
            if line.startswith(("check-door:", " ")):
                continue
            where, what, symbol = line.rsplit(": ", 2)
            found.setdefault(where.split(":")[0].split(" (")[0], []).append((what, symbol))
        said_of = {name: said for name, (_, said) in PLANTS.items()}
        said_of.update(SCRATCH_SAID)
        for name, said in said_of.items():
            with self.subTest(plant=name):
                lines = sorted(found.get(name, []))
                self.assertEqual(len(lines), len(said or []), run.stdout)
                for (what, symbol), (want, pattern) in zip(lines, said or []):
                    self.assertEqual(what, want)
                    self.assertRegex(symbol, "^(" + pattern + ")$")
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertEqual(stale.returncode, 2, stale.stdout)

    def test_the_project_tree_passes_once_built(self):
        build = os.environ.get("Q9_BUILD_DIR")
        if not build:
            self.skipTest("Q9_BUILD_DIR names no build of the tree")
        run = run_checker(CHECKER, build)
        if run.returncode == 2:
            self.skipTest("the services are not built: " + run.stdout)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()
