// DTLS 1.2 (OpenSSL libssl) for the data-channel peer: the server side only.
//
// DtlsContext holds the process's self-signed ECDSA P-256 certificate, made
// once when the layer starts, its SHA-256 fingerprint for a=fingerprint, and
// the SSL_CTX every session is made from. The browser must present a
// certificate; any certificate is accepted during the handshake and the
// caller compares its digest with the offer's a=fingerprint afterwards
// (RFC 8122), so a peer that did not write the offer cannot take its place.
//
// DtlsSession is one association in the passive role (we never send the
// first flight). Incoming datagrams are written into a memory BIO and
// processed at once, so the BIO never holds more than one datagram; outgoing
// records leave through a BIO of our own whose every write is one UDP
// datagram, handed to the output callable. No socket is touched here.
//
// States: Handshaking -> Open (handshake done) -> Closed (close_notify either
// way) or Failed (fatal alert, handshake error, retransmissions given up).
// Only Open carries application data. All calls come from the layer's
// thread.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rtc::detail {

class DtlsContext {
 public:
  // Makes the key, the certificate and the SSL_CTX; throws
  // std::runtime_error when OpenSSL fails.
  DtlsContext();
  ~DtlsContext();
  DtlsContext(const DtlsContext&) = delete;
  DtlsContext& operator=(const DtlsContext&) = delete;

  SSL_CTX* context() const { return ctx_; }
  // "AB:CD:..." SHA-256 of the certificate's DER form.
  const std::string& fingerprintSha256() const { return fingerprint_; }

 private:
  void release();
  EVP_PKEY* key_ = nullptr;
  X509* certificate_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  std::string fingerprint_;
};

class DtlsSession {
 public:
  enum class State { Handshaking, Open, Closed, Failed };
  using Output = std::function<void(const uint8_t* data, size_t size)>;

  DtlsSession(const DtlsContext& context, size_t mtu, Output output);
  ~DtlsSession();
  DtlsSession(const DtlsSession&) = delete;
  DtlsSession& operator=(const DtlsSession&) = delete;

  State state() const { return state_; }

  // Processes one datagram; each decrypted record goes to onRecord. Returns
  // the state afterwards (Open right after the handshake completes).
  State receive(std::span<const uint8_t> datagram, const std::function<void(std::span<const uint8_t>)>& onRecord);

  // Encrypts one record (Open only); false when it could not be written.
  bool send(std::span<const uint8_t> plaintext);

  // Milliseconds until the handshake retransmission timer fires; nothing
  // when no timer runs.
  std::optional<int64_t> timeoutMs() const;
  // Lets OpenSSL retransmit when the timer fired; returns the state.
  State handleTimeout();

  // Digest of the browser's certificate with the named algorithm
  // ("sha-256", "sha-1", "sha-384", "sha-512"); empty when unknown or absent.
  std::vector<uint8_t> peerCertificateDigest(const std::string& algorithm) const;

  // Sends close_notify once (Open only).
  void shutdown();

  // OpenSSL's text for the last failure, for the log.
  const std::string& error() const { return error_; }

  // Called by the outgoing BIO with one datagram.
  void emit(const uint8_t* data, size_t size) { output_(data, size); }

 private:
  State fail(const char* what);
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;
  Output output_;
  State state_ = State::Handshaking;
  std::string error_;
};

}  // namespace rtc::detail
