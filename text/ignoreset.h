// The ignore rules in force for a directory, matched as one set.
//
// The rules in force are the patterns of a few files, each a block: the
// defaults, the files found in the directory and the levels above it, and
// the files the setting names. The list reads the defaults first, then
// each setting entry's files in the setting's order, a name's files
// deepest first; the first pattern of the list that matches a path
// decides it, and for a directory also the first keep pattern that may
// match something below it.
//
// Rather than trying every pattern in turn, the set keeps what each
// pattern needs to find in a path: a fixed piece of its text, which lies
// within one name of the path and may have to be that whole name, begin
// it or end it. A path's names are looked up in a table of those pieces,
// and only the patterns found (with those that need nothing, and for a
// directory its keep patterns) are tried, in the list's order. What is
// looked up is the path's text as it stands: a path is never a pattern.
//
// Blocks enter as a walk goes down and leave as it goes up: a block of a
// deeper level enters after those above it and leaves before them, so
// what a directory shares with the one above it stays in place.
#ifndef TEXT_IGNORESET_H
#define TEXT_IGNORESET_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/strbuf.h"
#include "text/ignorerules.h"
#include "text/mappattern.h"

namespace q9 {

// One file's records (the defaults' too) as the list holds them: rule
// patterns and markers. Each keeps its text and what the set needs of
// it, worked out when added; the pattern itself is made when first asked
// for, so that a large file costs its text and its keys until one of its
// patterns can match. A rule line of a level's file read at once is one
// entry for its marker and its patterns, which share its text and key.
class IgnoreBlock {
 public:
  // level: the file whose level the rules' texts leave out (not owned),
  // or null.
  explicit IgnoreBlock(const IgnoreFile* level = nullptr);
  ~IgnoreBlock();
  IgnoreBlock(const IgnoreBlock&) = delete;
  IgnoreBlock& operator=(const IgnoreBlock&) = delete;

  // Appends a record: a marker, or a rule's pattern with its keep flag,
  // read over the whole path when whole, else below the level.
  void Add(const StrPtr& text, int keep, IgnorePattern::Marker marker,
           bool whole);

  // What a pattern's text adds before and after its stem, the line's
  // body (the line without a leading "!"): a lead of ".../", or "..."
  // in place of the body's leading "*"; a tail of "/..." or "...".
  enum Lead : unsigned char { kNoLead, kLeadDotsSlash, kLeadDots };
  enum Tail : unsigned char { kNoTail, kTailSlashDots, kTailDots };
  struct Form {
    Lead lead;
    Tail tail;
  };
  static constexpr int kMaxForms = 4;
  // Keeps the level file's text, which the lines AddLine adds lie in,
  // leaving text empty.
  void KeepFileText(StrBuf* text);
  const StrPtr& FileText() const { return fileText; }
  // Appends the records of line lineNumber of a level's file at once, the
  // bytes [at, at + length) of its kept text: its marker ("#LINE n:" and
  // the line), then its patterns (below the level, keep when the line
  // begins with "!") in forms' order. Every form shares the fixed piece
  // of the body, which holds no wildcards but a few "*" (at most nine,
  // none beside another): the line is read once, not once a pattern.
  // name: the body holds no "*" and no "/".
  void AddLine(int lineNumber, int at, int length, const Form* forms, int count,
               bool name);
  int Count() const { return records; }
  // Makes room for items more items.
  void Reserve(int items);
  // Record i as a pattern, made when first asked for.
  const IgnorePattern* At(int i) const;
  // The same records for the file level.
  std::unique_ptr<IgnoreBlock> CopyFor(const IgnoreFile* level) const;

  // How a pattern is found from a path's names.
  enum Probe : unsigned char {
    kMarker,  // a marker: never tried
    kNever,   // matches nothing
    kAlways,  // needs no fixed piece: tried for every path
    kName,    // a name equal to its piece
    kStart,   // a name beginning with its piece's first bytes
    kEnd,     // a name ending with its piece's last bytes
    kRun      // a name holding its piece's first bytes
  };
  // The most bytes of a piece looked for in part of a name.
  static constexpr int kMaxProbe = 8;

  // A record, or a line's marker and its patterns.
  struct Item {
    Item() : keep(false), whole(false) {}

    uint64_t key = 0;  // the piece its patterns look for
    Probe probe = kMarker;
    unsigned char length = 0;  // bytes of the piece looked for
    bool keep : 1;             // a large file holds many items: 32 bytes each
    bool whole : 1;
    IgnorePattern::Marker marker = IgnorePattern::kRule;
    unsigned char forms = 0;    // a line's patterns; 0 for a record
    unsigned char bodyAt = 0;   // where the line's body lies in its text
    unsigned short shapes = 0;  // form k's lead and tail at bits 4k
    int first = 0;              // its first record
    // For a line: its number. Else its line's marker (before it), or -1.
    int lineOrMarker = -1;
    // Where its text lies: for a line, in the file's text; else in texts.
    int textAt = 0;
    int textLength = 0;

