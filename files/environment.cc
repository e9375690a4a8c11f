/*
 * Keeps named settings, each with its value and the source it came from, in a table that is built
 * lazily: the first lookup creates it and reads the enviro file, and a name not yet seen is filled
 * from the process environment or marked as found nowhere. Settings files are read as name=value
 * lines, and a file's value replaces an entry only when the entry's source code is not lower, so a
 * program-set or configuration value outlives a later enviro read. Configuration files are
 * searched from the working directory upward. Writing one setting copies the enviro file to a
 * temporary file beside it, replacing or appending that line, and renames it back. revision moves
 * on with each change.
 */
#include "files/environment.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "files/filesys.h"
#include "files/pathsys.h"
#include "support/configurables.h"
#include "support/error.h"
#include "support/msgsupp.h"
#include "support/strarray.h"
#include "support/strtools.h"

namespace q9 {

// The entries of an Environment, searched linearly by name under the
// library's case mode.
class EnvVarTable {
 public:
  int Count() const { return static_cast<int>(entries.size()); }
  EnvVar* At(int i) const { return entries[i].get(); }

  EnvVar* Find(const char* name) const {
    for (const auto& var : entries)
      if (!StrPtr::CaseModeCompare(var->name.Text(), name)) return var.get();
    return nullptr;
  }
  // No duplicate check; callers find first (FindOrAdd), and CopyFrom adds each source entry once.
  EnvVar* Add(const char* name) {
    entries.push_back(std::make_unique<EnvVar>());
    entries.back()->name.Set(name);
    return entries.back().get();
  }
  // Deletes every entry whose source is `weakest` or weaker.
  void DropFrom(EnvVarSource weakest) {
    // DropFrom(EnvFromEnviro) removes entries with codes 4 to 8 (enviro, set, set -s, found
    // nowhere, not looked up) and keeps program, configuration, set -S and process values. A
    // removed name is looked up afresh next time.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [weakest](const std::unique_ptr<EnvVar>& var) {
                                   return var->source >= weakest;
                                 }),
                  entries.end());
  }

 private:
  std::vector<std::unique_ptr<EnvVar>> entries;
};

namespace {

// The order here is the index that GetNameAt, GetValueAt and FormatVarAt use, and the order in
// which PrintAll prints.
const char* const kKnownNames[] = {
    "Q9ALIASES",       "Q9ALTSYNC",     "Q9AUDIT",          "Q9AUTH",
    "Q9BROKEROPTIONS", "Q9CHANGE",      "Q9CHARSET",        "Q9CLIENT",
    "Q9CLIENTPATH",    "Q9COLORS",      "Q9COMMANDCHARSET", "Q9CONFIG",
    "Q9DEBUG",         "Q9DESCRIPTION", "Q9DIAGLOG",        "Q9DIFF",
    "Q9DIFFUNICODE",   "Q9EDITOR",      "Q9EXTENSIONS",     "Q9ENVIRO",
    "Q9FTPCHANGE",     "Q9FTPDEBUG",    "Q9FTPLOG",         "Q9FTPOPTIONS",
    "Q9FTPPORT",       "Q9FTPPREFIX",   "Q9FTPSYSLOG",      "Q9FTPTEMPLATE",
    "Q9HOST",          "Q9IGNORE",      "Q9INITROOT",       "Q9JOURNAL",
    "Q9LANGUAGE",      "Q9LOG",         "Q9LOGINSSO",       "Q9MERGE",
    "Q9MERGEUNICODE",  "Q9NAME",        "Q9PAGER",          "Q9PASSWD",
    "Q9PCACHE",        "Q9PFSIZE",      "Q9POPTIONS",       "Q9PORT",
    "Q9ROOT",          "Q9SSLDIR",      "Q9TARGET",         "Q9TICKETS",
    "Q9TRUST",         "Q9USER",        "Q9WEBPORT",        "Q9WEBSERVICEFLAGS",
    "Q9WEBVIEWER",     "Q9ZEROSYNC",
};
const int kKnownCount = sizeof(kKnownNames) / sizeof(kKnownNames[0]);
static_assert(kKnownCount == 54, "the known-name table has 54 names");

// Appended to HomeDirectory's result, which has no trailing separator, hence the leading slash.
const char kEnviroBaseName[] = "/.q9enviro";
const StrPtr kHomeMarker("$home", 5);
// Replaced only in values read from a configuration file, by that file's directory.
const StrPtr kConfigDirMarker("$configdir", 10);

// Stops all reading and writing of enviro files in the process.
int enviroFileDisabled = 0;

// The text shown after "name=value" for each source.
const char* SourceSuffix(EnvVarSource source) {
  // Configuration values are labelled by the caller with their file. Process values take the
  // default and get no suffix.
  switch (source) {
    case EnvFromSetS:
      return " (set -S)";
    case EnvFromEnviro:
      return " (enviro)";
    case EnvFromSet:
      return " (set)";
    case EnvFromSetLower:
      return " (set -s)";
    default:
      return "";
  }
}

// Only a '#' in the first column marks a comment; the line has had trailing spaces trimmed but not
// leading ones.
bool IsComment(const StrPtr& line) {
  return line.Length() > 0 && line[0] == '#';
}

// The name of a settings line: the text before the first "=", or -1 when
// the line has none.
int NameLength(const StrPtr& line) {
  // memchr stays within Length. A line "=x" gives 0, an empty name.
  const char* eq =
      static_cast<const char*>(std::memchr(line.Text(), '=', line.Length()));
  return eq ? static_cast<int>(eq - line.Text()) : -1;
}

// Replaces every marker in value by the replacement.
void ReplaceMarker(StrBuf& value, const StrPtr& marker,
                   const StrPtr& replacement) {
  // A cheap check first, so a value without the marker is not rebuilt.
  if (!strstr(value.Text(), marker.Text())) return;
  StrBuf out;
  StrTools::ReplaceAll(out, value, marker, replacement);
  value.Set(out);
}

bool HasLineBreak(const StrPtr& text) {
  return std::memchr(text.Text(), '\n', text.Length()) != nullptr;
}

std::unique_ptr<FileSys> MakeSettingsFile(const StrPtr& path) {
  std::unique_ptr<FileSys> f(FileSys::Make(KindText | KindNewlineCrLf));
  f->SetPath(path);
  return f;
}

}  // namespace

