// SDP offer reader and answer writer; see sdp.h for what is read and written.
#include "rtc/sdp.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace rtc::sdp {

namespace {

// substr clamps to the size of s, so an s shorter than prefix yields a shorter view that never
// compares equal, and no bounds check is needed.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Splits at runs of spaces or tabs, so " a\t b " gives {"a", "b"} with no empty pieces; the views
// point into s, which must outlive them.
std::vector<std::string_view> splitSpaces(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    // Trailing blanks leave i equal to start at the end of s; this guard keeps that empty piece
    // out.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

template <typename T>
std::optional<T> parseNumber(std::string_view s) {
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters because std::tolower is undefined for negative char values
  // other than EOF.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The attributes one section may set; unset ones fall back to the session's.
struct Attributes {
  // These are optional so that a section which leaves a value out can be told apart from one that
  // sets it, and parseOffer can then fall back to the session's value.
  std::optional<std::string> iceUfrag, icePwd, setup;
  std::vector<Fingerprint> fingerprints;
  std::optional<uint16_t> sctpPort;
  std::optional<size_t> maxMessageSize;
};

// Reads one "a=" line into attrs (and the mid into *mid); false on a
// malformed value of an attribute we rely on.
bool readAttribute(std::string_view line, Attributes& attrs, std::string* mid, std::string* error) {
  // Callers pass only lines that begin with "a="; an attribute with no colon gets an empty value,
  // so a bare "a=ice-ufrag" sets an empty ufrag that parseOffer later rejects.
  std::string_view a = line.substr(2);
  size_t colon = a.find(':');
  std::string_view name = a.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view() : a.substr(colon + 1);
  if (name == "ice-ufrag") {
    attrs.iceUfrag = std::string(value);
  } else if (name == "ice-pwd") {
    attrs.icePwd = std::string(value);
  } else if (name == "setup") {
    // Lower-casing makes the later comparison with "passive" ignore case.
    attrs.setup = lower(value);
  } else if (name == "mid") {
    // mid is null for session-level lines, so an a=mid before the first m= line is dropped.
    if (mid) *mid = std::string(value);
  } else if (name == "fingerprint") {
    // "sha-256 AB:CD:..." splits into the algorithm and the hex; repeated fingerprint lines
    // accumulate.
    auto parts = splitSpaces(value);
    if (parts.size() != 2) {
      *error = "malformed fingerprint";
      return false;
    }
    auto hash = parseHexFingerprint(parts[1]);
    if (!hash) {
      *error = "malformed fingerprint";
      return false;
    }
    attrs.fingerprints.push_back({lower(parts[0]), std::move(*hash)});
  } else if (name == "sctp-port") {
    auto port = parseNumber<uint16_t>(value);
    if (!port || *port == 0) {
      *error = "malformed sctp-port";
      return false;
    }
    attrs.sctpPort = *port;
  } else if (name == "max-message-size") {
    auto size = parseNumber<size_t>(value);
    if (!size) {
      *error = "malformed max-message-size";
      return false;
    }
    attrs.maxMessageSize = *size;
  }
  return true;
}

}  // namespace

// "a\r\nb\r\n" gives {"a", "b"} because the loop stops once pos reaches the end, while "a\n\nb"
// keeps the empty middle line; empty text gives no lines.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return lines;
}

// Accepts byte pairs of hex digits in either case, joined by single colons: "aB:0f" gives {0xAB,
// 0x0F}. "ABC", "AB::CD" and "AB:" are refused.
std::optional<std::vector<uint8_t>> parseHexFingerprint(std::string_view text) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < text.size()) {
    if (text.size() - i < 2) return std::nullopt;
    auto byte = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = byte(text[i]), lo = byte(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(uint8_t(hi << 4 | lo));
    i += 2;
    if (i < text.size()) {
      if (text[i] != ':') return std::nullopt;
      ++i;
      // A colon must be followed by another pair, so a trailing colon is refused.
      if (i == text.size()) return std::nullopt;
    }
  }
  // Empty text is refused, and so is anything over 64 bytes.
  if (out.empty() || out.size() > 64) return std::nullopt;
  return out;
}

// Writes upper-case hex, so {0xAB, 0x0F} becomes "AB:0F"; an empty hash gives "".
std::string hexFingerprint(const std::vector<uint8_t>& hash) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < hash.size(); ++i) {
    if (i) out += ':';
    out += digits[hash[i] >> 4];
    out += digits[hash[i] & 15];
  }
  return out;
}