    // The marker of its line, or -1.
    int LineMarker() const { return forms ? first : lineOrMarker; }

    // Its patterns: records [FirstPattern(), + Patterns()).
    int FirstPattern() const { return forms ? first + 1 : first; }
    int Patterns() const {
      return forms ? forms : marker == IgnorePattern::kRule ? 1 : 0;
    }
  };
  int Items() const { return static_cast<int>(items.size()); }
  const Item& ItemAt(int i) const { return items[i]; }
  // The marker of the line of record i, or -1.
  int LineMarkerOf(int i) const;
  // The file's marker, or -1.
  int FileMarker() const { return fileMarker; }

  // The key of bytes [begin, end) of text looked for as probe.
  static uint64_t KeyOf(Probe probe, const char* begin, const char* end);

 private:
  void Append(Item item, int count);
  const Item& ItemOf(int i) const;
  std::unique_ptr<IgnorePattern> Make(int i) const;

  const IgnoreFile* level;
  int fileMarker = -1;
  int records = 0;
  std::vector<Item> items;
  std::string texts;
  StrBuf fileText;
  MapPattern scratch;  // reads each text's elements as it is added
  mutable std::vector<std::unique_ptr<IgnorePattern>> made;
};

class IgnoreSet {
 public:
  IgnoreSet();
  ~IgnoreSet();
  IgnoreSet(const IgnoreSet&) = delete;
  IgnoreSet& operator=(const IgnoreSet&) = delete;

  // Adds a block (not owned; it outlives its stay in the set): entry is
  // the setting's entry it is for (-1 for the defaults), levelLength the
  // length of its level's path (below every level for a file the setting
  // names). It must be no shallower than any block in the set.
  void Push(const IgnoreBlock& block, int entry, int levelLength);
  // Removes the blocks of levels longer than levelLength.
  void PopDeeperThan(int levelLength);

  // The length of the deepest level with a block, or 0.
  int DeepestLevel() const;
  // The blocks of files and the patterns (markers included) in force.
  int Files() const;
  int Lines() const { return lines; }
  // Whether every block's entry lies below count.
  bool EntriesBelow(int count) const;
  // The patterns in force, in the order of the list.
  void List(std::vector<const IgnorePattern*>* out) const;

  struct Decision {
    const IgnorePattern* deciding = nullptr;
    const IgnorePattern* fileMarker = nullptr;  // of the deciding pattern
    const IgnorePattern* lineMarker = nullptr;
  };
  // The pattern that decides path (a directory's ending with "/").
  Decision Decide(const StrPtr& path, bool isDir);

 private:
  struct Placed {
    const IgnoreBlock* block;
    int entry;
    int levelLength;
  };
  // A pattern of the set: its block's place in blocks and its index.
  struct Ref {
    int block;
    int index;
  };
  // An entry of the table: a piece's key and the count patterns from ref
  // on that need it, chained to the entry added before it in the same
  // bucket.
  struct Keyed {
    uint64_t key;
    Ref ref;
    int count;
    int next;
  };
  void Enter(uint64_t key, Ref ref, int count);
  void Chain(int entry);
  void Grow(size_t count);
  size_t BucketOf(uint64_t key) const;
  void LookUpName(const char* begin, const char* end,
                  std::vector<Ref>* found) const;
  void LookUp(uint64_t key, std::vector<Ref>* found) const;
  void NamesOfDirectory(const StrPtr& dir);
  void ForgetNamesAfter(int position);
  void ForgetFoundOf(int place);
  bool Before(const Ref& a, const Ref& b) const;
  const IgnorePattern* Pattern(const Ref& ref) const;

  std::vector<Placed> blocks;
  // The table, newest entry first in each bucket, so that a block's
  // entries, the newest, leave from the buckets' heads.
  std::vector<Keyed> entries;
  std::vector<int> buckets;  // a power of two of them; -1 for none
  std::vector<Ref> always;
  std::vector<Ref> keeps;
  // Pieces in the table by probe and by the bytes looked for.
  std::array<std::array<int, IgnoreBlock::kMaxProbe + 1>, 3> lengths{};
  int names = 0;
  int lines = 0;
  // What the names of the directory last asked about found, with the
  // directory's text: the entries of one directory share it, and a
  // directory below adds its own names. A block that enters has its
  // patterns looked up below its level; one that leaves takes what its
  // patterns found.
  StrBuf lookedUpDir;
  std::vector<Ref> dirFound;
  // By name of the directory: where the next name begins, and the count
  // of dirFound after it.
  std::vector<std::pair<int, int>> dirNames;
  std::vector<Ref> candidates;
};

}  // namespace q9

#endif  // TEXT_IGNORESET_H
