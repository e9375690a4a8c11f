/*
 * Does VMS path arithmetic by editing the bracketed directory part in place. FindDirectory records
 * the offsets of the first "[" and the next "]", and whether that part is exactly "[000000]".
 * AddDirectory, Climb and UpOneLevel call it first, because each edit moves those offsets.
 * SetFromCanonical and SetFromLocal start from root, add one directory per component and end with
 * AppendFileName, while ToCanonical walks the brackets back into "/" form.
 */
#include "files/pathvms.h"

namespace q9 {

namespace {

const char kRootDir[] = "[000000]";

char Lower(char c) { return StrPtr::FoldByte(c); }

}  // namespace

void PathVMS::FindDirectory() {
  const char* open =
      static_cast<const char*>(std::memchr(Text(), '[', Length()));
  const char* close =
      open ? static_cast<const char*>(std::memchr(open, ']', End() - open))
           : nullptr;
  if (!open || !close) {
    bracketOpen = bracketClose = -1;
    atRoot = 1;
    return;
  }
  bracketOpen = static_cast<int>(open - Text());
  bracketClose = static_cast<int>(close - Text());
  atRoot = StrPtr(open, bracketClose - bracketOpen + 1) == kRootDir;
}

void PathVMS::AddDirectory(const StrPtr& name) {
  FindDirectory();
  if (bracketOpen < 0) {
    Append("[", 1);
    Append(name);
    Append("]", 1);
    return;
  }
  StrBuf tail(StrPtr(Text() + bracketClose, Length() - bracketClose));
  // At the root, "[000000]" is replaced rather than extended: "D:[000000]" plus "A" gives "D:[A]",
  // and "D:[A]" plus "B" gives "D:[A.B]".
  if (atRoot) {
    SetLength(bracketOpen + 1);
  } else {
    SetLength(bracketClose);
    Append(".", 1);
  }
  Append(name);
  Append(tail);
}

bool PathVMS::Climb() {
  FindDirectory();
  if (bracketOpen < 0 || atRoot) return false;
  // A file name after "]" is dropped first, leaving the directory as it is. Only a bare directory
  // loses its last ".SUB", and a single level falls back to "[000000]".
  if (bracketClose + 1 < Length()) {
    SetLength(bracketClose + 1);
    Terminate();
    return true;
  }
  for (int i = bracketClose - 1; i > bracketOpen; --i) {
    if (Text()[i] == '.') {
      SetLength(i);
      Append("]", 1);
      return true;
    }
  }
  SetLength(bracketOpen);
  Append(kRootDir);
  return true;
}

void PathVMS::AppendFileName(const StrPtr& name) {
  Append(name);
  // A name with no "." gets a trailing one, so "README" is written "README.".
  if (!std::memchr(name.Text(), '.', name.Length())) Append(".", 1);
}

void PathVMS::SetFromCanonical(const StrPtr& root, const StrPtr& canonical) {
  StrBuf rest(canonical);
  Set(root);
  const char* p = rest.Text();
  const char* end = rest.End();
  const char* slash;
  while ((slash = static_cast<const char*>(std::memchr(p, '/', end - p)))) {
    AddDirectory(StrPtr(p, static_cast<int>(slash - p)));
    p = slash + 1;
  }
  AppendFileName(StrPtr(p, static_cast<int>(end - p)));
}

void PathVMS::SetFromLocal(const StrPtr& root, const StrPtr& local) {
  StrBuf rest(local);
  if (std::memchr(rest.Text(), ':', rest.Length())) {
    Set(rest);
    return;
  }
  Set(root);
  const char* p = rest.Text();
  const char* end = rest.End();
  if (p < end && *p == '[') {
    ++p;
    // A "[" not followed by "-" or "." is absolute: root's directory is reset to "[000000]",
    // keeping its device. With root "D:[A.B]", "[-.C]x.y" instead climbs to "D:[A]", adds "C" and
    // gives "D:[A.C]x.y".
    if (p < end && *p != '-' && *p != '.') {
      FindDirectory();
      SetLength(bracketOpen >= 0 ? bracketOpen : Length());
      Append(kRootDir);
    }
    for (; p < end && *p == '-'; ++p) Climb();
    if (p < end && *p == '.') ++p;
    while (p < end && *p != ']') {
      const char* q = p;
      while (q < end && *q != '.' && *q != ']') ++q;
      if (q > p) AddDirectory(StrPtr(p, static_cast<int>(q - p)));
      p = (q < end && *q == '.') ? q + 1 : q;
    }
    if (p < end) ++p;  // the "]"
  }
  if (p < end) AppendFileName(StrPtr(p, static_cast<int>(end - p)));
}

bool PathVMS::ToCanonical(const StrPtr& root, StrBuf* out) {
  int n = root.Length();
  int i = 0;
  bool subdirs = false;
  for (; i < n; ++i) {
    if (i >= Length()) return false;
    // Where root closes its bracket and the path goes on with ".", the path continues root's
    // directory: root "D:[A]" and path "D:[A.B]f.c" give "/B/f.c".
    if (root[i] == ']' && Text()[i] == '.') {
      subdirs = true;
      ++i;
      break;
    }
    if (Lower(root[i]) != Lower(Text()[i])) return false;
  }
  if (!subdirs && i < Length() && Text()[i] == '[') {
    subdirs = true;
    ++i;
  }
  out->Append("/", 1);
  const char* p = Text() + i;
  const char* end = End();
  if (subdirs) {
    while (p < end && *p != ']') {
      const char* q = p;
      while (q < end && *q != '.' && *q != ']') ++q;
      out->Append(p, static_cast<int>(q - p));
      out->Append("/", 1);
      p = (q < end && *q == '.') ? q + 1 : q;
    }
    if (p < end) ++p;
  }
  StrPtr name(p, static_cast<int>(end - p));
  const char* dot =
      static_cast<const char*>(std::memchr(name.Text(), '.', name.Length()));
  // Only a lone trailing "." is dropped, undoing AppendFileName: "README." gives "README".
  if (dot && dot == name.End() - 1) name.Set(name.Text(), name.Length() - 1);
  out->Append(name);
  return true;
}

bool PathVMS::UpOneLevel(StrBuf* last) {
  FindDirectory();
  // last gets what follows "]", which is empty when the path ends in its directory.
  int tail = bracketClose >= 0 ? bracketClose + 1 : 0;
  if (last) last->Set(StrPtr(Text() + tail, Length() - tail));
  return Climb();
}

}  // namespace q9
