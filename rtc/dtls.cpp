// DTLS server sessions over OpenSSL; see dtls.h for the roles and states.
#include "rtc/dtls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <stdexcept>

#include "rtc/sdp.h"

namespace rtc::detail {

namespace {

// The certificate lives as long as the process's layer; browsers only check
// that it matches the fingerprint, but a window around "now" keeps strict
// peers content.
constexpr long kCertificateBackdateSeconds = 3600;
// With the backdate above, the validity window runs from one hour before creation to 2,592,000
// seconds (30 days) after it.
constexpr long kCertificateLifetimeSeconds = 30L * 24 * 3600;

// Takes the earliest queued OpenSSL error, empties the rest of the queue, and gives "unknown
// error" when the queue was empty.
std::string opensslError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Each write from OpenSSL becomes one emit call, that is, one datagram. It always reports the full
// size as written, so once the session pointer has been cleared, output is silently dropped.
int bioWrite(BIO* bio, const char* data, int size) {
  auto* session = static_cast<DtlsSession*>(BIO_get_data(bio));
  if (session && size > 0) session->emit(reinterpret_cast<const uint8_t*>(data), size_t(size));
  return size;
}

// Flush succeeds at once because nothing is held. The MTU query returns 0 because
// SSL_OP_NO_QUERY_MTU and DTLS_set_link_mtu supply the size instead. Pending queries report 0
// bytes.
long bioCtrl(BIO*, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_DGRAM_QUERY_MTU:
    case BIO_CTRL_WPENDING:
    case BIO_CTRL_PENDING:
    default:
      return 0;
  }
}

// Marks the BIO initialised so OpenSSL will pass writes to it.
int bioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// Clears the session pointer so a destroyed BIO no longer points at a session.
int bioDestroy(BIO* bio) {
  BIO_set_data(bio, nullptr);
  return 1;
}

// One method table for every session's outgoing BIO, made once.
BIO_METHOD* outgoingMethod() {
  // A function-local static is initialised once, even with concurrent callers, and is never freed.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "rtc dtls datagrams");
    BIO_meth_set_write(m, bioWrite);
    BIO_meth_set_ctrl(m, bioCtrl);
    BIO_meth_set_create(m, bioCreate);
    BIO_meth_set_destroy(m, bioDestroy);
    return m;
  }();
  return method;
}

// Every certificate is accepted in the handshake; the digest is compared
// with the offer's fingerprint once it is done.
int acceptAnyCertificate(int, X509_STORE_CTX*) { return 1; }

// Maps the offer's lowercase algorithm names to digests; any other name gives nullptr, which
// peerCertificateDigest turns into an empty result.
const EVP_MD* digestByName(const std::string& algorithm) {
  if (algorithm == "sha-256") return EVP_sha256();
  if (algorithm == "sha-1") return EVP_sha1();
  if (algorithm == "sha-384") return EVP_sha384();
  if (algorithm == "sha-512") return EVP_sha512();
  return nullptr;
}

}  // namespace