Environment GlobalEnvironment;

// A result of 1 ends the line. A result of 0, or an empty piece, ends the input, and any text
// already gathered is still returned as a line. Any other result appends the next piece to the
// same line.
int ReadWholeLine(FileSys* file, StrBuf* line, Error* e) {
  line->Clear();
  StrBuf piece;
  for (;;) {
    int result = file->ReadOneLine(&piece, e);
    if (e->Failed()) return 0;
    line->Append(piece);
    if (result == 1) return 1;
    if (result == 0 || piece.IsEmpty()) return line->IsEmpty() ? 0 : 1;
  }
}

// configFiles is made here and never reset, so ConfigFileList is never null.
Environment::Environment() : configFiles(new StrArray) {}

Environment::~Environment() = default;

// ---- Lookups ----

EnvVar* Environment::FindOrAdd(const char* name) {
  // A new entry starts as EnvNotLookedUp, which tells Lookup to fill it.
  EnvVar* var = vars->Find(name);
  return var ? var : vars->Add(name);
}

EnvVar* Environment::Lookup(const char* name) {
  EnsureLoaded();
  EnvVar* var = FindOrAdd(name);
  // Only an entry never looked up consults the process environment. A name found nowhere (7) is
  // not retried, so a variable set in the process later is not seen until the values are cleared.
  // During a file read, an entry already filled from the process (3) keeps that value over an
  // enviro line (4).
  if (var->source == EnvNotLookedUp &&
      !ReadProcessVar(EnvFromProcess, name, var)) {
    var->value.Clear();
    var->source = EnvFromNowhere;
  }
  var->lookedUp = 1;
  // The replacement is stored in the entry's value, so the marker is expanded only once.
  ExpandHome(var);
  return var;
}

void Environment::ExpandHome(EnvVar* var) {
  // The marker is looked for first: it is rarely there, and the names
  // compare with the process case mode.
  if (!strstr(var->value.Text(), kHomeMarker.Text())) return;
  // HOME and USERPROFILE are not expanded: HomeDirectory itself looks up HOME, which would come
  // back here.
  if (!StrPtr::CaseModeCompare(var->name.Text(), "HOME") ||
      !StrPtr::CaseModeCompare(var->name.Text(), "USERPROFILE"))
    return;
  StrBuf home;
  HomeDirectory(home);
  ReplaceMarker(var->value, kHomeMarker, home);
}

