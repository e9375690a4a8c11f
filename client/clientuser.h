// The caller's side of a command: where results go and input comes from.
//
// Client services hand a command's tagged records, text, errors, prompts,
// files, diffs and merges to the virtual operations of the command's
// ClientUser.  The base class is a complete console client: output on
// standard output, errors on standard error, prompts on the terminal, and
// the user's editor, diff, merge and pager programs.  Callers derive from
// it and override what they need.
//
// The library itself calls the Emit* entry points; each forwards to the
// matching Output* operation, so an override of OutputInfo (say) sees
// every informational line.
//
//   class Collect : public ClientUser {
//     void OutputTagged(StrDict* record) override { ... }
//   };
//
// Thread safety: the library calls a ClientUser from one thread at a time
// (parallel transfers forward their workers' calls one by one); only what
// each worker's Client sets when it starts a command (the attached client
// and settings, the output character set) is kept under the user's own
// lock.
#ifndef CLIENT_CLIENTUSER_H
#define CLIENT_CLIENTUSER_H

#include <pthread.h>

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "client/clienttransfer.h"
#include "client/loginssohandler.h"
#include "client/mergeoutcome.h"
#include "files/filesys.h"
#include "support/strbuf.h"

namespace q9 {

class ActionResolvePrompt;
class CharSetCvt;
class Client;
class ClientMerge;
class ClientProgress;
class Environment;
class Error;
class StrDict;

class ClientUser {
 public:
  // The api level an apiLevel of -1 stands for.
  static constexpr int DefaultApiLevel = 96;
  // The longest line a prompt reads.
  static constexpr int MaxPromptLength = 2048;

  explicit ClientUser(int interactive = 0, int apiLevel = -1);
  virtual ~ClientUser();

  ClientUser(const ClientUser&) = delete;
  ClientUser& operator=(const ClientUser&) = delete;

  // Reads all of standard input into buf (in line mode: lines up to one
  // holding a lone ".").
  virtual void InputData(StrBuf* buf, Error* e);
  // The process-wide line mode of InputData; off unless set.
  static void SetInputLineMode(int on) { inputLineMode = on; }

  virtual void HandleError(Error* e);
  // Info to EmitInfo, anything worse to HandleError; settles the file
  // last given to the editor.
  virtual void Message(Error* e);
  virtual void OutputError(const char* text);
  // Level '1' prefixes "... ", level '2' "... ... ".
  virtual void OutputInfo(char level, const char* text);
  virtual void OutputBinary(const char* data, int length);
  virtual void OutputText(const char* data, int length);
  // "name value" lines, then a blank line.
  virtual void OutputTagged(StrDict* record);
  // Non-zero: the partial record was consumed.
  virtual int OutputTaggedPartial(StrDict* record);

  // Prompts: the message (formatted when an Error), then one line of at
  // most MaxPromptLength bytes from the terminal, without its newline.
  // noOutput: the message is not written.
  virtual void Prompt(Error* message, StrBuf* reply, int noEcho, Error* e);
  virtual void Prompt(Error* message, StrBuf* reply, int noEcho, int noOutput,
                      Error* e);
  virtual void Prompt(const StrPtr& message, StrBuf* reply, int noEcho,
                      Error* e);
  virtual void Prompt(const StrPtr& message, StrBuf* reply, int noEcho,
                      int noOutput, Error* e);
  virtual void ErrorPause(const char* text, Error* e);

  // Reports "Navigate to URL: ..." and opens http and https URLs in the
  // browser unless Q9USEBROWSER is "false" or "no".
  virtual void OpenUrl(const StrPtr& url);
  // The editor on the file (LaunchEditor). A file it had stays for the
  // next message to settle (Message) and loses its delete-on-close mark; a
  // file it refused is left as it was.
  virtual void EditFile(FileSys* file, Error* e);
  // When the file is the one last given to the editor, it is not one a
  // message settles (a merge's file): no later message removes it or
  // reports it kept.
  void ForgetEditedFile(const FileSys& file);
  virtual void DiffFiles(FileSys* a, FileSys* b, int doPage, const char* flags,
                         Error* e);
  // out: where a built-in diff writes (null: standard output).
  virtual void DiffFiles(FileSys* a, FileSys* b, FileSys* out, int doPage,
                         const char* flags, Error* e);
  virtual void MergeFiles(FileSys* base, FileSys* theirs, FileSys* yours,
                          FileSys* result, Error* e);
  virtual MergeOutcome ResolveMerge(ClientMerge* merge, Error* e);
  virtual MergeOutcome ResolveAction(ActionResolvePrompt* prompt, int preview,
                                     Error* e);
  // lines ends with a null.
  virtual void ShowHelp(const char* const* lines);

