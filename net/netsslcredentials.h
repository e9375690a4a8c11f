// NetSslCredentials: one side's TLS identity.
//
// On the server side it holds the private key and certificate (with its
// chain) read from the TLS directory named by Q9SSLDIR, or generated
// there as a new key and self-signed certificate.  On the client side it
// holds the server's certificate and chain after a handshake, with the
// chain verification result of every depth, and answers the trust
// questions about them: the key fingerprint, whether the certificate was
// self-signed, whether the chain is valid and whether its names match the
// server address.
//
//   NetSslCredentials credentials;
//   credentials.ReadCredentials(&e);
//   if (!e.Failed()) use(credentials.Key(), credentials.Certificate());
#ifndef NET_NETSSLCREDENTIALS_H
#define NET_NETSSLCREDENTIALS_H

#include <openssl/types.h>

#include <cstdio>
#include <vector>

#include "support/strbuf.h"

// OpenSSL's name for STACK_OF(X509), declared outside our namespace.
struct stack_st_X509;

namespace q9 {

class Error;

// Whether traces of the "ssl" debug level at `level` or above are on.
bool SslTraceOn(int level);
// OpenSSL's text for an error code ("error:...").
StrBuf SslErrorText(unsigned long code);
// Whether the queued error is OpenSSL 3's report of a peer that closed the
// socket without a close notification: the end of the stream, not a
// protocol fault.
bool IsUnexpectedEof(unsigned long queued);
// The name a client contacts a server by and sends in its handshake: the
// configured host, "localhost" when the address names none.
StrPtr SslServerName(const StrPtr& configuredHost);

class NetSslCredentials {
 public:
  // A test-mode object names its host "TestHost" and uses /tmp/4kssldir.
  explicit NetSslCredentials(int testMode = 0);
  // Copies share the key, certificate and chain without owning them.
  NetSslCredentials(const NetSslCredentials& other);
  NetSslCredentials& operator=(const NetSslCredentials& other);
  ~NetSslCredentials();

  // Accessors.
  const StrBuf* Fingerprint() const { return &fingerprint_; }
  X509* Certificate() const { return certificate_; }
  EVP_PKEY* Key() const { return key_; }
  // The chain certificate at index i (depth i + 1), null beyond the end.
  X509* ChainAt(int i) const;
  int ChainCount() const { return static_cast<int>(chain_.size()); }
  // The verification result recorded for a depth, -1 when none.
  int VerifyResultAt(int depth) const;
  void SetOwnsKey(int owns) { ownsKey_ = owns != 0; }
  void SetOwnsCertificate(int owns) { ownsCertificate_ = owns != 0; }
  // Subject fields "C", "CN", "ST", "L" and "O"; other names are ignored.
  void SetSubjectField(const char* name, const StrPtr& value);
  const StrBuf& SubjectField(const char* name) const;
  void SetDirectory(const StrPtr& directory) { directory_ = directory; }
  const StrBuf& Directory() const { return directory_; }
  int Validity() const { return validity_; }
  int StartOffsetDays() const { return startOffsetDays_; }
  int Unit() const { return unit_; }

  // Server side: the TLS directory.
  void ReadCredentials(Error* e);
  void GenerateCredentials(Error* e);
  void ParseConfig(Error* e);
  void WriteCredentials(const StrPtr& keyPath, const StrPtr& certPath,
                        Error* e);
  void MakeSslCredentials(Error* e);
  void ValidateSslDir(Error* e);
  void ValidateCredentialFiles(Error* e);
  void CompareUids(Error* e);
  void CompareDirUid(Error* e);
  void GetCredentialsFiles(StrBuf& keyPath, StrBuf& certPath) const;
  void RequireCredentials(Error* e);
  void EnsureKeyPair(Error* e);
  // The certificate's end time as OpenSSL prints it; empty on failure.
  void GetExpiration(StrBuf& out) const;

  // Client side: the peer's certificate.  The chain is verified for a
  // TLS server's purpose at the given security level (at least 1).
  void AdoptPeerChain(X509* certificate, STACK_OF(X509) * chain,
                      X509_STORE* store, int securityLevel, Error* e);
  static int VerifyCallback(int ok, X509_STORE_CTX* context);
  void RecordVerifyError(int depth, int result, X509* certificate);
  // Whether the server sent a lone leaf that is self-signed: its issuer
  // is its subject and its own key signed it.
  int HasSelfSignedLeaf() const;
  // Reports the first failed depth.  ignoreMinor relaxes only a result
  // that leaves who vouches for the key unquestioned (the leaf's purpose);
  // a chain that does not end in a certificate authority of the store
  // fails either way.
  void ValidateChain(int ignoreMinor, Error* e);
  // Whether the certificate names the server the client contacted (the
  // name it sent in the handshake), by the rules of nethostnamematch.h.
  // The result travels in e only.
  void ValidateSubject(const StrPtr& serverName, Error* e);

  // Shared.
  void GetFingerprintFromCert(Error* e);
  static void ValidateCertDateRange(X509* certificate, Error* e);
  // Key generation progress: ".", "+", "*" and a newline at "ssl" >= 3.
  static int KeyGenProgress(EVP_PKEY_CTX* context);

 private:
  static const char* const kSubjectOrder[];
  StrBuf* FieldNamed(const char* name);
  void ApplyConfigLine(const StrPtr& name, const StrPtr& value, Error* e);
  // Fills the new certificate; the failing call's name, or null.
  const char* CertificateBuildFailure();
  void ReadChain(FILE* file, Error* e);
  void ReleaseKey();
  void ReleaseCertificates();
  void CopyFrom(const NetSslCredentials& other);
  void ResetVerifyResults();

  EVP_PKEY* key_ = nullptr;
  X509* certificate_ = nullptr;
  std::vector<X509*> chain_;  // owned with the certificate
  std::vector<int> verifyResults_;
  StrBuf fingerprint_;
  StrBuf country_;
  StrBuf commonName_;
  StrBuf state_;
  StrBuf locality_;
  StrBuf organisation_;
  int validity_ = 730;
  int startOffsetDays_ = 0;
  int unit_ = 86400;
  bool ownsKey_ = false;
  bool ownsCertificate_ = false;
  StrBuf directory_;
};

}  // namespace q9

#endif  // NET_NETSSLCREDENTIALS_H