const char* Environment::Get(const char* name) {
  EnvVar* var = Lookup(name);
  // An empty value counts as unset.
  return var->value.IsEmpty() ? nullptr : var->value.Text();
}

EnvVarSource Environment::GetSource(const char* name) {
  return Lookup(name)->source;
}

bool Environment::IsFromSetCommand(const char* name) {
  EnvVarSource source = GetSource(name);
  return source == EnvFromSetS || source == EnvFromSet ||
         source == EnvFromSetLower;
}

void Environment::SetInProcess(const char* name, const char* value) {
  EnsureLoaded();
  ++revision;
  EnvVar* var = FindOrAdd(name);
  // A null value is stored as empty, which Get then reports as null.
  var->value.Set(value ? value : "");
  var->source = EnvFromProgram;
  // Source 0 with no origin file: no later file read can replace it, because every file source has
  // a higher code.
  var->originFile.Clear();
}

bool Environment::ReadProcessVar(EnvVarSource source, const char* name,
                                 EnvVar* var) {
  if (source != EnvFromProcess) return false;
  const char* value = getenv(name);
  if (!value) return false;
  ++revision;
  var->value.Set(value);
  var->source = EnvFromProcess;
  var->originFile.Clear();
  return true;
}

// ---- Known names ----

bool Environment::KnownIndex(int i) { return i >= 0 && i < kKnownCount; }

// Beyond the table, names such as "Q9_CLIENT_CHARSET" are known through the prefix and suffix
// test.
bool Environment::KnownVariable(const char* name) {
  for (const char* known : kKnownNames)
    if (!StrPtr::CaseModeCompare(known, name)) return true;
  StrPtr text(name);
  return text.HasPrefix("Q9_", 3) && text.HasSuffix("_CHARSET", 8);
}

void Environment::GetNameAt(int i, StrBuf& out) {
  // An index outside the table gives an empty name.
  out.Set(KnownIndex(i) ? kKnownNames[i] : "");
}

void Environment::GetValueAt(int i, StrBuf& out) {
  out.Clear();
  if (!KnownIndex(i)) return;
  const char* value = Get(kKnownNames[i]);
  if (value) out.Set(value);
}

// ---- Formatting ----

void Environment::FormatVar(const char* name, StrBuf& out, int valueOnly) {
  out.Clear();
  EnvVar* var = Lookup(name);
  // These sources give empty output, which PrintVar and PrintAll then skip.
  if (var->source == EnvFromProgram || var->source == EnvFromNowhere ||
      var->source == EnvNotLookedUp)
    return;
  out << var->name << "=" << var->value;
  if (valueOnly) return;
  if (var->source == EnvFromConfig)
    out << " (config '" << var->originFile << "')";
  else
    out << SourceSuffix(var->source);
  // The list of configuration files is added only for Q9CONFIG itself (a non-zero compare means
  // another name).
  if (StrPtr::CaseModeCompare(name, "Q9CONFIG")) return;
  if (configFiles->Count() == 0) {
    // ConfigFileName also stores "noconfig" in configFile when none was read.
    out << " (config '" << ConfigFileName() << "')";
    return;
  }
  out << " (config '";
  for (int i = 0; i < configFiles->Count(); ++i) {
    if (i) out << "', '";
    out << *configFiles->Get(i);
  }
  out << "' )";
}

void Environment::FormatVarAt(int i, StrBuf& out) {
  out.Clear();
  if (KnownIndex(i)) FormatVar(kKnownNames[i], out, 0);
}

void Environment::PrintVar(const char* name, int valueOnly) {
  StrBuf line;
  FormatVar(name, line, valueOnly);
  if (!line.IsEmpty()) puts(line.Text());
}

void Environment::PrintAll(int valueOnly) {
  for (const char* name : kKnownNames) PrintVar(name, valueOnly);
}

void Environment::GetLocale(StrBuf& out) {
  const char* locale = setlocale(LC_ALL, nullptr);
  if (locale) out.Set(locale);
}

bool Environment::HomeDirectory(StrBuf& out) {
  out.Set(Lookup("HOME")->value);
  if (out.Length() > 0) {
    // Only one separator is removed: "/home/u//" becomes "/home/u/".
    char last = out[out.Length() - 1];
    if (last == '/' || last == '\\') {
      out.SetLength(out.Length() - 1);
      out.Terminate();
    }
  }
  return !out.IsEmpty();
}

// ---- The enviro file ----