  // A file object of the kind from NewFile, naming nothing yet; null when
  // NewFile makes none. The one way the library reaches NewFile: a call of it
  // is a call to its symbol, so that .ci/check-door sees every file object a
  // service or merge makes.
  std::unique_ptr<FileSys> MakeUnnamedFile(FileKind kind);
  // MakeProgress for sizes above 1023 bytes, else null.
  virtual ClientProgress* MakeProgressForSize(int type, int64_t size);
  // A new indicator of the type given (1 a file sent, 2 a file received,
  // else the server's "client-Progress" type); null shows nothing. The
  // library owns what is returned and deletes it, mostly after Finish but
  // not always: one the server never said was done (or a received file's,
  // when its file was never closed) is deleted unfinished when its handle
  // name is bound again, at Client::Final, or at an Init after a
  // connection Final never ended. Its destructor must then leave the
  // display sound by itself.
  virtual ClientProgress* MakeProgress(int type);
  virtual int WantsProgress();
  virtual int AllowsParallelProgress();
  virtual void CommandFinished();
  // Under the user's lock, as the attached client: parallel-transfer
  // workers set it from their own threads.
  virtual void UseOutputCharset(int charset);
  virtual void DisableInterruptCleanup();
  virtual void MakeQuiet();
  virtual int IsInteractiveTerminal();
  virtual int AuxWord();
  // Owned from now on.
  virtual void SetParallelTransfer(ClientTransfer* engine);
  virtual ClientTransfer* ParallelTransfer();
  virtual void InstallSsoHandler(LoginSsoHandler* handler);
  virtual LoginSsoHandler* SsoHandler();

  // The library's entry points; each returns 0.
  virtual int EmitErrorText(const char* text);
  virtual int EmitInfo(char level, const char* text);
  virtual int EmitBinary(const char* data, int length);
  virtual int EmitText(const char* data, int length);
  virtual int EmitHelp(const char* const* lines);

  // Set by the Client that runs this user's command; safe from several
  // threads.
  void AttachClient(Client* value);
  void AttachSettings(Environment* value);
  // The attached settings, else the process-wide ones.
  Environment* Settings();

  // Runs the program setting (shell text, split at blanks) with each
  // argument as one quoted word, piped into pager when given.  SIGINT is
  // ignored meanwhile.  A non-zero exit status is not a failure.
  static void RunExternal(const StrPtr& program,
                          std::initializer_list<const char*> args,
                          const char* pager, Error* e);
  // Q9EDITOR, else EDITOR, else "vi" on the file; text kinds only.
  static void LaunchEditor(FileSys* file, Environment* settings, Error* e);

 protected:
  // Every file object the library uses comes from here (through
  // MakeUnnamedFile); the caller owns it. An embedding program overrides
  // it to give its own file class; calling it is left to the library.
  virtual FileSys* NewFile(FileKind kind);

  int IsQuiet() const { return quiet; }
  int OutputCharset() const;
  int ApiLevel() const { return apiLevel; }
  const StrBuf& EditedFile() const { return editedFile; }

 private:
  // pthread rather than std::mutex: a failed lock must not throw.
  class Lock;

  const char* SettingValue(const char* name);
  void SettleEditedFile(Error* e);
  void RemoveEditedFile();
  void ReadTerminalLine(StrBuf* reply, Error* e);
  void InputLines(StrBuf* buf);

  static int inputLineMode;
  void DiffBuiltin(FileSys* a, FileSys* b, FileSys* out, const char* pager,
                   const char* flags, Error* e);
  void ShowConverted(FileSys* output, CharSetCvt* converter, FileKind kind,
                     const char* pager, Error* e);

  Client* client = nullptr;
  Environment* settings = nullptr;
  int quiet = 0;
  int interactive;
  std::unique_ptr<pthread_mutex_t> mutex;
  int outputCharset = 0;
  StrBuf editedFile;  // spec file given to the editor and not yet settled
  int auxWord = 0;
  int apiLevel;
  std::unique_ptr<ClientTransfer> transfer;
  std::unique_ptr<LoginSsoHandler> ssoHandler;
};

// A user that shows nothing; errors are kept in `keep` when given.
class ClientUserNULL : public ClientUser {
 public:
  explicit ClientUserNULL(Error* kept = nullptr) : keep(kept) {}

  void HandleError(Error* e) override;
  void OutputError(const char*) override {}
  void OutputInfo(char, const char*) override {}
  void OutputText(const char*, int) override {}

 private:
  Error* keep;  // not owned
};

// A console user that shows progress with a ClientProgressText.
class ClientUserProgress : public ClientUser {
 public:
  using ClientUser::ClientUser;

  int WantsProgress() override { return 1; }
  // Null while another ClientProgressText is active.
  ClientProgress* MakeProgress(int type) override;
};

}  // namespace q9

#endif  // CLIENT_CLIENTUSER_H
