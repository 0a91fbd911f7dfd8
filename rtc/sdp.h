// SDP (RFC 8866) as a data-channel-only answerer needs it: reading the
// browser's offer and writing our answer.
//
// Reading: the text is split at "\n" (one "\r" before it dropped); lines
// before the first "m=" are the session section, each "m=" starts a media
// section. Attributes of the session section are the defaults of every media
// section. The data channel lives in the first "m=application" section whose
// protocol ends in "DTLS/SCTP" and whose format is "webrtc-datachannel"
// (RFC 8841); every other media section is rejected in the answer (port 0).
//
// Writing: the answer has one accepted m=application section for
// UDP/DTLS/SCTP webrtc-datachannel with our ICE-lite credentials
// (RFC 8839), the SHA-256 fingerprint of our certificate and setup:passive
// (RFC 8122: the browser, which offers actpass, is the DTLS client), the
// offer's mid, sctp-port and max-message-size (RFC 8841), and every host
// candidate followed by end-of-candidates. Lines end in CRLF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtc::sdp {

// The default when the offer names no max-message-size (RFC 8841 6.1).
constexpr size_t kDefaultMaxMessageSize = 65536;
constexpr uint16_t kDefaultSctpPort = 5000;

struct Fingerprint {
  std::string algorithm;      // lower case, e.g. "sha-256"
  std::vector<uint8_t> hash;  // the bytes
};

struct MediaSection {
  std::string media;   // "application", "audio", ...
  std::string proto;   // "UDP/DTLS/SCTP"
  std::string format;  // first format, "webrtc-datachannel"
  std::string mid;
};

// What an offer says about its data channel. Fields default from the
// session section.
struct Offer {
  std::vector<MediaSection> sections;  // every media section, in order
  size_t dataSection = 0;              // index of the data-channel section
  bool bundle = false;                 // the offer has a=group:BUNDLE
  std::string iceUfrag;
  std::string icePwd;
  std::vector<Fingerprint> fingerprints;
  std::string setup;  // "actpass", "active", "passive" or empty
  uint16_t sctpPort = kDefaultSctpPort;
  size_t maxMessageSize = kDefaultMaxMessageSize;
};

// Reads an offer; on failure returns nothing and puts the reason in *error.
std::optional<Offer> parseOffer(std::string_view text, std::string* error);

// Parses "AB:CD:..." into bytes; nothing when malformed.
std::optional<std::vector<uint8_t>> parseHexFingerprint(std::string_view text);

// "AB:CD:..." of bytes, upper case, as a=fingerprint writes it.
std::string hexFingerprint(const std::vector<uint8_t>& hash);

struct HostCandidate {
  std::string address;  // numeric IPv4 or IPv6 text
  uint16_t port = 0;
};

struct AnswerParams {
  uint64_t sessionId = 0;
  std::string iceUfrag;
  std::string icePwd;
  std::string fingerprintSha256;  // "AB:CD:..."
  std::vector<HostCandidate> candidates;
  uint16_t sctpPort = kDefaultSctpPort;
  size_t maxMessageSize = kDefaultMaxMessageSize;
};

// The answer to offer, CRLF line ends.
std::string buildAnswer(const Offer& offer, const AnswerParams& params);

// The lines of a text split at "\n" with one trailing "\r" removed each; a
// final empty piece after the last line end is dropped.
std::vector<std::string> splitLines(std::string_view text);

}  // namespace rtc::sdp