const StrPtr* Environment::DefaultEnviroPath() {
  // Once formed, the path is kept; later changes to Q9ENVIRO or HOME are seen only after
  // UseEnviroPath clears it.
  if (!enviroFile.IsEmpty()) return &enviroFile;
  // This lookup runs while the table is being loaded: EnsureLoaded has already made the table, so
  // Lookup does not start another load.
  const char* named = Get("Q9ENVIRO");
  if (named) {
    enviroFile.Set(named);
    return &enviroFile;
  }
  StrBuf home;
  if (!HomeDirectory(home)) return nullptr;
  enviroFile.Set(home);
  enviroFile.Append(kEnviroBaseName);
  return &enviroFile;
}

const StrPtr* Environment::EnviroPath() {
  // While disabled there is no path, so the enviro file is neither read nor written.
  return enviroFileDisabled ? nullptr : DefaultEnviroPath();
}

int Environment::EnviroFileDisabled() { return enviroFileDisabled; }

int Environment::DisableEnviroFile(int disabled) {
  enviroFileDisabled = disabled;
  return 1;
}

void Environment::UseEnviroPath(const char* path) {
  // A null path counts as different only when a path is currently set, since null means "back to
  // the default".
  bool differs = path ? StrPtr::CaseModeCompare(path, enviroFile.Text()) != 0
                      : !enviroFile.IsEmpty();
  if (!differs) return;
  // An empty path makes DefaultEnviroPath form it again from Q9ENVIRO or HOME.
  enviroFile.Set(path ? path : "");
  ++revision;
  // When nothing is loaded yet, the first lookup reads the new file.
  if (!vars) return;
  // The values of the old file, and every weaker one, are dropped before the new file is read;
  // dropped names are looked up again on their next use.
  vars->DropFrom(EnvFromEnviro);
  LoadEnviroFile(0);
}

void Environment::ClearVars() {
  vars.reset();
  ++revision;
}

void Environment::EnsureLoaded() {
  if (vars) return;
  // The table is made before the file is read: reading looks up Q9ENVIRO and HOME, and each Lookup
  // calls EnsureLoaded, which would otherwise start the load again.
  vars.reset(new EnvVarTable);
  LoadEnviroFile(0);
}

void Environment::LoadEnviroFile(int checkNames) {
  const StrPtr* path = EnviroPath();
  if (!path) return;
  std::unique_ptr<FileSys> f = MakeSettingsFile(*path);
  Error e;
  f->Open(AccessRead, &e);
  // A missing or unreadable enviro file leaves the table as it is and reports nothing.
  if (e.Failed()) return;
  ReadSettingsFile(f.get(), &e, checkNames, EnvFromEnviro);
  f->Close(&e);
}

void Environment::ReadSettingsFile(FileSys* file, Error* e, int checkNames,
                                   EnvVarSource source) {
  StrBuf origin = file->GetPath();
  StrBuf line;
  while (ReadWholeLine(file, &line, e)) {
    line.TrimTrailingSpaces();
    // Blank lines, lines without "=" and comment lines are skipped.
    if (NameLength(line) < 0 || IsComment(line)) continue;
    TakeSettingLine(line, checkNames, source, origin);
  }
}

void Environment::TakeSettingLine(const StrPtr& line, int checkNames,
                                  EnvVarSource source, const StrPtr& origin) {
  // Every kept line goes to DebugSwitches::ApplyLevels, whether or not its name is known.
  DebugSwitches::ApplyLevels(line.Text());
  int nameLength = NameLength(line);
  StrBuf name(StrPtr(line.Text(), nameLength));
  // An unknown name only produces a debug-printed warning; its value is stored all the same.
  if (checkNames && !KnownVariable(name.Text()) &&
      !Configurables::Kind(name.Text())) {
    Error warning;
    warning.Set(MsgSupp::UnrecognizedVariable) << name;
    StrBuf text;
    warning.Format(&text);
    DebugSwitches::Print("%s\n", text.Text());
  }
  EnvVar* var = Lookup(name.Text());
  // A lower code wins. A configuration line (1) replaces an enviro value (4), but an enviro line
  // never replaces a configuration value. Within one source, the first file to set a name wins,
  // because the stored value already has an origin.
  if (var->source < source ||
      (var->source == source && !var->originFile.IsEmpty()))
    return;
  ++revision;
  // The value is everything after the first "=": "A=b=c" stores "b=c".
  var->value.Set(line.Text() + nameLength + 1);
  // configFile names the file being read, since ReadConfigFilesFrom sets it before reading.
  if (source == EnvFromConfig && !configFile.IsEmpty()) {
    std::unique_ptr<PathSys> dir(PathSys::Make());
    dir->Set(configFile);
    dir->UpOneLevel(nullptr);
    ReplaceMarker(var->value, kConfigDirMarker, *dir);
  }
  var->source = source;
  var->originFile.Set(origin);
  // Cleared so that the next answer from this entry marks it looked up again.
  var->lookedUp = 0;
}