// A constructor that throws never runs the destructor, so failWith calls release itself before
// throwing; release tolerates members that are still null.
DtlsContext::DtlsContext() {
  auto failWith = [this](const char* what) {
    std::string text = std::string(what) + ": " + opensslError();
    release();
    throw std::runtime_error(text);
  };
  key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!key_) failWith("key");
  certificate_ = X509_new();
  if (!certificate_) failWith("certificate");
  // X.509 versions count from zero, so 2 means a v3 certificate.
  X509_set_version(certificate_, 2);
  uint8_t serialBytes[8];
  RAND_bytes(serialBytes, sizeof serialBytes);
  // Clearing the top bit keeps the serial positive when read as an ASN.1 integer; for example, a
  // first byte of 0xFF becomes 0x7F.
  serialBytes[0] &= 0x7F;
  BIGNUM* serial = BN_bin2bn(serialBytes, sizeof serialBytes, nullptr);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate_));
  BN_free(serial);
  X509_gmtime_adj(X509_getm_notBefore(certificate_), -kCertificateBackdateSeconds);
  X509_gmtime_adj(X509_getm_notAfter(certificate_), kCertificateLifetimeSeconds);
  X509_NAME* name = X509_get_subject_name(certificate_);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("brimwhirl"), -1, -1, 0);
  // The issuer equals the subject and the certificate is signed with its own key under SHA-256,
  // which makes it self-signed.
  X509_set_issuer_name(certificate_, name);
  X509_set_pubkey(certificate_, key_);
  if (X509_sign(certificate_, key_, EVP_sha256()) <= 0) failWith("signing");

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (!X509_digest(certificate_, EVP_sha256(), digest, &digestLength)) failWith("digest");
  // The fingerprint covers the certificate's DER form and is formatted by sdp::hexFingerprint for
  // a=fingerprint.
  fingerprint_ = sdp::hexFingerprint(std::vector<uint8_t>(digest, digest + digestLength));

  ctx_ = SSL_CTX_new(DTLS_method());
  if (!ctx_) failWith("context");
  // Setting the same minimum and maximum pins every session to DTLS 1.2.
  SSL_CTX_set_min_proto_version(ctx_, DTLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx_, DTLS1_2_VERSION);
  SSL_CTX_set_options(ctx_, SSL_OP_NO_QUERY_MTU | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
  // Read-ahead lets OpenSSL take a whole datagram from the memory BIO at once.
  SSL_CTX_set_read_ahead(ctx_, 1);
  // The server requests a client certificate and fails the handshake when none arrives; the
  // callback's return of 1 accepts any chain, leaving the check to the fingerprint comparison.
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, acceptAnyCertificate);
  // Only ECDHE-ECDSA suites are offered, which matches the ECDSA P-256 certificate above.
  if (SSL_CTX_set_cipher_list(ctx_,
                              "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
                              "ECDHE-ECDSA-CHACHA20-POLY1305") != 1)
    failWith("ciphers");
  SSL_CTX_set1_groups_list(ctx_, "X25519:P-256:P-384");
  if (SSL_CTX_use_certificate(ctx_, certificate_) != 1) failWith("use certificate");
  if (SSL_CTX_use_PrivateKey(ctx_, key_) != 1) failWith("use key");
}

DtlsContext::~DtlsContext() { release(); }

// Frees and then nulls each member, so a second call (failWith followed by the destructor, say)
// does nothing.
void DtlsContext::release() {
  if (ctx_) SSL_CTX_free(ctx_);
  if (certificate_) X509_free(certificate_);
  if (key_) EVP_PKEY_free(key_);
  ctx_ = nullptr;
  certificate_ = nullptr;
  key_ = nullptr;
}

// If any of the three objects cannot be made, the ones that exist are freed and the constructor
// throws; out is freed by hand here because the SSL does not own it yet.
DtlsSession::DtlsSession(const DtlsContext& context, size_t mtu, Output output) : output_(std::move(output)) {
  ssl_ = SSL_new(context.context());
  in_ = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(outgoingMethod());
  if (!ssl_ || !in_ || !out) {
    if (out) BIO_free(out);
    if (in_) BIO_free(in_);
    if (ssl_) SSL_free(ssl_);
    ssl_ = nullptr;
    in_ = nullptr;
    throw std::runtime_error("dtls session: " + opensslError());
  }
  BIO_set_mem_eof_return(in_, -1);  // empty means "want more", not end of file
  // bioWrite finds this session through the data pointer set here.
  BIO_set_data(out, this);
  SSL_set_bio(ssl_, in_, out);  // the SSL owns both BIOs from here
  // Server role: the session waits for the browser's ClientHello.
  SSL_set_accept_state(ssl_);
  DTLS_set_link_mtu(ssl_, long(mtu));
}

// The session pointer is detached from the write BIO before the free, so a write that reaches
// bioWrite during SSL_free finds no session.
DtlsSession::~DtlsSession() {
  if (ssl_) {
    BIO_set_data(SSL_get_wbio(ssl_), nullptr);
    SSL_free(ssl_);
  }
}

// Stores OpenSSL's text and marks the session Failed; receive treats Failed, like Closed, as
// final.
DtlsSession::State DtlsSession::fail(const char* what) {
  error_ = std::string(what) + ": " + opensslError();
  state_ = State::Failed;
  return state_;
}

