// The ClientUser handlers of the browse driver.
//
// Each command of a run has a handler that collects the tagged output the
// walk needs, prints nothing, and catches the errors and warnings the
// server reports instead of printing them; the driver then turns a caught
// failure into the end of the run.
//
//   ClientUserCatchError        keeps the last Error reported in `caught`
//   ClientUserQuiet             ... and prints no info messages
//   ClientUserClient            keeps the client spec; answers "client -i"
//   ClientUserDepots            names of the local depots
//   ClientUserDirs              "dir" of each record
//   ClientUserFstat             "depotFile" and "dir" of each record;
//                               drops "no such file(s)" and "protected
//                               namespace" messages
//   ClientUserFilelog           drops the same two messages
#ifndef TOOL_BROWSEUSERS_H
#define TOOL_BROWSEUSERS_H

#include "client/clientuser.h"
#include "support/error.h"
#include "support/strdict.h"
#include "tool/namelist.h"

using namespace q9;

class ClientUserCatchError : public ClientUser {
 public:
  ClientUserCatchError() : ClientUser(0, ClientUser::DefaultApiLevel) {}

  // Copies e into `caught` (the last one wins), owning its texts.
  void HandleError(Error* e) override;

  Error caught;
};

class ClientUserQuiet : public ClientUserCatchError {
 public:
  void OutputInfo(char, const char*) override {}
};

class ClientUserClient : public ClientUserQuiet {
 public:
  // The record replaces the kept spec.
  void OutputTagged(StrDict* record) override;
  // The kept spec, with Root set to <temporary directory>/<client name>,
  // as form text.
  void InputData(StrBuf* buf, Error* e) override;

  StrBufDict spec;
};

class ClientUserDepots : public ClientUserQuiet {
 public:
  void SetNames(NameList* list) { names = list; }
  // Appends "name" when "type" is exactly "local".
  void OutputTagged(StrDict* record) override;

 private:
  NameList* names = nullptr;  // not owned
};

class ClientUserDirs : public ClientUserQuiet {
 public:
  void SetNames(NameList* list) { names = list; }
  void OutputTagged(StrDict* record) override;

 private:
  NameList* names = nullptr;  // not owned
};

class ClientUserFstat : public ClientUserQuiet {
 public:
  void SetFiles(NameList* list) { files = list; }
  // With no directory list, "dir" values are ignored.
  void SetDirs(NameList* list) { dirs = list; }
  void OutputTagged(StrDict* record) override;
  void HandleError(Error* e) override;

 private:
  NameList* files = nullptr;  // not owned
  NameList* dirs = nullptr;   // not owned
};

class ClientUserFilelog : public ClientUserQuiet {
 public:
  void HandleError(Error* e) override;
};

// True for the server messages a walk expects and ignores: a path with
// no files, or one the user may not see.
bool IsIgnoredWalkMessage(const Error& e);

#endif  // TOOL_BROWSEUSERS_H
