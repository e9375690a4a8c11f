/*
 * Handles Windows paths with drive letters, "\\server\share" names and either slash, converting to
 * and from the canonical slash form relative to a root. Scans step through whole characters of the
 * path's character set using CharLength, so a trailing byte of a multibyte character is not taken
 * for a separator. RootLength limits how far UpOneLevel climbs, and PrefixEnd supplies the
 * boundary-aware prefix match.
 */
#include "files/pathnt.h"

#include <memory>

#include "charset/charstep.h"

namespace q9 {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char Lower(char c) { return StrPtr::FoldByte(c); }

bool HasDrive(const StrPtr& text) {
  return text.Length() >= 2 && IsLetter(text[0]) && text[1] == ':';
}

bool IsNetworkPath(const StrPtr& text) {
  return text.Length() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1]);
}

}  // namespace

PathNT::PathNT()
    : charSet(DefaultFileCharSet.load(std::memory_order_relaxed)) {}

int PathNT::CharLength(const char* p) const {
  if (!*p) return 1;
  std::unique_ptr<CharStep> step = CharStep::Make(p, charSet);
  return static_cast<int>(step->Advance() - p);
}

// Length of the part that climbing never removes: "D:" plus its
// separator, "\\server\share", or a leading separator.
int PathNT::RootLength(const StrPtr& text) const {
  if (HasDrive(text)) return text.Length() > 2 && IsSeparator(text[2]) ? 3 : 2;
  // A leading separator roots at 1 (the bool converts) and a plain relative path at 0.
  if (!IsNetworkPath(text)) return text.Length() > 0 && IsSeparator(text[0]);
  int i = 2;
  int separators = 0;
  while (i < text.Length()) {
    // This stops on the separator after the share: "\\srv\sh\d" returns 8, so the root is
    // "\\srv\sh".
    if (IsSeparator(text[i]) && ++separators == 2) break;
    i += CharLength(text.Text() + i);
  }
  return i < text.Length() ? i : text.Length();
}

bool PathNT::EndsInSeparator(const StrPtr& text) const {
  bool last = false;
  for (int i = 0; i < text.Length();) {
    last = IsSeparator(text[i]);
    i += CharLength(text.Text() + i);
  }
  return last;
}

int PathNT::PrefixEnd(const StrPtr& path, const StrPtr& prefix) const {
  const char* p = path.Text();
  const char* q = prefix.Text();
  int i = 0;
  bool lastWasSeparator = false;
  while (i < prefix.Length()) {
    if (i >= path.Length()) return -1;
    int len = CharLength(p + i);  // whole characters of the path
    if (len == 1 && static_cast<unsigned char>(p[i]) < 0x80) {
      bool same =
          IsSeparator(p[i]) ? IsSeparator(q[i]) : Lower(p[i]) == Lower(q[i]);
      if (!same) return -1;
      lastWasSeparator = IsSeparator(p[i]);
    } else {
      if (i + len > prefix.Length() || std::memcmp(p + i, q + i, len) != 0)
        return -1;
      lastWasSeparator = false;
    }
    i += len;
  }
  // A match ends at a separator or at the path's end: "C:\Work\a" against "c:/work" returns 8, but
  // against "c:/wo" it returns -1.
  if (prefix.IsEmpty() || lastWasSeparator || i == path.Length()) return i;
  return IsSeparator(p[i]) ? i + 1 : -1;
}

void PathNT::AppendConverted(const StrPtr& text, char from, char to,
                             StrBuf* out) const {
  int start = out->Length();
  out->Append(text);
  char* p = out->Value() + start;
  for (int i = 0; i < text.Length();) {
    int len = CharLength(p + i);
    if (len == 1 && p[i] == from) p[i] = to;
    i += len;
  }
}

void PathNT::SetFromCanonical(const StrPtr& root, const StrPtr& canonical) {
  StrBuf base(root);
  StrBuf tail(canonical);
  if (base == "null") {
    Set(tail);
    return;
  }
  Set(base);
  if (!IsEmpty() && !EndsInSeparator(*this)) Append("\\", 1);
  AppendConverted(tail, '/', '\\', this);
}

void PathNT::SetFromLocal(const StrPtr& root, const StrPtr& local) {
  StrBuf base(root);
  StrBuf rest(local);
  if (!rest.IsEmpty() && IsSeparator(rest[0])) {
    bool network = rest.Length() >= 2 && rest[0] == '\\' && rest[1] == '\\';
    // Root "D:\w" with "\x" gives "D:\x"; a network path or a root with no drive is kept as given.
    if (HasDrive(base) && !network) {
      Set(base.Text(), 2);
      Append(rest);
    } else {
      Set(rest);
    }
    return;
  }
  // Only a drive followed by a separator counts as absolute; "C:x" is joined onto the root.
  if (HasDrive(rest) && rest.Length() > 2 && IsSeparator(rest[2])) {
    Set(rest);
    return;
  }
  Set(base);
  StrPtr r(rest);
  for (;;) {
    // Leading "." steps are dropped and each ".." climbs: root "C:\a\b" with "..\..\c" gives
    // "C:\c", while "..x" stays because it has no boundary.
    int end = PrefixEnd(r, StrPtr("..", 2));
    if (end >= 0) {
      UpOneLevel(nullptr);
    } else if ((end = PrefixEnd(r, StrPtr(".", 1))) < 0) {
      break;
    }
    r.Set(r.Text() + end, r.Length() - end);
  }
  if (!IsEmpty() && !EndsInSeparator(*this) && !r.IsEmpty()) Append("\\", 1);
  Append(r);
}

bool PathNT::ToCanonical(const StrPtr& root, StrBuf* out) {
  int end = 0;
  // Root "null" makes the whole path canonical: "C:\x" gives "/C:/x".
  if (!(root == "null")) {
    end = PrefixEnd(*this, StrBuf(root));
    if (end < 0) return false;
  }
  StrPtr rest(Text() + end, Length() - end);
  if (!rest.IsEmpty() && !IsSeparator(rest[0])) out->Append("/", 1);
  AppendConverted(rest, '\\', '/', out);
  return true;
}

bool PathNT::UpOneLevel(StrBuf* last) {
  int rootLength = RootLength(*this);
  int before = Length();
  int lastSeparator = -1;
  for (int i = rootLength; i < Length();) {
    int len = CharLength(Text() + i);
    // A final separator is no split point, so "C:\a\b\" climbs to "C:\a" with last "b\".
    if (IsSeparator(Text()[i]) && len == 1 && i + 1 < Length())
      lastSeparator = i;
    i += len;
  }
  // With no separator past the root the path is cut to its root: "C:\a" becomes "C:\", a bare "a"
  // becomes empty, and "C:\" returns false.
  int cut = lastSeparator >= 0 ? lastSeparator : rootLength;
  int tail = lastSeparator >= 0 ? lastSeparator + 1 : rootLength;
  if (last) last->Set(StrPtr(Text() + tail, Length() - tail));
  if (cut < before) {
    SetLength(cut);
    Terminate();
  }
  return Length() < before;
}

bool PathNT::IsWithin(const StrPtr& root) {
  return PrefixEnd(*this, StrBuf(root)) >= 0;
}

}  // namespace q9