// Once the handshake completes, the same call falls through to the read loop, so application
// records in this datagram are delivered straight away.
DtlsSession::State DtlsSession::receive(std::span<const uint8_t> datagram,
                                        const std::function<void(std::span<const uint8_t>)>& onRecord) {
  if (state_ == State::Closed || state_ == State::Failed) return state_;
  // Clearing the queue first means SSL_get_error judges only this call's failures.
  ERR_clear_error();
  BIO_write(in_, datagram.data(), int(datagram.size()));
  if (state_ == State::Handshaking) {
    int r = SSL_do_handshake(ssl_);
    if (r != 1) {
      int error = SSL_get_error(ssl_, r);
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        (void)BIO_reset(in_);
        return state_;
      }
      if (error == SSL_ERROR_ZERO_RETURN) {
        state_ = State::Closed;
        return state_;
      }
      return fail("handshake");
    }
    // Engine::onDtls checks for Open after this call and then compares the peer certificate with
    // the offer's fingerprints.
    state_ = State::Open;
  }
  // One record per SSL_read; each one is an SCTP packet.
  uint8_t buffer[65536];
  for (;;) {
    int n = SSL_read(ssl_, buffer, sizeof buffer);
    if (n > 0) {
      onRecord(std::span<const uint8_t>(buffer, size_t(n)));
      // onRecord can end the session, for example through Engine::finish calling shutdown, so the
      // loop stops reading once the state is no longer Open.
      if (state_ != State::Open) break;  // the callable may have shut us down
      continue;
    }
    int error = SSL_get_error(ssl_, n);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) break;
    if (error == SSL_ERROR_ZERO_RETURN) {
      state_ = State::Closed;
      break;
    }
    fail("read");
    break;
  }
  (void)BIO_reset(in_);
  return state_;
}

// Records leave through bioWrite during SSL_write, so they are sent before this returns.
// Engine::sctpOutput turns false into -1 for usrsctp.
bool DtlsSession::send(std::span<const uint8_t> plaintext) {
  if (state_ != State::Open) return false;
  ERR_clear_error();
  int n = SSL_write(ssl_, plaintext.data(), int(plaintext.size()));
  if (n <= 0) {
    ERR_clear_error();
    return false;
  }
  return true;
}

// Only a running handshake timer counts; for example, tv = {1, 250000} gives 1250 ms.
// Engine::checkTimers calls handleTimeout once this reaches 0 or less.
std::optional<int64_t> DtlsSession::timeoutMs() const {
  if (state_ != State::Handshaking) return std::nullopt;
  timeval tv{};
  if (DTLSv1_get_timeout(ssl_, &tv) != 1) return std::nullopt;
  return int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

// A negative result from DTLSv1_handle_timeout means retransmission has ended, and the session
// becomes Failed.
DtlsSession::State DtlsSession::handleTimeout() {
  if (state_ != State::Handshaking) return state_;
  ERR_clear_error();
  if (DTLSv1_handle_timeout(ssl_) < 0) return fail("handshake timed out");
  return state_;
}

// SSL_get1_peer_certificate adds a reference, which X509_free drops. Engine::startSctp compares
// the result with each fingerprint in the offer.
std::vector<uint8_t> DtlsSession::peerCertificateDigest(const std::string& algorithm) const {
  const EVP_MD* md = digestByName(algorithm);
  if (!md) return {};
  X509* peer = SSL_get1_peer_certificate(ssl_);
  if (!peer) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  bool ok = X509_digest(peer, md, digest, &length) == 1;
  X509_free(peer);
  if (!ok) return {};
  return std::vector<uint8_t>(digest, digest + length);
}

// close_notify goes out through bioWrite without waiting for the browser's reply; setting Closed
// makes later calls to receive, send and shutdown do nothing.
void DtlsSession::shutdown() {
  if (state_ != State::Open) return;
  ERR_clear_error();
  SSL_shutdown(ssl_);
  ERR_clear_error();
  state_ = State::Closed;
}

}  // namespace rtc::detail