// ---- Configuration files ----

std::vector<StrBuf> Environment::ConfigFileCandidates(const StrPtr& cwd,
                                                      const StrPtr& name) {
  std::vector<StrBuf> candidates;
  if (name.IsEmpty()) return candidates;
  std::unique_ptr<PathSys> dir(PathSys::Make());
  std::unique_ptr<PathSys> candidate(PathSys::Make());
  dir->Set(cwd);
  // For a cwd of /a/b the candidates are name under /a/b, under /a, and so on for as long as
  // UpOneLevel succeeds.
  for (;;) {
    candidate->SetFromLocal(*dir, name);
    // An absolute name is the same file at every level: looked for once.
    if (!candidates.empty() && *candidate == candidates.back()) break;
    candidates.emplace_back(*candidate);
    if (!dir->UpOneLevel(nullptr)) break;
  }
  return candidates;
}

void Environment::ReadConfigFilesFrom(const StrPtr& cwd, int checkNames) {
  // The name is taken before anything is dropped. An empty Q9CONFIG leaves the earlier
  // configuration values in place.
  StrBuf fileName(Lookup("Q9CONFIG")->value);
  if (fileName.IsEmpty()) return;
  // Because configuration is code 1, every entry except the program-set ones (0) is dropped. The
  // enviro file is read again right after, and process values return on their next lookup.
  vars->DropFrom(EnvFromConfig);
  ++revision;
  LoadEnviroFile(0);
  configFile.Clear();
  configFiles->Clear();

  // Every candidate that opens is read, nearest first, so the nearest file's value for a name
  // wins.
  for (const StrBuf& candidate : ConfigFileCandidates(cwd, fileName)) {
    std::unique_ptr<FileSys> f = MakeSettingsFile(candidate);
    Error e;
    f->Open(AccessRead, &e);
    if (!e.Failed()) {
      // Each opened file overwrites configFile, so it ends up as the farthest one.
      configFile.Set(candidate);
      configFiles->Add()->Set(candidate);
      ReadSettingsFile(f.get(), &e, checkNames, EnvFromConfig);
      f->Close(&e);
    }
  }
}

const StrPtr& Environment::ConfigFileName() {
  if (configFile.IsEmpty()) configFile.Set("noconfig");
  return configFile;
}

const StrArray* Environment::ConfigFileList() { return configFiles.get(); }

void Environment::CopyFrom(const Environment& other) {
  // The entries are copied by value. enviroFile and configFile are not copied, and when other has
  // no table this one stays unloaded.
  vars.reset();
  ++revision;
  if (other.vars) {
    vars.reset(new EnvVarTable);
    for (int i = 0; i < other.vars->Count(); ++i) {
      const EnvVar* from = other.vars->At(i);
      EnvVar* to = vars->Add(from->name.Text());
      to->value.Set(from->value);
      to->source = from->source;
      to->originFile.Set(from->originFile);
      to->lookedUp = from->lookedUp;
    }
  }
  configFiles->Clear();
  configFiles->CopyFrom(other.configFiles.get());
}

// ---- Writing ----

void Environment::Set(const char* name, const char* value, Error* e) {
  // Q9PASSWD is matched by folding case, whatever the case mode, and is dropped without any error.
  if (!name || !StrPtr::FoldCompare(name, "Q9PASSWD")) return;
  // Any failure, including a write that changed nothing, is reported as MsgSupp::NoRegistry.
  if (WriteEnviroFile(name, value, e) != 0 || e->Failed())
    e->Set(MsgSupp::NoRegistry);
}

void Environment::WriteVarLine(FileSys* file, const StrPtr& name,
                               const StrPtr& value, Error* e) {
  StrBuf line;
  line << name << "=" << value << "\n";
  file->Write(line.Text(), line.Length(), e);
}

