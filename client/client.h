// Client: one server connection with the client state of a series of
// commands.
//
// A Client is an Rpc, so it is also a StrDict: a lookup reads a variable of
// the message just received, a store adds a variable to the message being
// built.  It connects (Init), posts commands without waiting for them
// (RunTag), runs the dispatch loop in which the server calls the client
// services back (WaitTag) and ends the connection (Final).  Up to four
// commands are in flight at once, each with the ClientUser that receives
// its output; the services talk to the user of the oldest one.
//
//   Client client;
//   Error e;
//   client.Init(&e);
//   client.SetCommandArgs(1, args);
//   client.Run("files", &user);
//   client.Final(&e);
//
// Thread safety: a Client belongs to one thread at a time; parallel
// transfers give each worker thread a Client and connection of its own.
#ifndef CLIENT_CLIENT_H
#define CLIENT_CLIENT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "charset/clienttranslation.h"
#include "client/clientsettings.h"
#include "client/handleregistry.h"
#include "door/pathguard.h"
#include "files/environment.h"
#include "files/filesys.h"
#include "rpc/rpc.h"
#include "rpc/rpcservice.h"
#include "support/error.h"
#include "support/strarray.h"
#include "support/strbuf.h"
#include "support/strdict.h"

namespace q9 {

class CharSetCvt;
class ClientProgressReport;
class Md5Hasher;
class ClientUser;
class ClientWalk;
class HeldDirectory;
struct CarriedLink;
struct DirectoryMove;
class LinkLead;
class CommandOptions;
class ConverterCache;
class IgnoreFileReader;
class IgnoreRules;
class MadeDirectories;
class StrBufTreeIdx;

// The service lives in a base of its own so that it is built before, and
// destroyed after, the Rpc that uses it.
struct ClientServiceHolder {
  RpcService service;
};

// What the server said about itself in its "protocol" message.
struct ServerValues {
  int xfiles = -1;
  int nocase = 0;
  int security = 0;
  int unicode = 0;
  int extensionsEnabled = 0;
  StrBuf statsFunc;  // the function that receives file statistics
};

class Client : private ClientServiceHolder,
               public Rpc,
               private ClientSettingsLink {
 public:
  static constexpr int RingSize = 4;
  static constexpr int DefaultApiLevel = 96;

  // env null: the Client makes and owns its Environment.
  explicit Client(Environment* env = nullptr);
  ~Client() override;

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // StrDict / Rpc: appends the variable to the message being built.
  void Store(const StrPtr& name, const StrPtr& value) override;
  // Sets the message's "status", replacing any set before: a message
  // carries one status, the last set (the server would read the first).
  void SetStatus(const char* status);
  int RpcKindCode() override { return 0; }

  // Commands.
  // Connects. What a connection never ended by Final left registered is
  // finished first, as Final would finish it; that Init then fails, the
  // old connection being open until Final.
  void Init(Error* e);
  void RunTag(const char* func, ClientUser* u);
  void WaitTag(ClientUser* target = nullptr);
  void Run(const char* func, ClientUser* u);
  // Ends the connection, dropped or not, and finishes what its commands
  // left in the handle registry (HandleRegistry::FinishAll): uncommitted
  // new files and temporaries removed, descriptors closed, an alt-sync
  // agent stopped. 1 when e failed or any error was counted, else 0.
  int Final(Error* e);
  void SetCommandArgs(int argc, const char* const* argv);
  const StrPtr* CommandArg(int i);
  int CommandArgCount() { return args ? args->Count() : 0; }

  // Replies.
  void SendClientVars();
  // Echoes the message received, with the client's variables for an older
  // server, to the function func names.
  void SendReply(const StrPtr& func);
  int ReportFileCounts();

  // Protocol values.
  void OfferProtocol(const char* name, const char* value);
  void OfferProtocolAssignment(const char* text);
  // Decimal text of a server value, or null; valid until the next call.
  const StrPtr* ServerProtocolValue(const char* name);
  int* ApiLevelRef() { return &apiLevel; }

  // Extra variables of the caller.
  const StrPtr* ExtraVar(const char* name);
  int ExtraVarCount();
  void SetExtraVar(const StrPtr& name, const StrPtr& value);

  // Settings.
  ClientSettings& Setting() { return cached; }
  Environment* Settings() { return settings; }
  // SetWorkingDir also looks the configuration files up again.
  void SetWorkingDir(const StrPtr& dir);
  void SetWorkingDirOnly(const StrPtr& dir);
  void SetUserName(const StrPtr& name);
  void SetUserPassword(const StrPtr& password, bool alsoSecond);
  void SetSettingsFile(const char* path);
  const StrPtr* EnviroFilePath();
  void SkipPasswordSetting() { options |= SkipPasswordOption; }
  const StrPtr& LibraryBuild() const { return libraryBuild; }

  // Character-set translation.
  void SetTranslation(int output, int content, int names, int dialog);
  void DropTranslation();
  int FileContentCharset();
  // A file object of the current user's making with this client's sets of
  // names and content, whatever another client of the process uses; null
  // when the user makes none.
  std::unique_ptr<FileSys> MakeUnnamedFile(FileKind kind);
  int DetectCharset();
  void ApplyCharsetName(const StrPtr& name, Error* e);
  void SettleCharsetFromServer(Error* e);
  Error* TranslationError() { return &translationError; }
  StrDict* VarsView() { return translation.VarsView(); }
  StrDict* FileNamesView() { return translation.FileNamesView(); }
  TransDict* VarsTranslator() { return translation.VarsTranslator(); }
  CharSetCvt* DialogFromUtf8() { return translation.DialogFromUtf8(); }
  CharSetCvt* DialogToUtf8() { return translation.DialogToUtf8(); }
  ConverterCache* Converters() { return converterCache.get(); }
  int OutputCharset() const { return outputCharset; }
  int ContentCharset() const { return contentCharset; }
  int UnicodeMode() const { return unicode; }

  // File objects of the file services. The converter between UTF-8 and
  // the file content set: direction 0 from UTF-8, 1 to UTF-8; null when
  // no conversion is needed.
  CharSetCvt* FileContentConverter(int direction);
  // What a service does at a name the server gives: Write when it
  // changes what stands there (creates, replaces, removes, moves onto or
  // away from, links at or re-permissions the name); Read for all else.
  enum class PathUse { Read, Write };
  // The one door of every path a server names: holds the file's directory
  // and judges what is held (door/pathguard.h) against the permitted
  // roots and the ticket, trust and enviro files and the ticket and trust
  // files' locks; a Write to the configuration files' name (or a
  // directory they are read through) is refused as well, and so is a
  // path that ends in no file name. 1 when the file may be used, the file
  // then acting only in its held directory; else 0 with the failure in e.
  // A file whose directories are missing holds none until
  // MakeMissingDirectories makes them.
  int CheckPermittedPath(FileSys* f, PathUse use, Error* e);
  // Makes the directories missing on the file's path by descriptor, each
  // judged before it is made, and leaves the file holding the last, judged
  // for a Write. 1 when it may be written; else 0 with the failure in e
  // and nothing made. made notes what was made, for the service to remove
  // should its call fail later (unless it keeps them).
  int MakeMissingDirectories(FileSys* f, MadeDirectories* made, Error* e);
  // Removes the file's emptied parents (FileSys::RemoveEmptyParents of its
  // own path, from the directory held for it), up to the permitted roots
  // and never at a directory that holds a place the settings files are
  // read from (the working directory among them), so that the settings,
  // and relative paths, stay as they were.
  void RemoveEmptiedParents(FileSys* f, Error* e);
  // The judgement of a link with the target text to be made at the file
  // the door admitted (link): where it leads is found on disk from the
  // directory the door holds for it, as the system follows it there
  // (files/linklead.h), never by joining texts. Wherever the permitted
  // roots lie, it may not be, lead to or lie below the ticket, trust or
  // enviro file, their locks or a place the settings files are read from
  // (present or not), nor be a directory holding one of the first four;
  // with filesys.restrictsymlinks set it must lie inside the client path
  // too, a root itself counting. A ".." after another name, in the target
  // or in a link met on the way, is refused: it climbs out of whatever
  // stands at that name, which a later link or move can change; so is a
  // way into the process file system, whose places are each follower's
  // own. 1 when the link may be made; else 0 with the failure in e.
  int CheckLinkTarget(const FileSys& link, const StrPtr& target, Error* e);
  // The judgement of the links the directory source carries when it is
  // moved to the file the door admitted (to): each, the user's own too, is
  // judged as CheckLinkTarget judges a link made where the move puts it,
  // its way followed as the system will once the move is made, through
  // the links the move carries too. 1 when the move may be made; else 0
  // with the failure in e, naming the move, the link and its target.
  int CheckCarriedLinks(const FileSys& source, const FileSys& to, Error* e);
  // Whether moving source onto the file the door admitted (to) puts a
  // directory into its own subdirectory, so that the file layer's rename
  // makes the levels above its new name anew: asked before the rename,
  // of the places both hold, as the rename asks (FileIO::MovesBelowItself).
  static bool MovesBelowItself(const FileSys& source, const FileSys& to);
  // The places the door keeps from the server (the ticket, trust and
  // enviro files, their locks, and with Q9CONFIG the places the settings
  // files are read from) as they stand now. Taken before a program of
  // the user's own is handed a file the client made, so that
  // TakeUserSave knows one moved to that file's name meanwhile: at the
  // name it has one name only, and where it stood, none.
  std::vector<PlaceId> KeptPlaces();
  // After a program of the user's own (its editor, its merge tool) was
  // handed the file f, a file the client made in the directory it holds:
  // what stands at f's name is judged once there, never through a link
  // (FileSys::LookAtSave). A regular file with one name, of the process's
  // user, and none of kept (KeptPlaces, taken before the program ran) is
  // the user's save: f takes it as its own, pinned afresh, to read,
  // compare and move, and nothing is said; true. Anything else (a link, a
  // file with other names, a directory, a FIFO, a socket, a device, a file
  // of another user or one the client kept) is refused: never followed or
  // read, removed at its name (a directory, and a kept file, are left as
  // they stand), f holds nothing there any more, and e says once what
  // stood there and what was done; false. A name that holds nothing is
  // left to the step that meets it (true).
  static bool TakeUserSave(FileSys* f, const std::vector<PlaceId>& kept,
                           Error* e);
  // As a merge closes, its temporary f, still to be removed on close,
  // whose name holds something else by now, which a program of the
  // user's put there: what stands at the name in the directory held is
  // refused as TakeUserSave refuses it (removed at its name, never
  // followed; a directory, and a file of kept, left), and a file the
  // program saved there (NewFile) is removed so too. What stood there is
  // returned, and removed tells whether it went. Same or Nothing, with
  // nothing done, when the name holds the file made or nothing, or f is
  // no such temporary: f removes its own file as it goes.
  static SavedNode RemoveReplacedTemporary(FileSys* f,
                                           const std::vector<PlaceId>& kept,
                                           bool* removed);
  // What stands at f's name (FileSys::LookAtSave, found pinned), a file
  // of kept moved there taken for Protected.
  static SavedNode JudgeSave(FileSys* f, const std::vector<PlaceId>& kept,
                             NamePlace* found);
  // Links and moves never interleave across the process's connections:
  // "judge and make a link" (received, merged or moved) and "walk, judge
  // and rename" of a move are each done while holding this lock, so that
  // no other connection changes what a judgement walked before the act it
  // judged is done.
  static std::unique_lock<std::mutex> HoldLinksAndMoves();
  // For tests: run by this client's moves between their judgement and
  // their rename (with the lock held), to put another connection's work
  // in that window. Set while the client is not running a command.
  void SetMoveWindowHook(std::function<void()> hook) {
    moveWindowHook = std::move(hook);
  }
  void RunMoveWindowHook() {
    if (moveWindowHook) moveWindowHook();
  }
  // The door's guard for a use: the secrets it protects and the roots it
  // permits (a walk copies it for all its entries: client/clientwalk.h).
  // One guard a use serves a command, so that it keeps what it learnt of
  // the protected places and the directories it judged; it is made again
  // when a command starts or the settings it was made from change.
  PathGuard& DoorGuard(PathUse use);
  // A new file of the kind at the path, made by the current user and
  // passed through the door; null (reported to the user, e left clear)
  // when it cannot be made or the path may not be used. With refused
  // given, a file the door refuses is handed back there instead, and the
  // refusal left in e for the caller to report.
  FileSys* MakeFileObject(const StrPtr& path, FileKind kind,
                          const StrPtr* utf8bom, PathUse use, Error* e,
                          std::unique_ptr<FileSys>* refused = nullptr);
  // MakeFileObject from the message: the path variable (required, read
  // through the file-name view) and the type code variable (optional).
  FileSys* FileFromVars(const char* pathVar, const char* typeVar, PathUse use,
                        Error* e, std::unique_ptr<FileSys>* refused = nullptr);
  FileSys* FileFromVars(const char* pathVar, PathUse use, Error* e,
                        std::unique_ptr<FileSys>* refused = nullptr) {
    return FileFromVars(pathVar, "type", use, e, refused);
  }
  // The root of a walk over the path a server names (client/clientwalk.h):
  // a binary file object holding its directory, judged as the walk enters
  // or admits it. Null when the path holds a NUL byte (e says so) or its
  // directory cannot be held (e left clear).
  std::unique_ptr<FileSys> MakeWalkRoot(const StrPtr& path, Error* e);
  // A name with a NUL byte in it, which the system calls would see cut
  // short: true, with the refusal in e.
  static bool RefusesNul(const StrPtr& name, Error* e);

  // Sends the file's content in chunks as calls of writeFunc (a
  // NUL-terminated text), each with the handle; total counts the bytes
  // sent. progress may be set.
  void SendFileChunks(std::unique_ptr<ClientProgressReport>& progress,
                      FileSys* file, Md5Hasher* digest, int64_t& total,
                      int64_t size, int digestOn, const StrPtr& handle,
                      const StrPtr& writeFunc, const StrPtr& description,
                      Error* e);
  // The client's own "trust" command over the stored arguments.
  void TrustCommand(Error* e);
  // Prints the trust help on the console through e, which is left clear.
  // For callers: the library itself does not use it.
  static void ShowTrustHelp(Error* e);
  // Runs the configured zero-sync command after a form was saved.
  void ZeroSyncStep(Error* e);
  // The path is excluded by the client's ignore rules.
  bool IsIgnored(const StrPtr& path);
  // A reader of ignore files for this client's rules (text/ignorerules.h):
  // each is read through the door as a Read of a path the server names is
  // (a regular file only, never a protected place nor one reached through
  // a link the door refuses), one looked for above a path only inside the
  // permitted roots; one the setting names by its path outside them too,
  // where the way its text takes leads, a way that enters them judged
  // from there on as a path the server names; at most
  // IgnoreFileReader::kMaxLength bytes. One that may not be read is
  // absent: where one stands, the command's user is told why, once per
  // file and command, as information (nothing goes to the server, and no
  // error is counted).
  std::unique_ptr<IgnoreFileReader> MakeIgnoreFileReader();
  // The client's ignore rules (owned by the Client), with the ignore
  // files they have read so far.
  IgnoreRules* IgnoreRuleSet() { return ignoreRules.get(); }

  // Extensions are not part of this build.
  void TurnOnExtensions(Error* e);
  void AttachExtensionData(void* data, bool notOwned, Error* e);
  void TurnOffExtensions() { extensionsOn = false; }
  bool ExtensionsOn() const { return extensionsOn; }
  void SetExtensionMark(bool mark) { extensionMark = mark; }
  bool ExtensionMark() const { return extensionMark; }

  // State the client services share.
  // The user of the oldest command in flight; a command posted without a
  // user gets one that shows nothing.
  ClientUser* CurrentUser() {
    return ring[head] ? ring[head] : silentUser.get();
  }
  void ReportServiceError(Error* e);
  void ClearCachedSecrets();
  void CountError() { ++errors; }
  void CountFatalError() { ++fatalErrors; }
  int ErrorCount() const { return errors; }
  int FatalErrorCount() const { return fatalErrors; }
  bool ConnectionLost();
  HandleRegistry& Handles() { return handles; }
  ServerValues& Server() { return server; }
  int& SyncTime() { return syncTime; }
  void ClearTranslatedVars();
  void CollectTaggedVars(StrDict* from);
  void DropTaggedVars();
  // The record being collected, or null when none is.
  StrBufTreeIdx* TaggedVars() {
    return taggedVarsInUse ? taggedVars.get() : nullptr;
  }
  void CountSentFile(int64_t bytes);
  void CountReceivedFile(int64_t bytes);
  void CountReceivedBytes(int64_t bytes) { recvFileBytes += bytes; }
  void CountSentBytes(int64_t bytes) { sendFileBytes += bytes; }
  void ClearDispatchedOnce() override { dispatchedOnce = 0; }

 private:
  // A walk's reader reads and tells of ignore files as the client's does.
  friend class WalkIgnoreFileReader;
  // SendReply once the name stays put: func is NUL-terminated.
  void SendReplyTo(const char* func);
  // A variable stored again drops the translated view's converted copy.
  void DropConvertedCopy(const StrPtr& name);

  enum { SkipPasswordOption = 8 };

  // ClientSettingsLink.
  bool LocalAddressName(StrBuf& out) override;
  int ServerProtocolLevel() override { return ServerProtocol(); }
  bool ServerCaseInsensitive() override { return server.nocase != 0; }
  int ServerSecurity() override { return server.security; }
  bool ToUtf8(const StrPtr& text, StrBuf& out) override;
  bool PasswordSettingSkipped() override {
    return (options & SkipPasswordOption) != 0;
  }
  void SetVariable(const char* name, const StrPtr& value) override;

  // Sets f's permittedRoots, the bound its emptied parents are removed
  // below: the client path's roots and the temporary directory (none
  // without a client path).
  void BoundEmptiedParentRemoval(FileSys* f);
  void ForgetDoors();
  struct Door {
    std::unique_ptr<PathGuard> guard;
    std::vector<StrBuf> madeFrom;
  };
  // The guard of a door, made again when the settings it was made from
  // change: the configuration files' places protected too forWrite, and
  // the permitted roots bounding what it admits when bounded.
  PathGuard& GuardOf(Door* door, bool forWrite, bool bounded);
  // Judges where the text walked leads from the directory dirFd, for a
  // link shown as link with the target text shown as target.
  int JudgeLinkLead(int dirFd, const StrPtr& walked, const StrPtr& link,
                    const StrPtr& target, Error* e);
  // Judges where the lead followed leads, for a link shown as link with
  // the target text shown as target.
  int JudgeLead(const LinkLead& lead, const StrPtr& link, const StrPtr& target,
                Error* e);
  // Judges a link a directory moved carries, standing in the directory
  // standsIn, by its way once the move is made; shown where the move puts
  // it. A way that climbs out of the directory moved starts where the
  // move's remembered climbs lead, and ends where one already admitted
  // in this move (held in cleared, a few at a time) ended is admitted.
  int JudgeCarriedLink(const CarriedLink& link, int standsIn,
                       DirectoryMove* move, std::vector<LinkLead>* cleared,
                       const StrPtr& shown, Error* e);
  // The guard a received link's target is judged by: the write door's
  // protected places (the configuration files' places too), bounded by no
  // permitted root, as a write through the link lands where it leads.
  PathGuard& LinkGuard();
  // The guard of a Read of a file the user's setting names by its path:
  // the read door's protected places, bounded by no permitted root.
  PathGuard& NamedFileGuard();
  // The reader MakeIgnoreFileReader makes, and what it does.
  class DoorIgnoreFileReader;
  bool ReadIgnoreFile(const StrPtr& path, bool named, StrBuf* text);
  // The ignore file at path, which the read door refused though something
  // stands there, admitted as one the user names by its path: by a way of
  // the user's own, or one that enters the roots and ends at a file the
  // read door admits from there; null, the user told why, when it is not.
  std::unique_ptr<FileSys> IgnoreFileOutsideRoots(const StrPtr& path,
                                                  bool named);
  // The ignore file at name in dir, a directory the walk holds, path
  // being its whole path: read as a walk's entry is judged, the user told
  // why when the walk's door refuses it.
  bool ReadIgnoreFileIn(ClientWalk* walk, std::shared_ptr<HeldDirectory> dir,
                        const char* name, const StrPtr& path, StrBuf* text);
  // Whether the ignore setting names the file at path by its path.
  bool IgnoreSettingNames(const StrPtr& path);
  // Reads the admitted ignore file whole: false, the user told why where
  // something stands there, when it is not read.
  bool ReadAdmittedIgnoreFile(FileSys* f, StrBuf* text);
  // Tells the command's user why the ignore file at path was not read,
  // unless this command told it already.
  void TellIgnoreFileSkipped(const StrPtr& path, const MessageId& why,
                             bool withClientPath = false);
  void ReportProgrammingError(ClientUser* u, const char* what);
  void RunDiscover(Error* e);
  void ReportConnectionFailure(ClientUser* u);
  void RunTrustCommand(ClientUser* u);
  // The steps of TrustCommand.  CheckTrustOptions parses and checks the
  // options; ResolveTrustAddresses gets the server's key and the addresses
  // it is recorded under; each is false when the command ends there (a
  // failure in e, or the help or a notice shown).  RunTrustAction lists,
  // adds or removes the trust-file entries as the options ask.
  struct TrustAddresses;
  bool CheckTrustOptions(CommandOptions& opts, Error* e);
  bool ResolveTrustAddresses(StrBuf& fingerprint, TrustAddresses& at, Error* e);
  void RunTrustAction(const CommandOptions& opts, const StrPtr& fingerprint,
                      const TrustAddresses& at, Error* e);

  HandleRegistry handles;
  // For reading, for writing, for the targets of links, for the files the
  // user's settings name.
  Door doors[4];
  std::function<void()> moveWindowHook;  // tests' own; empty otherwise
  std::unique_ptr<ConverterCache> converterCache;
  ClientTranslation translation;
  // Kept for reuse once made: a command may pass on many records.
  std::unique_ptr<StrBufTreeIdx> taggedVars;
  std::unique_ptr<IgnoreRules> ignoreRules;
  // The ignore files this command told its user it did not read.
  std::set<std::string> ignoreFilesTold;
  bool taggedVarsInUse = false;
  int charsetUndetermined = 1;
  int contentCharset = 0;
  int outputCharset = 0;
  int fileNameCharset = 0;  // this client's; DefaultFileCharSet is shared
  ServerValues server;
  int32_t sendFileCount = 0;
  int32_t recvFileCount = 0;
  int64_t sendFileBytes = 0;
  int64_t recvFileBytes = 0;
  ClientUser* ring[RingSize] = {};
  std::unique_ptr<ClientUser> silentUser;
  int head = 0;
  int tail = 0;
  int dispatchedOnce = 0;
  int trustChecked = 0;
  int errors = 0;
  int fatalErrors = 0;
  Error translationError;
  std::unique_ptr<StrArray> args;
  std::unique_ptr<Environment> ownedSettings;
  Environment* settings;
  ClientSettings cached;
  StrPtr libraryBuild;
  int apiLevel = DefaultApiLevel;
  int apiLevelSet = 0;
  std::unique_ptr<StrBufDict> extraVars;
  int options = 0;
  int unicode = 0;
  int firstCallDone = 0;
  int syncTime = 0;
  int cwdDefault = 1;
  StrPtr protocolValue;
  char protocolDigits[24] = {};
  bool finalized = false;
  bool inited = false;
  bool extensionsOn = false;
  bool extensionMark = false;
};

}  // namespace q9

#endif  // CLIENT_CLIENT_H
