// Host-name matching: whether a server's certificate names the server a
// client contacted (the name it sent in its handshake).
//
// An address, IPv4 or IPv6 (with or without brackets), is named only by an
// equal address entry among the certificate's alternative names, or by an
// equal address in its common name when it has no alternative names.  A
// host name is named by a DNS entry, exact or wildcard, or by the common
// name the same way when there are no alternative names.  A wildcard "*."
// stands for one whole, non-empty leftmost label over a domain of at least
// two labels.  An empty name never matches.
//
//   Error e;
//   MatchCertificateHost(certificate, StrPtr("build.example.com"), &e);
//   if (e.Failed()) refuse(e);
#ifndef NET_NETHOSTNAMEMATCH_H
#define NET_NETHOSTNAMEMATCH_H

#include <openssl/types.h>

#include "support/strbuf.h"

namespace q9 {

class Error;

// Adds nothing when the certificate names the server; otherwise
// "Certificate's subject (%subject%) doesn't match Q9PORT (%port%).", or
// "Certificate is malformed." for a name holding a NUL byte or an address
// entry of a length no address has.
void MatchCertificateHost(X509* certificate, const StrPtr& serverName,
                          Error* e);

}  // namespace q9

#endif  // NET_NETHOSTNAMEMATCH_H
