#include "text/ignorerules.h"

#include <algorithm>
#include <cstring>

#include "files/filesys.h"
#include "files/pathsys.h"
#include "support/configurables.h"
#include "support/error.h"
#include "support/strarray.h"
#include "support/strtools.h"
#include "text/ignoreset.h"

namespace q9 {

namespace {

bool Contains(const StrPtr& text, const char* what) {
  return std::strstr(text.Text(), what) != nullptr;
}

// above is dir itself or a directory above it, by whole names under the
// process-wide case mode: "a" is above "a/b" but not above "ab".
bool IsWithin(const StrPtr& dir, const StrPtr& above) {
  // One path object a thread, kept: a deep walk asks this at every level.
  static thread_local std::unique_ptr<PathSys> p(PathSys::Make());
  p->Set(dir);
  return p->IsWithin(above);
}

StrBuf DirectoryOf(const StrPtr& path) {
  std::unique_ptr<PathSys> p(PathSys::Make());
  p->Set(path);
  if (!p->UpOneLevel(nullptr)) return StrBuf();
  return StrBuf(*p);
}

}  // namespace

void IgnorePattern::ShownText(StrBuf* out) const {
  out->Clear();
  if (!level) {
    *out << Text();
    return;
  }
  if (marker == kFileMarker) {
    *out << Text() << level->path;
    return;
  }
  // The level as its rules read it: "**" reads "..." there too.
  StrPtr dir(level->path.Text(), level->levelLength);
  StrTools::ReplaceAll(*out, dir, StrPtr("**"), StrPtr("..."));
  if (level->below > level->levelLength) *out << "/";
  *out << Text();
}

bool IgnorePattern::PartTested(const StrPtr& path, StrPtr* part) const {
  if (!level) {
    *part = path;
    return true;
  }
  // The levels of the list are the directory asked about or above it, so
  // the path holds the level here; its name is no pattern.
  int below = level->below;
  if (path.Length() < below || (below > 0 && path[below - 1] != '/')) {
    return false;
  }
  part->Set(path.Text() + below, path.Length() - below);
  return true;
}

IgnoreFile::IgnoreFile() = default;
IgnoreFile::~IgnoreFile() = default;

int IgnoreTable::CompareValues(const void* a, const void* b) const {
  const IgnoreFile* x = static_cast<const IgnoreFile*>(a);
  const IgnoreFile* y = static_cast<const IgnoreFile*>(b);
  // Ordered by length first: the paths of one walk share long prefixes,
  // and a path equal under either case mode is of the same length, so a
  // search costs no scan of those prefixes but between paths alike long.
  if (x->path.Length() != y->path.Length())
    return x->path.Length() < y->path.Length() ? -1 : 1;
  int order = StrPtr::CaseModeCompare(x->path.Text(), y->path.Text());
  return order ? order : static_cast<int>(x->named) - y->named;
}

void* IgnoreTable::CloneValue(const void* value) {
  const IgnoreFile* from = static_cast<const IgnoreFile*>(value);
  auto file = std::make_unique<IgnoreFile>();
  file->path = from->path;
  file->named = from->named;
  file->levelLength = from->levelLength;
  file->below = from->below;
  if (from->records) file->records = from->records->CopyFor(file.get());
  return file.release();
}

void IgnoreTable::FreeValue(void* value) {
  delete static_cast<IgnoreFile*>(value);
}

void IgnoreTable::FormatValue(const void* value, StrBuf& out) const {
  out = static_cast<const IgnoreFile*>(value)->path;
}

IgnoreRules::IgnoreRules(std::unique_ptr<IgnoreFileReader> fileReader)
    : reader(std::move(fileReader)),
      cache(std::make_unique<IgnoreTable>()),
      entries(std::make_unique<StrArray>()) {}

IgnoreRules::~IgnoreRules() = default;

IgnoreFile* IgnoreRules::FindFile(const StrPtr& path, bool named) {
  IgnoreFile key;
  key.path = path;
  key.named = named;
  return static_cast<IgnoreFile*>(cache->Find(&key));
}

IgnoreFile* IgnoreRules::FindOrAddFile(const StrPtr& path, Error* e,
                                       bool named) {
  IgnoreFile key;
  key.path = path;
  key.named = named;
  return static_cast<IgnoreFile*>(cache->FindOrInsert(&key, e));
}

void IgnoreRules::EntriesOf(const StrPtr& setting, StrArray* out) {
  if (!Contains(setting, ";") && !Contains(setting, ":")) {
    out->Add()->Set(setting);
    return;
  }
  StrBuf copy(setting);
  StrTools::ReplaceChar(copy, '\\', '/');
  StrTools::ReplaceChar(copy, ':', ';');
  const char* p = copy.Text();
  while (*p) {
    const char* stop = std::strchr(p, ';');
    int n =
        stop ? static_cast<int>(stop - p) : static_cast<int>(std::strlen(p));
    if (n > 0) out->Add()->Set(p, n);
    p += n + (stop ? 1 : 0);
  }
}

void IgnoreRules::ParseSetting(const StrPtr* setting) {
  if (haveSetting && lastSetting == *setting) return;
  nameEntries = 0;
  entries = std::make_unique<StrArray>();
  EntriesOf(*setting, entries.get());
  for (int i = 0; i < entries->Count(); ++i) {
    if (!Contains(*entries->Get(i), "/")) ++nameEntries;
  }
  lastSetting = *setting;
  haveSetting = true;
}

int IgnoreRules::SettingEntries(const StrPtr* setting, int withSlash,
                                int withoutSlash, StrArray* out) {
  ParseSetting(setting);
  int added = 0;
  for (int i = 0; i < entries->Count(); ++i) {
    const StrBuf* entry = entries->Get(i);
    bool slash = Contains(*entry, "/");
    if ((slash && withSlash) || (!slash && withoutSlash)) {
      out->Add()->Set(*entry);
      ++added;
    }
  }
  return added;
}

// Holds "*****" or "..." before its first NUL, as a search of its text
// finds them; line need not end in a NUL.
bool IgnoreRules::IsSenseless(const StrPtr& line) {
  int stars = 0;
  int dots = 0;
  for (int i = 0; i < line.Length() && line[i] != '\0'; ++i) {
    stars = line[i] == '*' ? stars + 1 : 0;
    dots = line[i] == '.' ? dots + 1 : 0;
    if (stars == 5 || dots == 3) return true;
  }
  return false;
}

void IgnoreRules::AddLine(LineTexts* out, const StrPtr& line, const StrPtr& dir,
                          int lineNumber) {
  out->count = 0;
  StrBuf& asRead = out->asRead;
  asRead.Set(line);
  bool hasStar = Contains(asRead, "*");
  char last = line.IsEmpty() ? 0 : line[line.Length() - 1];
  StrBuf& p1 = out->first;
  p1.Clear();
  if (IsSenseless(asRead)) {
    p1 << "### SENSELESS JUXTAPOSITION ";
  }
  StrPtr body(asRead.Text(), asRead.Length());
  if (!body.IsEmpty() && body[0] == '!') {
    p1 << "!";
    body.Set(body.Text() + 1, body.Length() - 1);
  }
  char first = body.IsEmpty() ? 0 : body[0];
  StrPtr rest = body;
  if (first == '/') rest.Set(body.Text() + 1, body.Length() - 1);
  p1 << dir;
  if (!dir.IsEmpty() && dir[dir.Length() - 1] != '/') p1 << "/";
  StrBuf& p2 = out->second;
  p2.Set(p1);
  p2 << "...";
  p1 << rest;
  StrPtr unstarred = rest;
  if (first == '/' || rest.IsEmpty() || rest[0] != '*') {
    p2 << "/" << rest;
  } else {
    while (!unstarred.IsEmpty() && unstarred[0] == '*') {
      unstarred.Set(unstarred.Text() + 1, unstarred.Length() - 1);
    }
    p2 << unstarred;
  }
  if (last == '/') {
    p1 << "...";
    p2 << "...";
  }
  bool both = !hasStar || first == '/' ||
              std::memchr(unstarred.Text(), '*', unstarred.Length());
  // Adds the chosen texts of the rule; "**" reads "...".
  auto addTexts = [&] {
    if (both)
      StrTools::ReplaceAll(*out->Add(), p1, StrPtr("**"), StrPtr("..."));
    if (!both || first != '/') {
      StrTools::ReplaceAll(*out->Add(), p2, StrPtr("**"), StrPtr("..."));
    }
  };
  addTexts();
  if (last != '/' && !p1.HasSuffix("**", 2)) {
    p1 << "/...";
    p2 << "/...";
    addTexts();
  }
  StrBuf* marker = out->Add();
  marker->Clear();
  *marker << "#LINE " << lineNumber << ":" << asRead;
}

// Adds the texts AddLine made of one line to block, last first: the
// line's marker, then its patterns (a leading "!" sets keep), read over
// the whole path when whole; `skip`, when given, is left out.
void IgnoreRules::AddLineRecords(const LineTexts& texts, bool whole,
                                 IgnoreBlock* block, const char* skip) {
  for (int i = texts.count - 1; i >= 0; --i) {
    const StrBuf* t = &texts.texts[i];
    if (i == texts.count - 1) {
      block->Add(*t, 0, IgnorePattern::kLineMarker, true);
      continue;
    }
    if (skip && *t == skip) continue;
    bool keep = !t->IsEmpty() && (*t)[0] == '!';
    StrPtr text(t->Text() + (keep ? 1 : 0), t->Length() - (keep ? 1 : 0));
    block->Add(text, keep ? 1 : 0, IgnorePattern::kRule, whole);
  }
}

namespace {

// The lines of text: those ending with "\n", and a last one without.
int LinesIn(const StrPtr& text) {
  const char* bytes = text.Text();
  int length = text.Length();
  int newlines = 0;
  for (int i = 0; i < length; ++i) newlines += bytes[i] == '\n';
  return newlines + (length > 0 && bytes[length - 1] != '\n' ? 1 : 0);
}

// Calls visit(begin, length, number) for the rule lines of text, last
// first: without their leading and trailing spaces, comments and empty
// lines left out, and a "\#" read as "#". lines: LinesIn(text).
template <typename Visit>
void RuleLinesBackwards(const StrPtr& text, int lines, Visit visit) {
  const char* start = text.Text();
  const char* stop = start + text.Length();
  if (stop > start && stop[-1] == '\n') --stop;
  for (int number = lines; number > 0; --number) {
    const char* newline =
        static_cast<const char*>(memrchr(start, '\n', stop - start));
    const char* first = newline ? newline + 1 : start;
    const char* last = stop;
    stop = newline;
    while (first < last && *first == ' ') ++first;
    while (last > first && last[-1] == ' ') --last;
    if (first == last || *first == '#') continue;
    if (*first == '\\' && last - first > 1 && first[1] == '#') ++first;
    visit(static_cast<int>(first - start), static_cast<int>(last - first),
          number);
  }
}

// The bytes a rule line of a level's file needs a look at to tell whether
// it is plain.
struct MarkedBytes {
  bool marked[256] = {};
  constexpr MarkedBytes() {
    for (unsigned char c : {'*', '.', '/', '%', '\0'}) marked[c] = true;
  }
};
constexpr MarkedBytes kMarked;

// Adds a rule line of a level's file (below the level), the bytes [at,
// at + length) of the block's kept text, to block as AddLine and
// AddLineRecords would, reading the line once: its patterns are its text
// with a lead and a tail, and share one key. False, adding nothing, for a
// line of another shape: one anchored by "/", or holding "**", "%",
// "...", a NUL or many "*" (so no senseless line).
bool AddPlainLevelLine(int at, int length, int lineNumber, IgnoreBlock* block) {
  const char* text = block->FileText().Text() + at;
  int keep = text[0] == '!' ? 1 : 0;
  if (length == keep || text[keep] == '/') return false;
  int stars = 0;
  int slashes = 0;
  for (int i = 0; i < length; ++i) {
    char c = text[i];
    if (!kMarked.marked[static_cast<unsigned char>(c)]) continue;
    if (c == '%' || c == '\0') return false;
    if (c == '/') {
      ++slashes;
    } else if (c == '.') {
      if (i >= 2 && text[i - 1] == '.' && text[i - 2] == '.') return false;
    } else if (++stars > 9 || (i > 0 && text[i - 1] == '*')) {
      return false;
    }
  }
  const char* body = text + keep;
  int leading = body[0] == '*' ? 1 : 0;  // no "**"
  bool both = stars == 0 || std::memchr(body + leading, '*',
                                        length - keep - leading) != nullptr;
  using Form = IgnoreBlock::Form;
  bool dir = text[length - 1] == '/';
  IgnoreBlock::Tail tail = dir ? IgnoreBlock::kTailDots : IgnoreBlock::kNoTail;
  Form first{IgnoreBlock::kNoLead, tail};
  Form second{leading ? IgnoreBlock::kLeadDots : IgnoreBlock::kLeadDotsSlash,
              tail};
  // The line's texts as AddLine makes them, added last first.
  Form forms[IgnoreBlock::kMaxForms];
  int count = 0;
  if (!dir) {
    forms[count++] = {second.lead, IgnoreBlock::kTailSlashDots};
    if (both) forms[count++] = {first.lead, IgnoreBlock::kTailSlashDots};
  }
  forms[count++] = second;
  if (both) forms[count++] = first;
  block->AddLine(lineNumber, at, length, forms, count, stars + slashes == 0);
  return true;
}

}  // namespace

const int IgnoreFileReader::kFileKind = KindText | KindNewlineCrLf;

bool IgnoreFileReader::ReadWhole(FileSys* f, StrBuf* text, bool* tooLong) {
  Error e;
  f->Open(AccessRead, &e);
  if (e.Failed()) return false;
  // One byte past the longest is enough to tell a file too long.
  f->ReadRest(text, kMaxLength + 1, &e);
  f->Close(&e);
  bool longer = text->Length() > kMaxLength;
  if (tooLong) *tooLong = longer;
  return !e.Failed() && !longer;
}

int IgnoreRules::LoadFile(const StrPtr& file, const StrPtr& dir, bool named,
                          IgnoreFile* into) {
  StrBuf text;
  if (!reader->Read(file, named, &text)) return 0;
  // A level's file leaves its level out of its patterns, but for a rule
  // that never matches, kept as it reads.
  const IgnoreFile* level = named ? nullptr : into;
  if (level) {
    into->levelLength = dir.Length();
    bool slash = !dir.IsEmpty() && dir[dir.Length() - 1] != '/';
    into->below = dir.Length() + (slash ? 1 : 0);
  }
  auto records = std::make_unique<IgnoreBlock>(level);
  StrBuf marker("#FILE ");
  if (!level) marker << file;
  records->Add(marker, 0, IgnorePattern::kFileMarker, false);
  records->KeepFileText(&text);
  const StrPtr& kept = records->FileText();
  int lines = LinesIn(kept);
  records->Reserve(lines);
  StrBuf line;
  LineTexts out;
  // Later lines come first in the list.
  RuleLinesBackwards(kept, lines, [&](int at, int length, int number) {
    if (level && AddPlainLevelLine(at, length, number, records.get())) return;
    StrPtr read(kept.Text() + at, length);
    bool whole = !level || IsSenseless(read);
    line.Set(read);
    AddLine(&out, line, whole ? dir : StrPtr(), number);
    AddLineRecords(out, whole, records.get());
  });
  into->records = std::move(records);
  return 1;
}

void IgnoreRules::MakeDefaults() {
  if (defaults) return;
  defaults = std::make_unique<IgnoreBlock>();
  defaults->Add(StrPtr("#FILE - defaults"), 0, IgnorePattern::kFileMarker,
                true);
  LineTexts config;
  StrBuf excluded;
  if (!configName.IsEmpty()) {
    StrBuf rule("**/");
    rule << configName;
    AddLine(&config, rule, StrPtr(), 1);
    excluded << ".../" << configName << "/...";
  }
  LineTexts root;
  AddLine(&root, StrPtr("**/.q9root"), StrPtr(), config.count ? 2 : 1);
  AddLineRecords(root, true, defaults.get());
  AddLineRecords(config, true, defaults.get(), excluded.Text());
}

void IgnoreRules::StartWithDefaults() {
  MakeDefaults();
  current = std::make_unique<IgnoreSet>();
  current->Push(*defaults, -1, kNamedFile);
}

bool IgnoreRules::StoreConfigName(const char* name) {
  StrPtr wanted(name ? name : "");
  if (wanted == configName) return false;
  current.reset();
  defaults.reset();
  configName = wanted;
  return true;
}

namespace {

// dir and every directory above it, deepest first.
void LevelsOf(const StrPtr& dir, StrArray* out) {
  std::unique_ptr<PathSys> level(PathSys::Make());
  level->Set(dir);
  do {
    out->Add()->Set(*level);
  } while (level->UpOneLevel(nullptr));
}

}  // namespace

// The current list holds every ignore file of builtDir and the levels
// above it.  Climbs from dir to the first of those levels, putting the
// levels on the way that hold a file (cached or not) into withFiles,
// deepest first, and the length of the level reached into reached; false
// when no level of dir is builtDir or above it. A level's file is read
// (through the reader) when first looked at.
bool IgnoreRules::ClimbToBuilt(const StrPtr& dir, StrArray* withFiles,
                               int* reached) {
  std::unique_ptr<PathSys> level(PathSys::Make());
  level->Set(dir);
  do {
    if (IsWithin(builtDir, *level)) {
      *reached = level->Length();
      return true;
    }
    for (int i = 0; i < entries->Count(); ++i) {
      const StrBuf* entry = entries->Get(i);
      if (Contains(*entry, "/")) continue;
      StrBuf candidate(*level);
      candidate << "/" << *entry;
      const IgnoreFile* file = LoadedFile(candidate, *level, false);
      if (file && file->records) {
        withFiles->Add()->Set(*level);
        break;
      }
    }
  } while (level->UpOneLevel(nullptr));
  return false;
}

// The cached reading of the file at the path, loaded on first sight
// (absent when it may not be read). A file both named by the setting and
// found in a directory is read once each way.
IgnoreFile* IgnoreRules::LoadedFile(const StrPtr& path, const StrPtr& dir,
                                    bool named) {
  // One key for the look and the insert: a deep level's path is long.
  IgnoreFile key;
  key.path = path;
  key.named = named;
  IgnoreFile* file = static_cast<IgnoreFile*>(cache->Find(&key));
  if (file) return file;
  Error e;
  file = static_cast<IgnoreFile*>(cache->FindOrInsert(&key, &e));
  if (file) LoadFile(path, dir, named, file);
  return file;
}

void IgnoreRules::AddLevelFiles(int entry, const StrArray& levels,
                                std::vector<FoundFile>* found) {
  for (int i = 0; i < levels.Count(); ++i) {
    const StrBuf* level = levels.Get(i);
    StrBuf candidate(*level);
    candidate << "/" << *entries->Get(entry);
    IgnoreFile* file = LoadedFile(candidate, *level, false);
    if (!file || !file->records) continue;
    found->push_back({entry, level->Length(), file});
  }
}

// Adds the files found to the rules in force, shallowest first, as the
// set takes them.
void IgnoreRules::PushFiles(std::vector<FoundFile> found) {
  std::stable_sort(found.begin(), found.end(),
                   [](const FoundFile& a, const FoundFile& b) {
                     return a.levelLength < b.levelLength;
                   });
  for (const FoundFile& f : found) {
    current->Push(*f.file->records, f.entry, f.levelLength);
  }
}

// The deepest level of dir holding a file in force, or none.
StrBuf IgnoreRules::DeepestFound(const StrPtr& dir) const {
  return StrBuf(StrPtr(dir.Text(), current ? current->DeepestLevel() : 0));
}

void IgnoreRules::Rebuild(const StrPtr& dir) {
  std::vector<FoundFile> files;
  StrArray levels;
  LevelsOf(dir, &levels);
  for (int i = 0; i < entries->Count(); ++i) {
    const StrBuf* entry = entries->Get(i);
    if (!Contains(*entry, "/")) {
      AddLevelFiles(i, levels, &files);
      continue;
    }
    IgnoreFile* file = LoadedFile(*entry, StrPtr(), true);
    if (file && file->records) {
      files.push_back({i, kNamedFile, file});
    }
  }
  int found = static_cast<int>(files.size());
  // The list is kept only when it is the same: nothing found now, and it
  // holds no file of a level either (the setting, and so the explicit
  // files, are unchanged since it was made).
  bool debug = DebugSwitches::Level(DebugMap) > 4;
  if (found || !current || !lastFoundDir.IsEmpty()) {
    bool existed = current != nullptr;
    StartWithDefaults();
    PushFiles(std::move(files));
    if (debug) {
      DebugSwitches::Print("Ignore %sbuilt - %d new files, %d lines: %s\n",
                           existed ? "re" : "", found, current->Lines(),
                           dir.Text());
    }
  } else if (debug) {
    DebugSwitches::Print("Ignore not rebuilt - no new files found: %s\n",
                         dir.Text());
  }
  builtDir = dir;
  lastFoundDir = DeepestFound(dir);
}

// The rules in force are for the setting's entries.
bool IgnoreRules::ListedFit() const {
  return current && current->EntriesBelow(entries->Count());
}

// Makes the rules in force for dir from the current ones, as Rebuild
// would make them: the files of levels below the one of length reached
// (builtDir or above it) leave, and those of the levels from dir up to it
// enter.
void IgnoreRules::Retarget(const StrPtr& dir, const StrArray& levels,
                           int reached) {
  current->PopDeeperThan(reached);
  std::vector<FoundFile> files;
  for (int i = 0; i < entries->Count(); ++i) {
    if (!Contains(*entries->Get(i), "/")) AddLevelFiles(i, levels, &files);
  }
  PushFiles(std::move(files));
  if (DebugSwitches::Level(DebugMap) > 4) {
    DebugSwitches::Print("Ignore rebuilt - %d new files, %d lines: %s\n",
                         current->Files(), current->Lines(), dir.Text());
  }
  builtDir = dir;
  lastFoundDir = DeepestFound(dir);
}

int IgnoreRules::Build(const StrPtr* path, const StrPtr* setting,
                       const char* name) {
  StoreConfigName(name);
  // A new setting names other files: the list is made again.
  if (haveSetting && !(lastSetting == *setting)) current.reset();
  if (*setting == "unset") {
    ParseSetting(setting);
    if (!current) StartWithDefaults();
    return 1;
  }
  StrBuf dir = DirectoryOf(*path);
  bool debug = DebugSwitches::Level(DebugMap) > 4;
  if (current && !lastDir.IsEmpty()) {
    if (dir.Length() == lastDir.Length() &&
        StrPtr::CaseModeCompare(dir.Text(), lastDir.Text()) == 0) {
      if (debug) {
        DebugSwitches::Print("Ignore optimization - same directory: %s\n",
                             dir.Text());
      }
      return 1;
    }
    if (IsWithin(lastDir, dir) && !IsWithin(dir, lastDir) &&
        !lastFoundDir.IsEmpty() && IsWithin(dir, lastFoundDir)) {
      if (debug) {
        DebugSwitches::Print(
            "Ignore optimization - higher directory, higher than last found "
            "ignorefile: %s vs %s\n",
            dir.Text(), lastFoundDir.Text());
      }
      lastDir = dir;
      return 1;
    }
  }
  ParseSetting(setting);
  lastDir = dir;
  StrArray levels;
  int reached = 0;
  if (nameEntries > 0 && current && ClimbToBuilt(dir, &levels, &reached)) {
    if (levels.Count() == 0 && lastFoundDir.Length() <= reached) {
      // The levels up from dir are now known to add nothing: the next
      // directory below climbs only to here.
      builtDir = dir;
      if (debug) {
        DebugSwitches::Print(
            "Ignore optimization - lower directory, no additional "
            "ignorefiles: %s\n",
            dir.Text());
      }
      return 1;
    }
    if (ListedFit()) {
      Retarget(dir, levels, reached);
      if (DebugSwitches::Level(DebugMap) > 3) DumpList();
      return 1;
    }
  }
  Rebuild(dir);
  if (DebugSwitches::Level(DebugMap) > 3) DumpList();
  return 1;
}

void IgnoreRules::DumpList() const {
  DebugSwitches::Print("\n\tIgnore list:\n\n");
  std::vector<const IgnorePattern*> list;
  current->List(&list);
  StrBuf shown;
  for (const IgnorePattern* p : list) {
    p->ShownText(&shown);
    DebugSwitches::Print("\t%s%s\n", p->keep ? "!" : "", shown.Text());
  }
  DebugSwitches::Print("\n");
}

int IgnoreRules::Test(const StrPtr* path, int isDir, StrBuf* where) {
  StrBuf p(*path);
  StrTools::ReplaceChar(p, '\\', '/');
  if (isDir && (p.IsEmpty() || p[p.Length() - 1] != '/')) p << "/";
  IgnoreSet::Decision decision;
  if (current) decision = current->Decide(p, isDir);
  const IgnorePattern* deciding = decision.deciding;
  const char* kind = isDir ? "dir" : "file";
  bool debug = DebugSwitches::Level(DebugMap) > 2;
  if (!deciding) {
    if (debug) {
      DebugSwitches::Print("\n\t%s[%s]\n\tmatch[+NONE]KEEP\n\tignore[NONE]\n\n",
                           kind, p.Text());
    }
    return 0;
  }
  StrBuf fileName;
  if (decision.fileMarker) {
    decision.fileMarker->ShownText(&fileName);
    fileName.Set(StrPtr(fileName.Text() + 6, fileName.Length() - 6));
  }
  StrPtr lineText;
  if (decision.lineMarker) {
    const StrBuf& text = decision.lineMarker->Text();
    lineText.Set(text.Text() + 6, text.Length() - 6);
  }
  if (debug) {
    StrBuf shown;
    deciding->ShownText(&shown);
    DebugSwitches::Print("\n\t%s[%s]\n\tmatch[%s%s]%s\n\tignore[%s]\n\n", kind,
                         p.Text(), deciding->keep ? "+" : "-", shown.Text(),
                         deciding->keep ? "KEEP" : "REJECT", fileName.Text());
  }
  if (where && !fileName.IsEmpty() && !lineText.IsEmpty()) {
    where->Clear();
    *where << fileName << ":" << lineText;
  }
  return deciding->keep ? 0 : 1;
}

int IgnoreRules::IsIgnored(const StrPtr* path, const StrPtr* setting,
                           const char* name, StrBuf* where) {
  Build(path, setting, name);
  return Test(path, 0, where);
}

int IgnoreRules::IsIgnoredDir(const StrPtr* path, const StrPtr* setting,
                              const char* name, StrBuf* where) {
  Build(path, setting, name);
  return Test(path, 1, where);
}

void IgnoreRules::Enter(const StrPtr& dir, const StrPtr* setting,
                        const char* name) {
  // The rules are made for the directory of a path: any entry of dir.
  std::unique_ptr<PathSys> entry(PathSys::Make());
  entry->SetFromLocal(dir, StrPtr("entry"));
  Build(entry.get(), setting, name);
}

int IgnoreRules::ListPatterns(const StrPtr* path, const StrPtr* setting,
                              const char* name, StrArray* out) {
  Build(path, setting, name);
  std::vector<const IgnorePattern*> list;
  if (current) current->List(&list);
  for (const IgnorePattern* p : list) {
    StrBuf shown;
    p->ShownText(&shown);
    StrBuf* text = out->Add();
    if (p->keep) *text << "!";
    *text << shown;
  }
  return out->Count();
}

}  // namespace q9