std::optional<Offer> parseOffer(std::string_view text, std::string* error) {
  std::string ignored;
  // error is optional: when it is null, messages go to a local string that is then discarded.
  if (!error) error = &ignored;
  auto lines = splitLines(text);
  if (lines.empty() || !startsWith(lines[0], "v=0")) {
    *error = "not an SDP text";
    return std::nullopt;
  }
  Offer offer;
  Attributes session;
  std::vector<Attributes> media;
  for (const auto& line : lines) {
    if (startsWith(line, "m=")) {
      // "m=application 9 UDP/DTLS/SCTP webrtc-datachannel" gives the media, port, proto and first
      // format; the port and any further formats are not kept.
      auto parts = splitSpaces(std::string_view(line).substr(2));
      if (parts.size() < 4) {
        *error = "malformed media line";
        return std::nullopt;
      }
      offer.sections.push_back({std::string(parts[0]), std::string(parts[2]), std::string(parts[3]), {}});
      // media grows together with offer.sections, so one index serves both, as the lookup after
      // the loop relies on.
      media.emplace_back();
      continue;
    }
    // The check comes before the "a=" filter and looks at every section, so a BUNDLE group
    // anywhere in the offer counts.
    if (startsWith(line, "a=group:BUNDLE")) offer.bundle = true;
    if (!startsWith(line, "a=")) continue;
    bool inMedia = !media.empty();
    Attributes& target = inMedia ? media.back() : session;
    std::string* mid = inMedia ? &offer.sections.back().mid : nullptr;
    if (!readAttribute(line, target, mid, error)) return std::nullopt;
  }
  auto isData = [](const MediaSection& s) {
    // The suffix test on proto matches both "UDP/DTLS/SCTP" and "TCP/DTLS/SCTP"; find_if takes the
    // first matching section.
    return s.media == "application" && s.format == "webrtc-datachannel" && s.proto.size() >= 9 &&
           s.proto.compare(s.proto.size() - 9, 9, "DTLS/SCTP") == 0;
  };
  auto found = std::find_if(offer.sections.begin(), offer.sections.end(), isData);
  if (found == offer.sections.end()) {
    *error = "no data channel section";
    return std::nullopt;
  }
  offer.dataSection = size_t(found - offer.sections.begin());
  const Attributes& m = media[offer.dataSection];
  // The section's own value wins, then the session's, then "".
  offer.iceUfrag = m.iceUfrag.value_or(session.iceUfrag.value_or(""));
  offer.icePwd = m.icePwd.value_or(session.icePwd.value_or(""));
  offer.setup = m.setup.value_or(session.setup.value_or(""));
  // A section with its own fingerprints replaces the session's list rather than adding to it.
  offer.fingerprints = m.fingerprints.empty() ? session.fingerprints : m.fingerprints;
  // Only the data section's own sctp-port and max-message-size are consulted here, falling back to
  // the defaults.
  offer.sctpPort = m.sctpPort.value_or(kDefaultSctpPort);
  offer.maxMessageSize = m.maxMessageSize.value_or(kDefaultMaxMessageSize);
  // ICE credentials (RFC 8839 5.4): ufrag 4..256, pwd 22..256 characters.
  if (offer.iceUfrag.size() < 4 || offer.iceUfrag.size() > 256 || offer.icePwd.size() < 22 ||
      offer.icePwd.size() > 256) {
    *error = "missing or malformed ICE credentials";
    return std::nullopt;
  }
  if (offer.fingerprints.empty()) {
    *error = "no fingerprint";
    return std::nullopt;
  }
  // "actpass", "active" or no setup at all is accepted. Only "passive" clashes with the passive
  // role the answer always takes.
  if (offer.setup == "passive") {
    *error = "the offer wants to be the DTLS server";
    return std::nullopt;
  }
  return offer;
}

// The answer repeats every offered media section, in order; only the data section gets our
// credentials and candidates.
std::string buildAnswer(const Offer& offer, const AnswerParams& p) {
  std::string out;
  auto line = [&out](std::string_view text) {
    out += text;
    out += "\r\n";
  };
  // at() throws std::out_of_range when dataSection is outside sections, which an Offer from
  // parseOffer never has.
  const MediaSection& data = offer.sections.at(offer.dataSection);
  line("v=0");
  line("o=- " + std::to_string(p.sessionId) + " 1 IN IP4 0.0.0.0");
  line("s=-");
  line("t=0 0");
  // The group names only the data section, and only when the offer bundled and that section has a
  // mid.
  if (offer.bundle && !data.mid.empty()) line("a=group:BUNDLE " + data.mid);
  line("a=ice-lite");
  for (size_t i = 0; i < offer.sections.size(); ++i) {
    const MediaSection& s = offer.sections[i];
    if (i != offer.dataSection) {
      // Rejected: port 0 and nothing else of ours.
      line("m=" + s.media + " 0 " + s.proto + " " + s.format);
      line("c=IN IP4 0.0.0.0");
      if (!s.mid.empty()) line("a=mid:" + s.mid);
      line("a=inactive");
      continue;
    }
    std::string port = p.candidates.empty() ? "9" : std::to_string(p.candidates[0].port);
    line("m=application " + port + " UDP/DTLS/SCTP webrtc-datachannel");
    if (p.candidates.empty()) {
      line("c=IN IP4 0.0.0.0");
    } else {
      // A colon in the numeric address marks IPv6.
      bool v6 = p.candidates[0].address.find(':') != std::string::npos;
      line(std::string(v6 ? "c=IN IP6 " : "c=IN IP4 ") + p.candidates[0].address);
    }
    if (!s.mid.empty()) line("a=mid:" + s.mid);
    line("a=ice-ufrag:" + p.iceUfrag);
    line("a=ice-pwd:" + p.icePwd);
    line("a=fingerprint:sha-256 " + p.fingerprintSha256);
    line("a=setup:passive");
    line("a=sctp-port:" + std::to_string(p.sctpPort));
    line("a=max-message-size:" + std::to_string(p.maxMessageSize));
    for (size_t c = 0; c < p.candidates.size(); ++c) {
      // Host priority (RFC 8445 5.1.2.1): type preference 126, local
      // preference falling with the index, component 1.
      uint32_t priority = (126u << 24) | (uint32_t(65535 - std::min<size_t>(c, 65535)) << 8) | 255u;
      // The foundation is the 1-based index; the component is always 1.
      line("a=candidate:" + std::to_string(c + 1) + " 1 UDP " + std::to_string(priority) + " " +
           p.candidates[c].address + " " + std::to_string(p.candidates[c].port) + " typ host");
    }
    // Every candidate is already listed above, so the gathering is declared complete in the same
    // description.
    line("a=end-of-candidates");
  }
  return out;
}

}  // namespace rtc::sdp
