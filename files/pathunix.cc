/*
 * Does "/" path arithmetic on the buffer itself, with PrefixEnd as the component-aware prefix test
 * behind SetFromLocal, ToCanonical and IsWithin.
 */
#include "files/pathunix.h"

#include <cstring>

namespace q9 {

int PathUNIX::PrefixEnd(const StrPtr& path, const StrPtr& prefix) {
  int n = prefix.Length();
  if (path.Length() < n) return -1;
  const char* p = path.Text();
  const char* q = prefix.Text();
  // Mostly the bytes are equal: one compare, and a byte at a time only
  // where they differ.
  for (int i = std::memcmp(p, q, n) ? 0 : n; i < n; ++i) {
    if (p[i] == q[i]) continue;
    if ((p[i] ^ q[i]) != 0x20 || !StrPtr::CaseModeCharEqual(p[i], q[i]))
      return -1;
  }
  // The prefix must end at a component boundary: with path "/a/bc", prefix "/a/b" gives -1 while
  // "/a" gives 3.
  if (n == 0 || q[n - 1] == '/') return n;
  if (path.Length() == n) return n;
  return p[n] == '/' ? n + 1 : -1;
}

void PathUNIX::SetFromCanonical(const StrPtr& root, const StrPtr& canonical) {
  StrBuf tail(canonical);  // the arguments may view this very buffer
  Set(root);
  if (IsEmpty() || Text()[Length() - 1] != '/') Append("/", 1);
  Append(tail);
}

void PathUNIX::SetFromLocal(const StrPtr& root, const StrPtr& local) {
  StrBuf rest(local);
  if (rest.Text()[0] == '/') {
    Set(rest);
    return;
  }
  Set(root);
  StrPtr r(rest);
  for (;;) {
    int end;
    // Each leading ".." climbs root one level, then one "." is dropped and the loop repeats: root
    // "/w/a" with "../x" gives "/w/x".
    while ((end = PrefixEnd(r, StrPtr("..", 2))) >= 0) {
      r.Set(r.Text() + end, r.Length() - end);
      UpOneLevel(nullptr);
    }
    if ((end = PrefixEnd(r, StrPtr(".", 1))) < 0) break;
    r.Set(r.Text() + end, r.Length() - end);
  }
  if (!IsEmpty() && Text()[Length() - 1] != '/' && !r.IsEmpty()) Append("/", 1);
  Append(r);
}

bool PathUNIX::ToCanonical(const StrPtr& root, StrBuf* out) {
  int end = PrefixEnd(*this, root);
  if (end < 0) return false;
  StrPtr rest(Text() + end, Length() - end);
  // With root "/w" and path "/w/a/b", out receives "/a/b".
  if (!rest.IsEmpty() && rest[0] != '/') out->Append("/", 1);
  out->Append(rest);
  return true;
}

bool PathUNIX::UpOneLevel(StrBuf* last) {
  int start = (Length() > 0 && Text()[0] == '/') ? 1 : 0;
  int before = Length();
  int cut = start;
  int tail = start;
  // Starting at Length()-2 ignores a trailing "/", and start keeps the leading "/" of an absolute
  // path. So "/w" becomes "/" with last "w", while "/" itself is left alone and returns false.
  for (int i = Length() - 2; i >= start; --i) {
    if (Text()[i] == '/') {
      cut = i;
      tail = i + 1;
      break;
    }
  }
  if (last) last->Set(StrPtr(Text() + tail, Length() - tail));
  if (cut < before) {
    SetLength(cut);
    Terminate();
  }
  return Length() < before;
}

bool PathUNIX::IsWithin(const StrPtr& root) {
  return PrefixEnd(*this, root) >= 0;
}

}  // namespace q9
