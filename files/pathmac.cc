/*
 * Converts between colon-separated Macintosh paths and the slash-separated canonical form relative
 * to a root, and climbs and tests containment in colon syntax. PrefixEnd, a case-folded prefix
 * match that must end at a colon, underlies ToCanonical and IsWithin.
 */
#include "files/pathmac.h"

namespace q9 {

namespace {

char Lower(char c) { return StrPtr::FoldByte(c); }

bool EndsInColon(const StrPtr& text) {
  return !text.IsEmpty() && text[text.Length() - 1] == ':';
}

void AppendReplacing(const StrPtr& text, char from, char to, StrBuf* out) {
  int start = out->Length();
  out->Append(text);
  char* p = out->Value() + start;
  for (int i = 0; i < text.Length(); ++i)
    if (p[i] == from) p[i] = to;
}

}  // namespace

int PathMAC::PrefixEnd(const StrPtr& path, const StrPtr& prefix) {
  int n = prefix.Length();
  if (path.Length() < n) return -1;
  for (int i = 0; i < n; ++i)
    if (Lower(path[i]) != Lower(prefix[i])) return -1;
  // Path "Disk:dir:f" with prefix "disk:dir" returns 9, past the colon; prefix "Disk:di" returns
  // -1.
  if (n == 0 || prefix[n - 1] == ':' || path.Length() == n) return n;
  return path[n] == ':' ? n + 1 : -1;
}

void PathMAC::SetFromCanonical(const StrPtr& root, const StrPtr& canonical) {
  StrBuf tail(canonical);
  Set(root);
  if (!EndsInColon(*this)) Append(":", 1);
  AppendReplacing(tail, '/', ':', this);
}

void PathMAC::SetFromLocal(const StrPtr& root, const StrPtr& local) {
  StrBuf rest(local);
  if (!rest.IsEmpty() && rest[0] != ':' &&
      std::memchr(rest.Text(), ':', rest.Length())) {
    Set(rest);
    return;
  }
  Set(root);
  int i = 0;
  if (i < rest.Length() && rest[i] == ':') ++i;
  // Root "Disk:a:b" with "::c" climbs once and gives "Disk:a:c".
  for (; i < rest.Length() && rest[i] == ':'; ++i) UpOneLevel(nullptr);
  StrPtr r(rest.Text() + i, rest.Length() - i);
  if (IsEmpty() || (!EndsInColon(*this) && !r.IsEmpty())) Append(":", 1);
  Append(r);
}

bool PathMAC::ToCanonical(const StrPtr& root, StrBuf* out) {
  int end = PrefixEnd(*this, root);
  if (end < 0) return false;
  StrPtr rest(Text() + end, Length() - end);
  if (!rest.IsEmpty() && rest[0] != '/') out->Append("/", 1);
  AppendReplacing(rest, ':', '/', out);
  return true;
}

bool PathMAC::UpOneLevel(StrBuf* last) {
  int colon = -1;
  // Index 0 and the final byte are never split points: "Disk:a:" leaves "Disk" with last "a:".
  for (int i = Length() - 2; i >= 1; --i) {
    if (Text()[i] == ':') {
      colon = i;
      break;
    }
  }
  if (colon < 0) {
    if (last) last->Set(*this);
    return false;
  }
  if (last) last->Set(StrPtr(Text() + colon + 1, Length() - colon - 1));
  SetLength(colon);
  Terminate();
  return true;
}

bool PathMAC::IsWithin(const StrPtr& root) {
  return PrefixEnd(*this, root) >= 0;
}

}  // namespace q9
