#include "net/nethostnamematch.h"

#include <arpa/inet.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>

#include "net/netsockaddr.h"
#include "net/netsslcredentials.h"
#include "support/configurables.h"
#include "support/error.h"
#include "support/msgnet.h"

namespace q9 {

namespace {

// The subject's common name in UTF-8, empty when absent; false when it
// cannot be read whole (a NUL byte inside, or no UTF-8 form).
bool CommonNameOf(X509* certificate, StrBuf& out) {
  out.Clear();
  X509_NAME* name = X509_get_subject_name(certificate);
  int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (index < 0) return true;
  unsigned char* text = nullptr;
  int length = ASN1_STRING_to_UTF8(
      &text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
  if (length < 0) return false;
  const char* bytes = reinterpret_cast<const char*>(text);
  bool whole = static_cast<int>(strnlen(bytes, length)) == length;
  if (whole) out.Set(bytes, length);
  OPENSSL_free(text);
  return whole;
}

// Whether the domain has at least two labels, none of them empty and none
// holding a "*".
bool IsPlainDomain(const char* domain, const char* end) {
  int labels = 0;
  for (const char* label = domain; label <= end; ++labels) {
    const char* dot = static_cast<const char*>(
        std::memchr(label, '.', static_cast<size_t>(end - label)));
    const char* labelEnd = dot ? dot : end;
    if (labelEnd == label || std::memchr(label, '*', labelEnd - label))
      return false;
    label = labelEnd + 1;
  }
  return labels >= 2;
}

// Whether two names are equal when A-Z and a-z are taken for the same
// letters, as DNS names compare.
bool EqualsIgnoringCase(const StrPtr& a, const StrPtr& b) {
  return a.Length() == b.Length() &&
         StrPtr::FoldCompareN(a.Text(), b.Text(), a.Length()) == 0;
}

// Whether a "*.domain" pattern names the host: the "*" stands for exactly
// one whole, non-empty label, the leftmost, and the domain after it has at
// least two labels and is compared without case.
bool WildcardCovers(const StrPtr& pattern, const StrPtr& host) {
  const char* text = pattern.Text();
  if (pattern.Length() < 2 || text[0] != '*' || text[1] != '.') return false;
  if (!IsPlainDomain(text + 2, pattern.End())) return false;
  const char* dot =
      static_cast<const char*>(std::memchr(host.Text(), '.', host.Length()));
  if (!dot || dot == host.Text()) return false;
  StrPtr domain(dot + 1, static_cast<int>(host.End() - dot - 1));
  return EqualsIgnoringCase(domain, StrPtr(text + 2, pattern.Length() - 2));
}

// A numeric address: 4 bytes for IPv4, 16 for IPv6.
struct NumericAddress {
  int length = 0;
  unsigned char bytes[16];
};

// Reads an IPv4 or IPv6 address text (IPv6 also in brackets); false for
// anything else, such as a host name.
bool ParseNumericAddress(const StrPtr& text, NumericAddress* out) {
  StrBuf bare(text);
  if (bare.Length() >= 2 && bare[0] == '[' && bare[bare.Length() - 1] == ']')
    bare.Set(text.Text() + 1, text.Length() - 2);
  if (inet_pton(AF_INET, bare.Text(), out->bytes) == 1)
    out->length = 4;
  else if (inet_pton(AF_INET6, bare.Text(), out->bytes) == 1)
    out->length = 16;
  else
    return false;
  return true;
}

bool SameAddress(const NumericAddress& a, const unsigned char* bytes,
                 int length) {
  return a.length == length && std::memcmp(a.bytes, bytes, length) == 0;
}

// Whether a certificate's DNS name (an exact name or a "*." wildcard)
// names the host.
bool NameCovers(const StrPtr& pattern, const StrPtr& host) {
  return EqualsIgnoringCase(pattern, host) || WildcardCovers(pattern, host);
}

bool CommonNameMatches(const StrBuf& commonName, const StrPtr& serverName,
                       const NumericAddress* numeric) {
  const char* text = commonName.Text();
  if (numeric) {
    // An address stands for itself only: no wildcard, no host name.
    NumericAddress named;
    if (!ParseNumericAddress(commonName, &named) ||
        !SameAddress(*numeric, named.bytes, named.length))
      return false;
  } else if (!EqualsIgnoringCase(commonName, serverName)) {
    if (!WildcardCovers(commonName, serverName)) return false;
    if (SslTraceOn(2))
      DebugSwitches::Print("matched: Wildcard CN (%s) == %s\n", text,
                           serverName.Text());
    return true;
  }
  if (SslTraceOn(2)) DebugSwitches::Print("matched: CN == %s\n", text);
  return true;
}

struct NamesFree {
  void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};

// The text of a DNS entry; false when it holds a NUL byte.
bool DnsEntryText(const ASN1_IA5STRING* dns, StrBuf& out) {
  int length = ASN1_STRING_length(dns);
  const char* bytes = reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns));
  if (static_cast<int>(strnlen(bytes, length)) != length) return false;
  out.Set(bytes, length);
  return true;
}

// Whether an alternative name of the certificate names the server;
// hasNames tells whether it has any DNS or IP entry at all.
bool AltNamesMatch(X509* certificate, const StrPtr& serverName,
                   const NumericAddress* numeric, bool* hasNames, Error* e) {
  std::unique_ptr<GENERAL_NAMES, NamesFree> names(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
  if (!names) return false;
  int count = sk_GENERAL_NAME_num(names.get());
  for (int i = 0; i < count && !e->Failed(); ++i) {
    const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names.get(), i);
    StrBuf text;
    bool matched = false;
    if (entry->type == GEN_DNS) {
      if (!DnsEntryText(entry->d.dNSName, text)) {
        e->Set(MsgNet::CertMalformed);
        return false;
      }
      // A DNS name never stands for an address.
      matched = !numeric && NameCovers(text, serverName);
    } else if (entry->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* ip = entry->d.iPAddress;
      int length = ASN1_STRING_length(ip);
      if (length != 4 && length != 16) {
        e->Set(MsgNet::CertMalformed);
        return false;
      }
      matched =
          numeric && SameAddress(*numeric, ASN1_STRING_get0_data(ip), length);
      if (matched) NetNtop(ASN1_STRING_get0_data(ip), length == 16, text);
    } else {
      continue;
    }
    *hasNames = true;
    if (matched) {
      if (SslTraceOn(2))
        DebugSwitches::Print("matched: SAN == %s\n", text.Text());
      return true;
    }
  }
  return false;
}

}  // namespace

void MatchCertificateHost(X509* certificate, const StrPtr& serverName,
                          Error* e) {
  NumericAddress address;
  const NumericAddress* numeric =
      ParseNumericAddress(serverName, &address) ? &address : nullptr;
  bool hasAltNames = false;
  if (!serverName.IsEmpty() &&
      AltNamesMatch(certificate, serverName, numeric, &hasAltNames, e))
    return;
  if (e->Failed()) return;
  StrBuf commonName;
  if (!CommonNameOf(certificate, commonName)) {
    e->Set(MsgNet::CertMalformed);
    return;
  }
  // The common name stands in only for a certificate that names no
  // server in its alternative names.
  if (!serverName.IsEmpty() && !hasAltNames &&
      CommonNameMatches(commonName, serverName, numeric))
    return;
  e->Set(MsgNet::CertSubjectMismatch) << commonName << serverName;
}

}  // namespace q9
