// Named settings with the place each value came from.
//
// An Environment answers the value of a setting such as Q9PORT and tells
// where it was found: set by the program, a configuration file (the file
// named by Q9CONFIG in the working directory or a parent), the process
// environment, or the per-user enviro file (Q9ENVIRO, else ~/.q9enviro).
// The enviro file is read on the first lookup and can be rewritten one
// setting at a time; every name=value line of the enviro and configuration
// files is also offered to the tunables.
//
//   Environment env;
//   env.ReadConfigFiles(cwd);
//   const char* port = env.Get("Q9PORT");   // null when not set
//   env.Set("Q9CLIENT", "ws1", &e);          // rewrites the enviro file
#ifndef FILES_ENVIRONMENT_H
#define FILES_ENVIRONMENT_H

#include <memory>
#include <vector>

#include "support/settinglookup.h"
#include "support/strbuf.h"

namespace q9 {

class Error;
class FileSys;
class StrArray;
class EnvVarTable;

// Where a value came from; a lower code is never replaced by a higher one
// when files are read.
enum EnvVarSource : int {
  EnvFromProgram = 0,   // Environment::SetInProcess
  EnvFromConfig = 1,    // a configuration file
  EnvFromSetS = 2,      // "set -S"
  EnvFromProcess = 3,   // the process environment
  EnvFromEnviro = 4,    // the enviro file
  EnvFromSet = 5,       // "set"
  EnvFromSetLower = 6,  // "set -s"
  EnvFromNowhere = 7,   // looked up and found nowhere
  EnvNotLookedUp = 8,
};

struct EnvVar {
  StrBuf name;
  StrBuf value;
  EnvVarSource source = EnvNotLookedUp;
  StrBuf originFile;  // the file a file-sourced value came from
  int lookedUp = 0;   // 1 once a lookup was answered from this entry
};

class Environment final : public SettingLookup {
 public:
  Environment();
  ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  // Lookups. The entry is never null; the Environment owns it.
  EnvVar* Lookup(const char* name);
  // The value, or null when it is empty.
  const char* Get(const char* name) override;
  EnvVarSource GetSource(const char* name);
  bool IsFromSetCommand(const char* name);
  // Moves on whenever a value may have changed (set, read from a file,
  // forgotten): a copy of a lookup's answer stays good while it stays.
  unsigned Revision() const { return revision; }

  // A value that only this process sees (source 0).
  void SetInProcess(const char* name, const char* value);

  // Writes the setting to the enviro file; an empty value removes it.
  // Q9PASSWD is never written.
  void Set(const char* name, const char* value, Error* e);
  // The writer behind Set; 0 on success.
  int WriteEnviroFile(const char* name, const char* value, Error* e);

  // The known setting names (Q9PORT, ...), compared under the library's
  // case mode, plus every "Q9_..._CHARSET".
  static bool KnownVariable(const char* name);
  static bool KnownIndex(int i);
  void GetNameAt(int i, StrBuf& out);
  void GetValueAt(int i, StrBuf& out);

  // "name=value" and the source's text (the latter unless valueOnly);
  // empty for values set by the program or found nowhere.
  void FormatVar(const char* name, StrBuf& out, int valueOnly);
  void FormatVarAt(int i, StrBuf& out);
  void PrintVar(const char* name, int valueOnly);
  void PrintAll(int valueOnly);

  void GetLocale(StrBuf& out);
  // HOME without one trailing separator; false when that is empty.
  bool HomeDirectory(StrBuf& out);

  // The enviro file: enviroFile when set, else Q9ENVIRO, else
  // HOME/.q9enviro; null when none can be formed. EnviroPath is also null
  // while the enviro file is disabled.
  const StrPtr* DefaultEnviroPath();
  const StrPtr* EnviroPath();
  static int EnviroFileDisabled();
  static int DisableEnviroFile(int disabled);
  // Switches to another enviro file (null: back to the default) and
  // rereads it when values are loaded.
  void UseEnviroPath(const char* path);

  // Forgets every value; the next lookup reloads the enviro file.
  void ClearVars();
  void EnsureLoaded();
  void LoadEnviroFile(int checkNames);
  // Reads the name=value lines of an open settings file.
  void ReadSettingsFile(FileSys* file, Error* e, int checkNames,
                        EnvVarSource source);

  // Reads every file named by Q9CONFIG from cwd up to the root.
  void ReadConfigFilesFrom(const StrPtr& cwd, int checkNames);
  // The paths ReadConfigFilesFrom looks for the configuration files named
  // name at, nearest first: name joined to cwd and to each of its parents,
  // or name alone when it is absolute. None for an empty name.
  static std::vector<StrBuf> ConfigFileCandidates(const StrPtr& cwd,
                                                  const StrPtr& name);
  void ReadConfigFiles(const StrPtr& cwd) { ReadConfigFilesFrom(cwd, 0); }
  // The farthest configuration file read, or "noconfig".
  const StrPtr& ConfigFileName();
  // The configuration files found, nearest first; never null.
  const StrArray* ConfigFileList();

  // Copies the values and the configuration-file list.
  void CopyFrom(const Environment& other);

  static void WriteVarLine(FileSys* file, const StrPtr& name,
                           const StrPtr& value, Error* e);
  // Source 3 only: the process environment's value into the entry.
  bool ReadProcessVar(EnvVarSource source, const char* name, EnvVar* var);

  // Hooks of other platforms; they do nothing here.
  void UseCharSet(int /*charSet*/) {}
  int OnPwdMissing() { return 0; }
  void HookNoOp() {}

 private:
  EnvVar* FindOrAdd(const char* name);
  void ExpandHome(EnvVar* var);
  void TakeSettingLine(const StrPtr& line, int checkNames, EnvVarSource source,
                       const StrPtr& origin);
  void CopyLinesReplacing(FileSys* in, FileSys* out, const StrPtr& name,
                          const StrPtr& value, bool* changed, Error* e);
  int CreateEnviroFile(const StrPtr& path, const StrPtr& name,
                       const StrPtr& value, Error* e);

  std::unique_ptr<EnvVarTable> vars;
  unsigned revision = 0;
  StrBuf configFile;
  std::unique_ptr<StrArray> configFiles;
  StrBuf enviroFile;
};

// Reads one whole line of a text file, however long (a line the buffer
// cut is joined up again). 1 with the line, 0 at the end or on failure.
int ReadWholeLine(FileSys* file, StrBuf* line, Error* e);

// The process-wide Environment, built before main.
extern Environment GlobalEnvironment;

}  // namespace q9

#endif  // FILES_ENVIRONMENT_H
