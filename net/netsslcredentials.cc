/*
 * Holds one TLS key and certificate with its chain, loaded from or generated into a directory, and
 * records per-depth verification results for a peer's certificate. Reading checks the owner and
 * permission of the directory and of privatekey.txt and certificate.txt. It then loads an RSA key,
 * the certificate and any following chain certificates, date-checks each, and computes a
 * colon-separated SHA-1 fingerprint of the public key. Generation takes subject fields, validity
 * and units from config.txt, makes a 2048-bit RSA key and a self-signed certificate, and writes
 * both files with permission 0600. AdoptPeerChain runs X509 verification, whose callback fills
 * verifyResults_ and chain_ by depth, and ValidateChain turns those results into errors. ownsKey_
 * and ownsCertificate_ decide what is freed, and copies share the pointers without owning them.
 */
#include "net/netsslcredentials.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "files/environment.h"
#include "files/filesys.h"
#include "files/hostinfo.h"
#include "files/pathsys.h"
#include "net/nethostnamematch.h"
#include "support/configurables.h"
#include "support/error.h"
#include "support/msgnet.h"
#include "support/msgos.h"

namespace q9 {

bool SslTraceOn(int level) { return DebugSwitches::Level(DebugSsl) >= level; }

// Texts longer than the 256-byte buffer are cut short.
StrBuf SslErrorText(unsigned long code) {
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return StrBuf(text);
}

// Matches the TLS library's unexpected-EOF reason, which marks a peer that closed without a TLS
// close.
bool IsUnexpectedEof(unsigned long queued) {
  return ERR_GET_LIB(queued) == ERR_LIB_SSL &&
         ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

StrPtr SslServerName(const StrPtr& configuredHost) {
  return configuredHost.IsEmpty() ? StrPtr("localhost") : configuredHost;
}

namespace {

const char kDefaultLocality[] = "Greywater";
const char kTestDirectory[] = "/tmp/4kssldir";
// This is the upper bound on the DER public key size that GetFingerprintFromCert will encode.
const int kMaxPublicKeyDer = 20480;
// This is the starting number of verifyResults_ slots, each -1 for no result; RecordVerifyError
// grows the vector as needed.
const int kInitialVerifySlots = 5;

// OpenSSL's text for the oldest queued error, or "failed" when none.
StrBuf OpenSslErrorText() {
  unsigned long code = ERR_peek_error();
  return code ? SslErrorText(code) : StrBuf("failed");
}

void SetOpenSslError(Error* e, const char* step) {
  e->SetNetError(step, OpenSslErrorText().Text());
}

// A FILE* closed when it goes out of scope.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using ScopedFile = std::unique_ptr<FILE, FileCloser>;

// Gives an empty buffer for a null name or a failed conversion; longer names are cut to fit 256
// bytes.
StrBuf OneLineName(X509_NAME* name) {
  char text[256];
  if (!name || !X509_NAME_oneline(name, text, sizeof text)) return StrBuf();
  return StrBuf(text);
}

// The ASN.1 time as OpenSSL prints it ("Mar  1 12:00:00 2030 GMT").
StrBuf PrintedTime(const ASN1_TIME* time) {
  // The result is empty when the BIO cannot be made or printing fails. The memory data has no
  // terminating NUL, so its length is passed.
  StrBuf out;
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return out;
  if (ASN1_TIME_print(bio, time)) {
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    if (length > 0) out.Set(data, static_cast<int>(length));
  }
  BIO_free(bio);
  return out;
}

// The detail text of a verification result, as the traces show it.
StrBuf VerifyDetail(int result, X509* certificate) {
  // The detail is empty for a null certificate and for results that carry no detail.
  StrBuf detail;
  if (!certificate) return detail;
  switch (result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      detail << "issuer= " << OneLineName(X509_get_issuer_name(certificate));
      break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
      detail << "notBefore=" << PrintedTime(X509_get0_notBefore(certificate));
      break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      detail << "notAfter=" << PrintedTime(X509_get0_notAfter(certificate));
      break;
    case X509_V_ERR_NO_EXPLICIT_POLICY:
      detail << "policies";
      break;
    default:
      break;
  }
  return detail;
}

// Results that leave who vouches for the key in doubt are never relaxed:
// a chain that does not end in a certificate authority of the store is
// not trusted.  The one relaxed result is the leaf's own purpose (the key
// usage its authority granted), and only because verification goes on
// past it, so that every signature and date is still checked.
bool IsRelaxableVerifyResult(int depth, int result) {
  return depth == 0 && result == X509_V_ERR_INVALID_PURPOSE;
}

// Whether the certificate names itself as its issuer and its own key
// signed it.
bool IsSelfSigned(X509* certificate) {
  if (!certificate) return false;
  if (X509_NAME_cmp(X509_get_subject_name(certificate),
                    X509_get_issuer_name(certificate)) != 0)
    return false;
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  // A signature that does not verify is an answer, not an error to leave
  // queued for whoever reads OpenSSL's errors next.
  ERR_set_mark();
  bool signedByItself = key && X509_verify(certificate, key) == 1;
  ERR_pop_to_mark();
  return signedByItself;
}

// Minor results report the chain rather than the certificate as failed.
bool IsMinorVerifyResult(int result) {
  switch (result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_CHAIN_TOO_LONG:
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_INVALID_PURPOSE:
      return true;
    default:
      return false;
  }
}

// The ex-data slot through which the verification callback finds the
// credentials being verified; made once per process.
int VerifyExDataIndex() {
  // C++ static initialisation runs the index creation once, even with concurrent first calls.
  static const int index =
      X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Strips spaces and tabs from both ends; all-blank input gives an empty view.
StrPtr Trimmed(const char* begin, const char* end) {
  while (begin < end && IsBlank(*begin)) ++begin;
  while (end > begin && IsBlank(end[-1])) --end;
  return StrPtr(begin, static_cast<int>(end - begin));
}

// A new FileSys of the kind for the path; owned by the caller.
std::unique_ptr<FileSys> FileAt(FileKind kind, const StrPtr& path) {
  std::unique_ptr<FileSys> file(FileSys::Make(kind));
  if (file) file->SetPath(path);
  return file;
}

}  // namespace

// ---- Construction and copies ----

NetSslCredentials::NetSslCredentials(int testMode)
    : verifyResults_(kInitialVerifySlots, -1),
      country_("US"),
      state_("CA"),
      locality_(kDefaultLocality),
      organisation_("Tarvonex Autogen Cert") {
  // Test mode fixes the common name and directory and skips the host-name and environment lookups.
  if (testMode) {
    commonName_.Set("TestHost");
    directory_.Set(kTestDirectory);
    return;
  }
  HostInfo::HostName(commonName_);
  Environment environment;
  // Without Q9SSLDIR the directory stays empty, which ValidateSslDir reports as invalid.
  const char* dir = environment.Get("Q9SSLDIR");
  if (dir) directory_.Set(dir);
}

// Verification results are not copied, and CopyFrom leaves the copy owning nothing, so only the
// original frees the key and certificates.
NetSslCredentials::NetSslCredentials(const NetSslCredentials& other)
    : verifyResults_(kInitialVerifySlots, -1) {
  CopyFrom(other);
}

// The target's key and certificates are freed first if it owned them; it then shares other's
// pointers without owning them.
NetSslCredentials& NetSslCredentials::operator=(
    const NetSslCredentials& other) {
  if (this == &other) return *this;
  ReleaseKey();
  ReleaseCertificates();
  CopyFrom(other);
  ResetVerifyResults();
  return *this;
}

NetSslCredentials::~NetSslCredentials() {
  ReleaseKey();
  ReleaseCertificates();
}

// Pointers are copied, not duplicated, and both ownership flags are cleared so the copy never
// frees them.
void NetSslCredentials::CopyFrom(const NetSslCredentials& other) {
  key_ = other.key_;
  certificate_ = other.certificate_;
  chain_ = other.chain_;
  fingerprint_ = other.fingerprint_;
  country_ = other.country_;
  commonName_ = other.commonName_;
  state_ = other.state_;
  locality_ = other.locality_;
  organisation_ = other.organisation_;
  validity_ = other.validity_;
  startOffsetDays_ = other.startOffsetDays_;
  unit_ = other.unit_;
  directory_ = other.directory_;
  ownsKey_ = false;
  ownsCertificate_ = false;
}

// Frees only an owned key but forgets the pointer in every case.
void NetSslCredentials::ReleaseKey() {
  if (ownsKey_ && key_) EVP_PKEY_free(key_);
  key_ = nullptr;
  ownsKey_ = false;
}

// chain_ entries are freed only when owned, matching RecordVerifyError, which takes references
// only in that case.
void NetSslCredentials::ReleaseCertificates() {
  if (ownsCertificate_) {
    if (certificate_) X509_free(certificate_);
    for (X509* link : chain_)
      if (link) X509_free(link);
  }
  certificate_ = nullptr;
  chain_.clear();
  ownsCertificate_ = false;
}

void NetSslCredentials::ResetVerifyResults() {
  verifyResults_.assign(kInitialVerifySlots, -1);
}

// Index i holds the certificate at verification depth i + 1, because the leaf is certificate_.
X509* NetSslCredentials::ChainAt(int i) const {
  return i >= 0 && i < ChainCount() ? chain_[i] : nullptr;
}

// -1 means no result was recorded at that depth, which includes depths beyond the slots.
int NetSslCredentials::VerifyResultAt(int depth) const {
  if (depth < 0 || depth >= static_cast<int>(verifyResults_.size())) return -1;
  return verifyResults_[depth];
}

// The subject fields in the order a generated certificate names them.
const char* const NetSslCredentials::kSubjectOrder[] = {"C", "ST", "L",
                                                        "O", "CN", nullptr};

// fields must stay in kSubjectOrder's order, because one index picks from both. An unknown or
// lower-case name gives null.
StrBuf* NetSslCredentials::FieldNamed(const char* name) {
  StrBuf* fields[] = {&country_, &state_, &locality_, &organisation_,
                      &commonName_};
  for (int i = 0; kSubjectOrder[i]; ++i)
    if (!std::strcmp(kSubjectOrder[i], name)) return fields[i];
  return nullptr;
}

void NetSslCredentials::SetSubjectField(const char* name, const StrPtr& value) {
  StrBuf* field = FieldNamed(name);
  if (field) *field = value;
}

// Unknown names get a shared empty buffer rather than null.
const StrBuf& NetSslCredentials::SubjectField(const char* name) const {
  static const StrBuf none;
  const StrBuf* field = const_cast<NetSslCredentials*>(this)->FieldNamed(name);
  return field ? *field : none;
}

// ---- The TLS directory ----

void NetSslCredentials::GetCredentialsFiles(StrBuf& keyPath,
                                            StrBuf& certPath) const {
  std::unique_ptr<PathSys> path(PathSys::Make());
  path->SetFromLocal(directory_, StrPtr("privatekey.txt"));
  keyPath = *path;
  path->SetFromLocal(directory_, StrPtr("certificate.txt"));
  certPath = *path;
}

// An empty directory skips the status call and so fails as invalid. The directory must carry
// exactly owner-only permission, either full or read-and-execute, and must then belong to the
// effective user.
void NetSslCredentials::ValidateSslDir(Error* e) {
  std::unique_ptr<FileSys> dir = FileAt(KindBinary, directory_);
  int status = directory_.IsEmpty() ? 0 : dir->GetStatus();
  if (!(status & StatExists) || !(status & StatIsDir)) {
    e->Set(MsgNet::SslDirInvalid);
    return;
  }
  if (!dir->HasExactPerms(PermOwnerAll) &&
      !dir->HasExactPerms(PermOwnerReadExec)) {
    e->Set(MsgNet::SslDirInsecure);
    return;
  }
  CompareDirUid(e);
}

void NetSslCredentials::CompareDirUid(Error* e) {
  std::unique_ptr<FileSys> dir = FileAt(KindBinary, directory_);
  if (dir->GetOwnerUid() != static_cast<int>(geteuid()))
    e->Set(MsgNet::SslDirNotOwner);
}

// The key file, the certificate file and then the directory must all belong to the effective user;
// the first mismatch sets the error.
void NetSslCredentials::CompareUids(Error* e) {
  StrBuf keyPath, certPath;
  GetCredentialsFiles(keyPath, certPath);
  for (const StrBuf* path : {&keyPath, &certPath}) {
    if (FileAt(KindBinary, *path)->GetOwnerUid() !=
        static_cast<int>(geteuid())) {
      e->Set(MsgNet::SslDirNotOwner);
      return;
    }
  }
  CompareDirUid(e);
}

// Existence is checked before ownership, and ownership before permission. Each file must be
// exactly owner read-write or owner read-only.
void NetSslCredentials::ValidateCredentialFiles(Error* e) {
  StrBuf keyPath, certPath;
  GetCredentialsFiles(keyPath, certPath);
  if (!FileSys::ExistsAt(keyPath.Text()) ||
      !FileSys::ExistsAt(certPath.Text())) {
    e->Set(MsgNet::SslCredsMissingFiles);
    return;
  }
  CompareUids(e);
  if (e->Failed()) return;
  for (const StrBuf* path : {&keyPath, &certPath}) {
    std::unique_ptr<FileSys> file = FileAt(KindBinary, *path);
    if (!file->HasExactPerms(PermOwnerReadWrite) &&
        !file->HasExactPerms(PermOwnerRead)) {
      e->Set(MsgNet::SslDirInsecure);
      return;
    }
  }
}

// ---- Reading ----

namespace {

// On failure both the errno text and the missing-files message are set; a non-null result is the
// caller's to close.
FILE* OpenCredentialFile(const StrBuf& path, Error* e) {
  FILE* file = std::fopen(path.Text(), "r");
  if (!file) {
    e->SetNetError("fopen", std::strerror(errno));
    e->Set(MsgNet::SslCredsMissingFiles);
  }
  return file;
}

}  // namespace

// Directory and file checks come first, and any failure stops the read before a file is opened.
void NetSslCredentials::ReadCredentials(Error* e) {
  ValidateSslDir(e);
  if (!e->Failed()) ValidateCredentialFiles(e);
  if (e->Failed()) {
    if (SslTraceOn(1))
      DebugSwitches::Print("NetSslCredentials: TLS directory check failed\n");
    return;
  }
  StrBuf keyPath, certPath;
  GetCredentialsFiles(keyPath, certPath);
  ScopedFile keyFile(OpenCredentialFile(keyPath, e));
  if (!keyFile) return;
  // Stale queued errors are cleared so that a failure below reports this step, since
  // OpenSslErrorText reads the oldest entry.
  ERR_clear_error();
  // The empty string serves as the passphrase, so an encrypted key reads only when its passphrase
  // is empty.
  EVP_PKEY* key = PEM_read_PrivateKey(keyFile.get(), nullptr, nullptr,
                                      const_cast<char*>(""));
  if (!key) {
    SetOpenSslError(e,
                    "NetSslCredentials::ReadCredentials PEM_read_PrivateKey");
    return;
  }
  // A non-RSA key is freed and refused, and the key already held is kept.
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    EVP_PKEY_free(key);
    e->Set(MsgNet::SslKeyNotRsa);
    return;
  }
  // The key is installed as soon as it is read, so a failure while reading the certificate leaves
  // the new key beside whatever certificate was held.
  ReleaseKey();
  key_ = key;
  ownsKey_ = true;

  ScopedFile certFile(OpenCredentialFile(certPath, e));
  if (!certFile) return;
  X509* certificate = PEM_read_X509(certFile.get(), nullptr, nullptr, nullptr);
  if (!certificate) {
    SetOpenSslError(e, "NetSslCredentials::ReadCredentials PEM_read_X509");
    return;
  }
  ReleaseCertificates();
  certificate_ = certificate;
  ownsCertificate_ = true;
  // A certificate outside its dates sets the error but stays installed and owned, and then no
  // chain or fingerprint is read.
  ValidateCertDateRange(certificate_, e);
  if (e->Failed()) return;
  // Reading continues in the same file past the leaf: any further PEM certificates form the chain,
  // in file order.
  ReadChain(certFile.get(), e);
  if (e->Failed()) return;
  // ReadChain ends on a failed PEM read, which queues an error; clearing it keeps it out of later
  // reports.
  ERR_clear_error();
  GetFingerprintFromCert(e);
}

void NetSslCredentials::ReadChain(FILE* file, Error* e) {
  for (;;) {
    X509* link = PEM_read_X509(file, nullptr, nullptr, nullptr);
    if (!link) return;  // the end of the PEM data
    // Each link is stored before its date check, so a failing link still sits in chain_ and is
    // freed with the rest.
    chain_.push_back(link);
    ValidateCertDateRange(link, e);
    if (e->Failed()) return;
  }
}

// ---- Generation ----

void NetSslCredentials::GenerateCredentials(Error* e) {
  StrBuf keyPath, certPath;
  GetCredentialsFiles(keyPath, certPath);
  // failedStep only names the failing stage for the trace; each step sets the error itself.
  const char* failedStep = nullptr;
  ValidateSslDir(e);
  if (e->Failed()) {
    failedStep = "ValidateSslDir";
  } else if (FileSys::ExistsAt(keyPath.Text()) ||
             FileSys::ExistsAt(certPath.Text())) {
    // Generation refuses to run when either credential file already exists.
    e->Set(MsgNet::SslDirHasCreds);
    failedStep = "existing credentials";
  } else {
    ParseConfig(e);
    // A key and certificate already held are written as they are instead of being generated.
    if (!e->Failed() && (!key_ || !certificate_)) MakeSslCredentials(e);
    if (!e->Failed()) WriteCredentials(keyPath, certPath, e);
    if (e->Failed()) failedStep = "generation";
  }
  if (failedStep) {
    if (SslTraceOn(1))
      DebugSwitches::Print(
          "NetSslCredentials::GenerateCredentials: %s failed\n", failedStep);
    return;
  }
  ownsKey_ = true;
  ownsCertificate_ = true;
}

// A missing config.txt is not an error; the current field values stand.
void NetSslCredentials::ParseConfig(Error* e) {
  std::unique_ptr<PathSys> path(PathSys::Make());
  path->SetFromLocal(directory_, StrPtr("config.txt"));
  std::unique_ptr<FileSys> file = FileAt(KindText | KindNewlineCrLf, *path);
  file->Open(AccessRead, e);
  if (e->Failed()) {
    if (SslTraceOn(3))
      DebugSwitches::Print("NetSslCredentials: no config.txt in %s\n",
                           directory_.Text());
    e->Clear();
    return;
  }
  StrBuf line;
  // Lines without '=' are skipped, and names starting with '#' are comments. "CN = my host" sets
  // the common name to "my host", keeping inner blanks.
  while (!e->Failed() && file->ReadOneLine(&line, e) != 0) {
    line.TrimTrailingSpaces();
    const char* equals =
        static_cast<const char*>(std::memchr(line.Text(), '=', line.Length()));
    if (!equals) continue;
    StrPtr name = Trimmed(line.Text(), equals);
    StrPtr value = Trimmed(equals + 1, line.End());
    if (name.Length() > 0 && name[0] == '#') continue;
    ApplyConfigLine(StrBuf(name), StrBuf(value), e);
  }
  // Checks that validity_ times unit_ fits an int. With UNITS=hours (3600), INT_MAX / 3600 is
  // 596523, so EX=600000 is rejected.
  if (!e->Failed() && INT_MAX / unit_ < validity_)
    e->Set(MsgNet::SslConfigEx) << validity_;
  // A close failure goes to its own Error and is ignored, so it cannot fail the parse.
  Error closeError;
  file->Close(&closeError);
}

void NetSslCredentials::ApplyConfigLine(const StrPtr& name, const StrPtr& value,
                                        Error* e) {
  // Subject fields, by the exact names C, ST, L, O or CN, are matched first.
  StrBuf* field = FieldNamed(name.Text());
  if (field) {
    *field = value;
  } else if (name == "EX") {
    // EX must be a whole count from 1 to INT_MAX; zero, negative or larger values set SslConfigEx.
    int64_t count = value.Atoi64();
    if (count <= 0 || count > INT_MAX) {
      e->Set(MsgNet::SslConfigEx) << value;
      return;
    }
    validity_ = static_cast<int>(count);
  } else if (name == "SV") {
    // SV is a start offset in days and is not range-checked; a negative value backdates the
    // certificate.
    startOffsetDays_ = value.Atoi();
  } else if (name == "UNITS") {
    static const struct {
      const char* name;
      int seconds;
    } kUnits[] = {{"secs", 1}, {"mins", 60}, {"hours", 3600}, {"days", 0}};
    // Unit names must match exactly, and "days" leaves unit_ as it was; any other value sets
    // SslConfigUnits.
    for (const auto& unit : kUnits) {
      if (value != unit.name) continue;
      // "days" keeps the unit as it stands.
      if (unit.seconds) unit_ = unit.seconds;
      return;
    }
    e->Set(MsgNet::SslConfigUnits);
  } else if (SslTraceOn(1)) {
    // Unknown names are only traced and are not errors.
    DebugSwitches::Print(
        "Certificate configuration file option \"%s\" unknown.\n", name.Text());
  }
}

namespace {

// Creates the file for writing with owner-only permission from the start,
// so that a private key is never readable by others, even for a moment.
FILE* CreatePrivateFile(const StrPtr& path, Error* e) {
  // O_CLOEXEC keeps the descriptor out of child processes, and if fdopen fails the raw descriptor
  // is closed here.
  int fd = open(path.Text(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FILE* file = fd < 0 ? nullptr : fdopen(fd, "w");
  if (!file) {
    if (fd >= 0) close(fd);
    e->SetNetError("fopen", std::strerror(errno));
  }
  return file;
}

// Closes the file and gives it permission 0600; false when the data did not
// reach the file.
bool FinishPrivateFile(ScopedFile file, const StrPtr& path, Error* e) {
  // Releasing the unique_ptr lets fclose's result be checked; the permission is set even when the
  // close fails.
  bool written = std::fclose(file.release()) == 0;
  FileAt(KindBinary, path)->SetPerms(PermOwnerReadWrite, e);
  return written;
}

}  // namespace

void NetSslCredentials::WriteCredentials(const StrPtr& keyPath,
                                         const StrPtr& certPath, Error* e) {
  // The key file is written first, and the certificate is attempted only if that succeeded.
  ScopedFile keyFile(CreatePrivateFile(keyPath, e));
  if (!keyFile) return;
  bool ok = PEM_write_PrivateKey(keyFile.get(), key_, nullptr, nullptr, 0,
                                 nullptr, nullptr) == 1;
  if (!FinishPrivateFile(std::move(keyFile), keyPath, e)) ok = false;
  if (!ok) {
    e->SetNetError("NetSslCredentials::WriteCredentials PEM_write_PrivateKey",
                   "failed");
    e->Set(MsgNet::SslGenerateFailed);
    return;
  }
  ScopedFile certFile(CreatePrivateFile(certPath, e));
  if (!certFile) {
    e->Set(MsgNet::SslGenerateFailed);
    return;
  }
  ok = PEM_write_X509(certFile.get(), certificate_) == 1;
  if (!FinishPrivateFile(std::move(certFile), certPath, e)) ok = false;
  if (!ok) {
    e->SetNetError("NetSslCredentials::WriteCredentials PEM_write_X509",
                   "failed");
    e->Set(MsgNet::SslGenerateFailed);
  }
}

// This is the keygen progress callback. At trace level 3, stages 0 to 3 print '.', '+', '*' and a
// newline, and returning 1 lets generation go on.
int NetSslCredentials::KeyGenProgress(EVP_PKEY_CTX* context) {
  static const char kMarks[] = ".+*\n";
  int stage = EVP_PKEY_CTX_get_keygen_info(context, 0);
  if (SslTraceOn(3) && stage >= 0 && stage <= 3)
    DebugSwitches::Print("%c", kMarks[stage]);
  return 1;
}

namespace {

struct KeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct BignumFree {
  void operator()(BIGNUM* number) const { BN_free(number); }
};

// A new 2048-bit RSA key with exponent 65537; null with the failing
// step's name.
EVP_PKEY* GenerateRsaKey(const char** failedStep) {
  // The context and exponent are freed on every path; only the key, null on failure, leaves the
  // function.
  std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(
      EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  std::unique_ptr<BIGNUM, BignumFree> exponent(BN_new());
  EVP_PKEY* key = nullptr;
  // The first setup step that fails names itself in failedStep, and no later step runs.
  if (!context || EVP_PKEY_keygen_init(context.get()) <= 0)
    *failedStep = "EVP_PKEY_keygen_init";
  else if (!exponent || !BN_set_word(exponent.get(), RSA_F4))
    *failedStep = "BN_set_word";
  else if (EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), 2048) <= 0 ||
           EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent.get()) <=
               0)
    *failedStep = "EVP_PKEY_CTX_set_rsa_keygen_bits";
  else {
    EVP_PKEY_CTX_set_cb(context.get(), NetSslCredentials::KeyGenProgress);
    if (EVP_PKEY_keygen(context.get(), &key) <= 0) {
      *failedStep = "EVP_PKEY_keygen";
      key = nullptr;
    }
  }
  return key;
}

}  // namespace

// The new key and a blank certificate are installed and owned before building, because
// CertificateBuildFailure works on the members. The previous ones are freed, and any failure then
// frees the new pair too, leaving no key or certificate.
void NetSslCredentials::MakeSslCredentials(Error* e) {
  const char* failedStep = nullptr;
  EVP_PKEY* key = GenerateRsaKey(&failedStep);
  X509* certificate = key ? X509_new() : nullptr;
  if (key && !certificate) failedStep = "X509_new";
  ReleaseKey();
  ReleaseCertificates();
  key_ = key;
  certificate_ = certificate;
  ownsKey_ = true;
  ownsCertificate_ = true;
  if (!failedStep) failedStep = CertificateBuildFailure();
  if (!failedStep) return;
  e->SetNetError(failedStep, "failed");
  e->Set(MsgNet::SslGenerateFailed);
  ReleaseKey();
  ReleaseCertificates();
}

// Builds a self-signed certificate in place: serial 1, issuer equal to subject, signed with SHA-1
// by its own key; returns the failing call's name or null.
const char* NetSslCredentials::CertificateBuildFailure() {
  X509* cert = certificate_;
  // Version 3 certificate (its version field holds 2).
  if (!X509_set_version(cert, X509_VERSION_3)) return "X509_set_version";
  if (!ASN1_INTEGER_set(X509_get_serialNumber(cert), 1))
    return "ASN1_INTEGER_set";
  // The start date is now plus startOffsetDays_ days, so SV=-1 gives now minus 86400 seconds.
  if (!X509_gmtime_adj(X509_getm_notBefore(cert),
                       static_cast<long>(startOffsetDays_) * 86400L))
    return "X509_gmtime_adj";
  // The end date is now plus validity_ units, so EX=48 with UNITS=hours gives now plus 172800
  // seconds.
  if (!X509_gmtime_adj(X509_getm_notAfter(cert),
                       static_cast<long>(validity_) * unit_))
    return "X509_gmtime_adj";
  if (!X509_set_pubkey(cert, key_)) return "X509_set_pubkey";
  X509_NAME* name = X509_get_subject_name(cert);
  // There is one message per kSubjectOrder entry, in the same order.
  static const char* const kAddFailures[] = {
      "X509_NAME_add_entry_by_txt for \"C\"",
      "X509_NAME_add_entry_by_txt for \"ST\"",
      "X509_NAME_add_entry_by_txt for \"L\"",
      "X509_NAME_add_entry_by_txt for \"O\"",
      "X509_NAME_add_entry_by_txt for \"CN\": "};
  for (int i = 0; kSubjectOrder[i]; ++i) {
    const StrBuf* value = FieldNamed(kSubjectOrder[i]);
    if (!X509_NAME_add_entry_by_txt(
            name, kSubjectOrder[i], MBSTRING_ASC,
            reinterpret_cast<const unsigned char*>(value->Text()),
            value->Length(), -1, 0))
      return kAddFailures[i];
  }
  // Setting the issuer to the subject is what makes the certificate self-signed.
  if (!X509_set_issuer_name(cert, name)) return "X509_set_issuer_name";
  if (!X509_sign(cert, key_, EVP_sha1())) return "X509_sign";
  return nullptr;
}

// ---- Fingerprint, dates and presence ----

void NetSslCredentials::GetFingerprintFromCert(Error* e) {
  if (!certificate_) {
    e->Set(MsgNet::SslNoCredentials);
    return;
  }
  // The fingerprint covers the DER public key info rather than the whole certificate, so
  // certificates for the same key share it.
  X509_PUBKEY* publicKey = X509_get_X509_PUBKEY(certificate_);
  // The first call only sizes the encoding. The second writes it, advances cursor, and must
  // produce the same length.
  int length = i2d_X509_PUBKEY(publicKey, nullptr);
  if (length <= 0 || length > kMaxPublicKeyDer) {
    e->SetNetError("GetFingerprintFromCert cert zero or too big", "failed");
    e->Set(MsgNet::SslPublicKey);
    return;
  }
  std::vector<unsigned char> der(length);
  unsigned char* cursor = der.data();
  if (i2d_X509_PUBKEY(publicKey, &cursor) != length) {
    e->SetNetError("GetFingerprintFromCert OVERRUN", "failed");
    e->Set(MsgNet::SslPublicKey);
    return;
  }
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(der.data(), der.size(), digest);
  if (SslTraceOn(3))
    DebugSwitches::Print("fingerprint of %d key bytes, %d digest bytes\n",
                         length, SHA_DIGEST_LENGTH);
  // Twenty digest bytes give 40 upper-case hex digits joined by 19 colons, 59 characters in all.
  static const char kHex[] = "0123456789ABCDEF";
  fingerprint_.Clear();
  for (int i = 0; i < SHA_DIGEST_LENGTH; ++i) {
    if (i) fingerprint_.Extend(':');
    fingerprint_.Extend(kHex[digest[i] >> 4]);
    fingerprint_.Extend(kHex[digest[i] & 15]);
  }
}

// Both bounds are strict, and a comparison error (0) fails too, so the certificate must already be
// valid and not yet expired.
void NetSslCredentials::ValidateCertDateRange(X509* certificate, Error* e) {
  if (X509_cmp_current_time(X509_get0_notBefore(certificate)) < 0 &&
      X509_cmp_current_time(X509_get0_notAfter(certificate)) > 0)
    return;
  e->Set(MsgNet::SslCertDates);
}

// The result is empty when there is no certificate.
void NetSslCredentials::GetExpiration(StrBuf& out) const {
  out.Clear();
  if (certificate_) out = PrintedTime(X509_get0_notAfter(certificate_));
}

// Besides key and certificate, a fingerprint must have been computed, which reading does and
// generation alone does not.
void NetSslCredentials::RequireCredentials(Error* e) {
  if (!key_ || !certificate_ || fingerprint_.IsEmpty())
    e->Set(MsgNet::SslNoCredentials);
}

// Generates only when key or certificate is missing, and writes nothing to disk.
void NetSslCredentials::EnsureKeyPair(Error* e) {
  if (!key_ || !certificate_) MakeSslCredentials(e);
}

// ---- The peer's certificate ----

void NetSslCredentials::AdoptPeerChain(X509* certificate,
                                       STACK_OF(X509) * chain,
                                       X509_STORE* store, int securityLevel,
                                       Error* e) {
  if (!certificate) {
    e->Set(MsgNet::SslNoCredentials);
    return;
  }
  // Earlier results and certificates are dropped first so that results from a previous peer cannot
  // mix in.
  ResetVerifyResults();
  ReleaseCertificates();
  // Hold our own references: the certificates are read after the
  // connection (and the session that carried them) may be gone.
  X509_up_ref(certificate);
  certificate_ = certificate;
  ownsCertificate_ = true;
  ValidateCertDateRange(certificate_, e);
  if (!e->Failed()) GetFingerprintFromCert(e);
  // A peer certificate that is out of date, or whose fingerprint cannot be computed, is not kept.
  if (e->Failed()) {
    ReleaseCertificates();
    fingerprint_.Clear();
    return;
  }
  // Without a store, or when the context cannot be made, no verification runs and no results are
  // recorded.
  if (!store) return;
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  if (!context) return;
  // chain is only read during verification; the callback copies the certificates it reaches into
  // chain_.
  if (X509_STORE_CTX_init(context, store, certificate_, chain)) {
    // Verified as a TLS server's chain, and at the strength the connection
    // itself demands of signatures and keys: MD5 never passes.
    X509_STORE_CTX_set_default(context, "ssl_server");
    X509_VERIFY_PARAM_set_auth_level(X509_STORE_CTX_get0_param(context),
                                     securityLevel > 1 ? securityLevel : 1);
    X509_STORE_CTX_set_verify_cb(context, VerifyCallback);
    // The ex-data slot carries this object to the static callback.
    X509_STORE_CTX_set_ex_data(context, VerifyExDataIndex(), this);
    // The overall verdict is ignored, because the per-depth results recorded by VerifyCallback are
    // what ValidateChain checks.
    X509_verify_cert(context);
  }
  X509_STORE_CTX_free(context);
}

int NetSslCredentials::VerifyCallback(int ok, X509_STORE_CTX* context) {
  auto* self = static_cast<NetSslCredentials*>(
      X509_STORE_CTX_get_ex_data(context, VerifyExDataIndex()));
  // Without the back pointer, the library's own verdict is returned unchanged.
  if (!self) return ok;
  int depth = X509_STORE_CTX_get_error_depth(context);
  int result = X509_STORE_CTX_get_error(context);
  X509* current = X509_STORE_CTX_get_current_cert(context);
  // A depth keeps its failure: a later success there, or a relaxable
  // result, does not replace it.
  int recorded = self->VerifyResultAt(depth);
  int now = ok ? X509_V_OK : result;
  // recorded > 0 marks a real failure, since X509_V_OK is 0 and unset is -1. If depth 0 first
  // fails with X509_V_ERR_CERT_HAS_EXPIRED, a later ok call at depth 0 keeps that code.
  bool keep = recorded > 0 && (ok || IsRelaxableVerifyResult(depth, now));
  self->RecordVerifyError(depth, keep ? recorded : now, current);
  if (SslTraceOn(2)) {
    StrBuf subject =
        current ? OneLineName(X509_get_subject_name(current)) : StrBuf();
    if (ok)
      DebugSwitches::Print("depth=%d %s verify return:%d\n", depth,
                           subject.Text(), ok);
    else
      DebugSwitches::Print("depth=%d %s verify error:num=%d:%s %s\n", depth,
                           subject.Text(), result,
                           X509_verify_cert_error_string(result),
                           VerifyDetail(result, current).Text());
  }
  // Accepting the leaf's invalid purpose lets verification go on to check the rest; every other
  // failure stops it.
  return ok || IsRelaxableVerifyResult(depth, result);
}

// verifyResults_ grows by half again, so depth 5 with 5 slots grows to 7, and depth 1 with 1 slot
// grows to 2. The certificate at depth d goes into chain_[d - 1].
void NetSslCredentials::RecordVerifyError(int depth, int result,
                                          X509* certificate) {
  if (depth < 0) return;
  int size = static_cast<int>(verifyResults_.size());
  if (depth >= size) {
    int grown = depth * 3 / 2;
    verifyResults_.resize(grown > depth ? grown : depth + 1, -1);
  }
  verifyResults_[depth] = result;
  if (depth == 0) return;
  if (ChainCount() < depth) chain_.resize(depth, nullptr);
  X509*& slot = chain_[depth - 1];
  // Storing the same certificate again changes nothing. Otherwise an owned slot drops its old
  // reference and takes one on the new certificate, keeping counts balanced.
  if (slot == certificate) return;
  if (ownsCertificate_) {
    if (slot) X509_free(slot);
    if (certificate) X509_up_ref(certificate);
  }
  slot = certificate;
}

// Returns 1 only when the leaf alone has a result and the leaf is issued under its own name and
// key.
int NetSslCredentials::HasSelfSignedLeaf() const {
  // Verification that fails at the leaf stops there, so a leaf an
  // authority issued can stand alone as well: only its names and its own
  // signature tell it from one its key signed.
  return VerifyResultAt(0) != -1 && VerifyResultAt(1) == -1 &&
         IsSelfSigned(certificate_);
}

// Walks depths upward and stops at the first failure, since the loop ends once e is set; it also
// stops at the first unset depth beyond chain_, so no results at all means no error. ignoreMinor
// skips only the leaf's invalid-purpose result. Other minor results still fail, with
// CertChainInvalid rather than CertInvalid.
void NetSslCredentials::ValidateChain(int ignoreMinor, Error* e) {
  if (SslTraceOn(2))
    DebugSwitches::Print("NetSslCredentials::ValidateChain ignoreMinor=%d\n",
                         ignoreMinor);
  for (int depth = 0; !e->Failed(); ++depth) {
    int result = VerifyResultAt(depth);
    if (result == -1) {
      if (ChainCount() < depth + 1) return;
      continue;
    }
    if (result == X509_V_OK) continue;
    bool minor = IsMinorVerifyResult(result);
    if (ignoreMinor && IsRelaxableVerifyResult(depth, result)) {
      if (SslTraceOn(2)) DebugSwitches::Print("ignoring failure\n");
      continue;
    }
    X509* certificate = depth == 0 ? certificate_ : ChainAt(depth - 1);
    StrBuf detail;
    detail << "depth=" << depth << " ";
    if (certificate)
      detail << OneLineName(X509_get_subject_name(certificate));
    else
      detail << " <no cert>";
    StrBuf extra = VerifyDetail(result, certificate);
    if (!extra.IsEmpty()) detail << " " << extra;
    // A verification result is no code of OpenSSL's error queue: its own
    // words are the reason.
    e->Set(MsgOs::SysWithText)
        << "NetSslCredentials::ValidateChain"
        << "X509_verify_cert" << X509_verify_cert_error_string(result)
        << detail;
    e->Set(minor ? MsgNet::CertChainInvalid : MsgNet::CertInvalid);
  }
}

// Without a certificate nothing is checked, and e is left as it was.
void NetSslCredentials::ValidateSubject(const StrPtr& serverName, Error* e) {
  if (certificate_) MatchCertificateHost(certificate_, serverName, e);
}

}  // namespace q9
