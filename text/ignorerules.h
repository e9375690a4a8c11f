// Ignore rules: whether a workspace file or directory is ignored.
//
// The rules come from ignore files named by a setting (";"-separated
// entries: a plain name is looked for in the path's directory and every
// directory above it, an entry with "/" names one file). Each rule line
// becomes one or more patterns with a keep flag ("!"); the list in force
// for a directory is cached and rebuilt only when the directory or the set
// of ignore files found changes. The first deciding pattern wins; later
// lines, deeper files and explicit files come first in the list.
#ifndef TEXT_IGNORERULES_H
#define TEXT_IGNORERULES_H

#include <memory>

#include "support/strbuf.h"
#include "support/vararray.h"
#include "support/vvartree.h"
#include "text/mappattern.h"

namespace q9 {

class Error;
class StrArray;

// A pattern with its keep flag; marker entries ("#FILE ...", "#LINE ...")
// use the same record with keep 0.
class IgnorePattern : public MapPattern {
 public:
  IgnorePattern(const StrPtr& text, int keepFlag)
      : MapPattern(text), keep(keepFlag) {}
  std::unique_ptr<IgnorePattern> Copy() const;

  unsigned char keep;
};

// Pattern pointers the array does not own.
class IgnorePtrArray : public VVarArray {
 public:
  int CompareItems(const void* a, const void* b) const override;
  void FreeItem(void*) override {}
  virtual void Add(IgnorePattern* pattern) { Put(pattern); }
  IgnorePattern* At(int i) const { return static_cast<IgnorePattern*>(Get(i)); }
};

// Patterns the array owns; Add stores a deep copy.
class IgnoreArray : public IgnorePtrArray {
 public:
  ~IgnoreArray() override;
  void FreeItem(void* item) override;
  void Add(IgnorePattern* pattern) override;
  void Adopt(std::unique_ptr<IgnorePattern> pattern) { Put(pattern.release()); }
};

// One ignore file: an empty list records that none exists at the path.
struct IgnoreFile {
  StrBuf path;
  std::unique_ptr<IgnoreArray> patterns;
};

// The ignore files looked at so far, by path.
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
  IgnoreRules();
  ~IgnoreRules();
  IgnoreRules(const IgnoreRules&) = delete;
  IgnoreRules& operator=(const IgnoreRules&) = delete;

  int IsIgnored(const StrPtr* path, const StrPtr* setting,
                const char* configName, StrBuf* where);
  int IsIgnoredDir(const StrPtr* path, const StrPtr* setting,
                   const char* configName, StrBuf* where);
  int ListPatterns(const StrPtr* path, const StrPtr* setting,
                   const char* configName, StrArray* out);
  int SettingEntries(const StrPtr* setting, int withSlash, int withoutSlash,
                     StrArray* out);

  IgnoreFile* FindFile(const StrPtr& path);
  IgnoreFile* FindOrAddFile(const StrPtr& path, Error* e);

 private:
  int Build(const StrPtr* path, const StrPtr* setting, const char* configName);
  int Test(const StrPtr* path, int isDir, StrBuf* where);
  void ParseSetting(const StrPtr* setting);
  void AddLine(StrArray* out, const StrPtr& line, const StrPtr& dir,
               int lineNumber);
  int LoadFile(const StrPtr& file, const StrPtr& dir, IgnoreFile* into);
  void AddDefaults(IgnorePtrArray* target);
  bool StoreConfigName(const char* configName);
  bool NoNewFilesBelow(const StrPtr& dir);
  IgnoreFile* LoadedFile(const StrPtr& path, const StrPtr& dir);
  void Rebuild(const StrPtr& dir);
  void DumpList() const;

  std::unique_ptr<IgnoreTable> cache;
  std::unique_ptr<IgnorePtrArray> current;
  std::unique_ptr<IgnoreArray> defaults;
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
