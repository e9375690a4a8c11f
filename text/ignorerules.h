// Ignore rules: whether a workspace file or directory is ignored.
//
// The rules come from ignore files named by a setting (";"-separated
// entries: a plain name is looked for in the path's directory and every
// directory above it, an entry with "/" names one file). Each rule line
// becomes one or more patterns with a keep flag ("!"); the list in force
// for a directory is cached and rebuilt only when the directory or the set
// of ignore files found changes. The first deciding pattern wins; later
// lines, deeper files and explicit files come first in the list. The list
// is matched as one set (IgnoreSet), which tries only the patterns that
// can match a path.
//
// The rules read each ignore file through an IgnoreFileReader, which may
// find it absent: none there, not readable, or not to be read. Rules made
// without one look and open by the path's text, links followed, and are
// never for paths a server names; the client's read through its door.
#ifndef TEXT_IGNORERULES_H
#define TEXT_IGNORERULES_H

#include <memory>
#include <vector>

#include "support/strbuf.h"
#include "support/vvartree.h"
#include "text/mappattern.h"

namespace q9 {

class Error;
class FileSys;
class IgnoreBlock;
class IgnoreSet;
class StrArray;
struct IgnoreFile;

// Where the rules get an ignore file's text.  A file that is not there,
// cannot be read or may not be read is absent, and the rules treat all
// three alike.
class IgnoreFileReader {
 public:
  // The longest ignore file read, in bytes as read: a longer one is absent.
  static constexpr int kMaxLength = 1 << 20;
  // The kind an ignore file is read as: text with any line ending.
  static const int kFileKind;

  virtual ~IgnoreFileReader() = default;
  // The whole text of the ignore file at path: true when read. named: the
  // setting names the file by its path (an entry with "/"); else the file
  // is one looked for in a directory of a path asked about.
  virtual bool Read(const StrPtr& path, bool named, StrBuf* text) = 0;

  // Opens f for read and reads it whole into text: false when it cannot
  // be opened or read, or holds more than kMaxLength bytes (then tooLong,
  // when given, is set). f is closed.
  static bool ReadWhole(FileSys* f, StrBuf* text, bool* tooLong = nullptr);
};

// A pattern with its keep flag; marker entries ("#FILE ...", "#LINE ...")
// use the same record with keep 0, told apart by their marker flag, not
// by their text.
//
// The patterns of a file found in a directory (its level) leave the level
// out: they are matched against the part of a path below the level, so
// that they cost what the rule does, not what the level's depth does.
// Shown (ShownText), they read over the whole path, and that level file's
// marker reads "#FILE " and the file's path.
class IgnorePattern : public MapPattern {
 public:
  // What the record is: a rule's pattern or one of the two markers.
  enum Marker : unsigned char { kRule, kFileMarker, kLineMarker };

  IgnorePattern(const StrPtr& text, int keepFlag,
                const IgnoreFile* levelFile = nullptr, Marker kind = kRule)
      : MapPattern(text), keep(keepFlag), marker(kind), level(levelFile) {}

  // The text as it reads over the whole path, without the keep flag.
  void ShownText(StrBuf* out) const;
  // The part of path (as tested) this pattern is matched against: false
  // when the path does not lie below its level.
  bool PartTested(const StrPtr& path, StrPtr* part) const;

  unsigned char keep;
  Marker marker;
  // The level file whose directory the text leaves out; null for a text
  // over the whole path (not owned: the file owns this pattern).
  const IgnoreFile* level;
};

// One ignore file as read one way: no records when none exists at the
// path (or it may not be read). A file the setting names by its path is read
// over whole paths; one found in a directory (its level) anchors its rules
// there, and its patterns leave the level out.
struct IgnoreFile {
  IgnoreFile();
  ~IgnoreFile();