int Environment::WriteEnviroFile(const char* nameText, const char* valueText,
                                 Error* e) {
  const StrPtr* found = EnviroPath();
  // With no path (disabled, or no HOME) nothing is written and 1 is returned.
  if (!found || !nameText) return 1;
  StrBuf path(*found);
  StrBuf name(nameText);
  StrBuf value(valueText ? valueText : "");
  // A line break would start another setting line.
  if (HasLineBreak(name) || HasLineBreak(value) || NameLength(name) >= 0)
    return 1;

  std::unique_ptr<FileSys> in = MakeSettingsFile(path);
  Error readError;
  in->Open(AccessRead, &readError);
  int result;
  if (readError.Failed()) {
    // When the file cannot be opened for reading, a new one is written holding only this line.
    result = CreateEnviroFile(path, name, value, e);
  } else {
    std::unique_ptr<FileSys> out(FileSys::Make(KindText));
    // The temporary file is made beside path, so RenameTo only moves it within that directory.
    out->MakeTempBeside(path.Text());
    out->MarkDeleteOnClose();
    out->permsOnClose = PermReadWrite;
    bool changed = false;
    out->Open(AccessWrite, e);
    if (!e->Failed())
      CopyLinesReplacing(in.get(), out.get(), name, value, &changed, e);
    in->Close(&readError);
    if (!e->Failed()) out->Close(e);
    // The file is replaced only when a line changed. Removing a name the file does not hold leaves
    // the file alone and returns 1.
    if (changed && !e->Failed()) {
      std::unique_ptr<FileSys> target = MakeSettingsFile(path);
      out->RenameTo(target.get(), e);
    }
    result = changed && !e->Failed() ? 0 : 1;
  }
  if (result == 0 && vars) {
    EnvVar* var = Lookup(name.Text());
    // The cached entry is updated only when it is an enviro value or weaker (code 4 or more); a
    // process value (3) stays in the table.
    if (var->source >= EnvFromEnviro) {
      ++revision;
      var->value.Set(value);
      var->source = EnvFromEnviro;
      var->originFile.Set(path);
    }
  }
  // Even on success, e says that the process environment's value hides the file's whenever the
  // name is set there; a null value (a removal) skips this.
  if (valueText && getenv(name.Text())) e->Set(MsgSupp::HidesRegistry) << name;
  return result;
}

int Environment::CreateEnviroFile(const StrPtr& path, const StrPtr& name,
                                  const StrPtr& value, Error* e) {
  // With no file and an empty value there is nothing to remove, so 1 is returned.
  if (value.IsEmpty()) return 1;
  std::unique_ptr<FileSys> f(FileSys::Make(KindText));
  f->SetPath(path);
  f->permsOnClose = PermReadWrite;
  f->Open(AccessWrite, e);
  if (e->Failed()) return 1;
  WriteVarLine(f.get(), name, value, e);
  f->Close(e);
  return e->Failed() ? 1 : 0;
}

void Environment::CopyLinesReplacing(FileSys* in, FileSys* out,
                                     const StrPtr& name, const StrPtr& value,
                                     bool* changed, Error* e) {
  StrBuf line;
  Error readError;
  bool replaced = false;
  // Read failures go to readError so that they end the loop, and are merged into e afterwards. A
  // write failure in e also stops the copy.
  while (!e->Failed() && ReadWholeLine(in, &line, &readError)) {
    line.TrimTrailingSpaces();
    int nameLength = NameLength(line);
    // Only the first matching line is replaced; later lines with the same name are copied
    // unchanged, and comment lines never match.
    bool match =
        !replaced && nameLength >= 0 && !IsComment(line) &&
        !StrPtr::CaseModeCompare(StrBuf(StrPtr(line.Text(), nameLength)).Text(),
                                 name.Text());
    if (!match) {
      // Copied lines lose their trailing spaces and end with "\n".
      line.Append("\n");
      out->Write(line.Text(), line.Length(), e);
      continue;
    }
    replaced = true;
    *changed = true;
    // An empty value writes nothing here, which removes the line.
    if (!value.IsEmpty()) WriteVarLine(out, name, value, e);
  }
  if (readError.Failed()) e->Merge(readError);
  // No line matched, so the setting is appended at the end.
  if (!replaced && !value.IsEmpty() && !e->Failed()) {
    WriteVarLine(out, name, value, e);
    *changed = true;
  }
}

}  // namespace q9