  StrBuf path;
  // The file's patterns and markers as the list holds them.
  std::unique_ptr<IgnoreBlock> records;
  bool named = false;  // read as a file the setting names by its path
  // For a level's file: the level's length in path, and the bytes of a
  // path below the level that its patterns leave out (the level and the
  // "/" after it).
  int levelLength = 0;
  int below = 0;
};

// The ignore files looked at so far, by path and by the way each was read
// (named, or found in a directory): the two readings of one file differ.
class IgnoreTable : public VVarTree {
 public:
  ~IgnoreTable() override { Clear(); }
  int CompareValues(const void* a, const void* b) const override;
  void* CloneValue(const void* value) override;
  void FreeValue(void* value) override;
  void FormatValue(const void* value, StrBuf& out) const override;
  bool AllowInsert(Error*) override { return true; }
};

class IgnoreRules {
 public:
  // Rules that read an ignore file by its path's text, links followed: a
  // regular file only, of at most IgnoreFileReader::kMaxLength bytes. For
  // rules used on their own, never for paths a server names: they look and
  // open by the text, which guards nothing. A client reads through its
  // door.
  IgnoreRules();
  // Rules that read the ignore files through reader.
  explicit IgnoreRules(std::unique_ptr<IgnoreFileReader> fileReader);
  ~IgnoreRules();
  IgnoreRules(const IgnoreRules&) = delete;
  IgnoreRules& operator=(const IgnoreRules&) = delete;

  int IsIgnored(const StrPtr* path, const StrPtr* setting,
                const char* configName, StrBuf* where);
  int IsIgnoredDir(const StrPtr* path, const StrPtr* setting,
                   const char* configName, StrBuf* where);
  // Reads the ignore files in force for the entries of dir that are not
  // read yet. A walk calls it as it enters dir, so that the file of each
  // level is looked for while the walk stands there rather than later,
  // by its path, from below.
  void Enter(const StrPtr& dir, const StrPtr* setting, const char* configName);
  int ListPatterns(const StrPtr* path, const StrPtr* setting,
                   const char* configName, StrArray* out);
  int SettingEntries(const StrPtr* setting, int withSlash, int withoutSlash,
                     StrArray* out);
  // Appends the entries of a setting to out, as the rules take them.
  static void EntriesOf(const StrPtr& setting, StrArray* out);

  // The cached reading of the file at path: as named by the setting, or
  // as found in its directory.
  IgnoreFile* FindFile(const StrPtr& path, bool named = false);
  IgnoreFile* FindOrAddFile(const StrPtr& path, Error* e, bool named = false);

 private:
  // The texts of one rule line: its patterns, then its marker. Its buffers
  // serve again for the next line.
  struct LineTexts {
    StrBuf texts[5];
    int count = 0;
    StrBuf* Add() { return &texts[count++]; }
    StrBuf asRead, first, second;  // AddLine's own
  };

  int Build(const StrPtr* path, const StrPtr* setting, const char* configName);
  int Test(const StrPtr* path, int isDir, StrBuf* where);
  void ParseSetting(const StrPtr* setting);
  void AddLine(LineTexts* out, const StrPtr& line, const StrPtr& dir,
               int lineNumber);
  static bool IsSenseless(const StrPtr& line);
  static void AddLineRecords(const LineTexts& texts, bool whole,
                             IgnoreBlock* block, const char* skip = nullptr);
  int LoadFile(const StrPtr& file, const StrPtr& dir, bool named,
               IgnoreFile* into);
  void MakeDefaults();
  // Makes the rules in force anew, holding the defaults only.
  void StartWithDefaults();
  bool StoreConfigName(const char* configName);
  // An ignore file found for the list: the setting's entry it is for and
  // the length of its level's path (kNamedFile for a file the setting
  // names, and for the defaults).
  struct FoundFile {
    int entry;
    int levelLength;
    IgnoreFile* file;
  };
  static constexpr int kNamedFile = -1;
  bool ClimbToBuilt(const StrPtr& dir, StrArray* withFiles, int* reached);
  void AddLevelFiles(int entry, const StrArray& levels,
                     std::vector<FoundFile>* found);
  void PushFiles(std::vector<FoundFile> found);
  StrBuf DeepestFound(const StrPtr& dir) const;
  bool ListedFit() const;
  void Retarget(const StrPtr& dir, const StrArray& levels, int reached);
  IgnoreFile* LoadedFile(const StrPtr& path, const StrPtr& dir, bool named);
  void Rebuild(const StrPtr& dir);
  void DumpList() const;

  std::unique_ptr<IgnoreFileReader> reader;
  std::unique_ptr<IgnoreTable> cache;
  // The rules in force, which hold the defaults first.
  std::unique_ptr<IgnoreSet> current;
  std::unique_ptr<IgnoreBlock> defaults;
  StrBuf lastDir;
  StrBuf builtDir;  // the directory the current list was made for
  StrBuf lastFoundDir;
  StrBuf configName;
  std::unique_ptr<StrArray> entries;
  StrBuf lastSetting;
  bool haveSetting = false;
  int nameEntries = 0;
};

}  // namespace q9

#endif  // TEXT_IGNORERULES_H
