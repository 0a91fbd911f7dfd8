// The numberings of a session's datagrams and the standing of their senders
// (see datagram_numbering.h). Every numbering changes only in take and
// raiseTo, and the numberings move between their roles only in offer and
// carriedByResume.
#include "server/datagram_numbering.h"

#include <algorithm>

namespace {

// What the time since the highest sequence was taken adds to the reach.
double jumpOfTime(int64_t sinceMs, int64_t nowMs) {
  return kDatagramJumpPerSecond * static_cast<double>(std::max<int64_t>(0, nowMs - sinceMs)) / 1000;
}

// Whether b lies after a (modulo 2^32, less than half the numbering ahead).
bool isAfter(int32_t b, int32_t a) {
  const uint32_t ahead = static_cast<uint32_t>(b) - static_cast<uint32_t>(a);
  return ahead != 0 && ahead < 0x80000000u;
}

}  // namespace

uint32_t DatagramJump::reach(int64_t nowMs) const {
  return static_cast<uint32_t>(std::min<double>(saved + jumpOfTime(sinceMs, nowMs), kDatagramSequenceWindow));
}

void DatagramJump::take(uint32_t ahead, int64_t nowMs) {
  // The part of the time the jump did not use is saved, up to the burst.
  saved = std::clamp(saved + jumpOfTime(sinceMs, nowMs) - static_cast<double>(ahead), 0.0, kDatagramJumpBurst);
  sinceMs = nowMs;
}

uint32_t datagramFingerprint(uint32_t command, std::span<const uint8_t> payload) {
  uint32_t h = 2166136261u;
  const auto add = [&h](uint8_t b) { h = (h ^ b) * 16777619u; };
  for (int shift = 0; shift < 32; shift += 8) add(static_cast<uint8_t>(command >> shift));
  for (const uint8_t b : payload) add(b);
  return h;
}

TakenSequences::TakenSequences(const TakenSequences& other)
    : top_(other.top_), record_(other.record_ ? std::make_unique<Record>(*other.record_) : nullptr) {}

TakenSequences& TakenSequences::operator=(const TakenSequences& other) {
  if (this != &other) *this = TakenSequences(other);
  return *this;
}

void TakenSequences::mark(int32_t sequence, uint32_t fingerprint) {
  if (!record_) record_ = std::make_unique<Record>();
  const uint32_t ahead = static_cast<uint32_t>(sequence) - static_cast<uint32_t>(top_);
  if (ahead != 0 && ahead < 0x80000000u) {
    // The sequences between the old top and the new one were not taken.
    if (ahead >= kDatagramTakenRecord) {
      clear();
    } else {
      for (uint32_t k = 1; k <= ahead; ++k) {
        const uint32_t bit = (static_cast<uint32_t>(top_) + k) % kDatagramTakenRecord;
        record_->bits[bit / 64] &= ~(uint64_t{1} << (bit % 64));
      }
    }
    top_ = sequence;
  } else if (0u - ahead >= kDatagramTakenRecord) {
    return;  // older than the record
  }
  const uint32_t bit = static_cast<uint32_t>(sequence) % kDatagramTakenRecord;
  record_->bits[bit / 64] |= uint64_t{1} << (bit % 64);
  record_->fingerprints[bit] = fingerprint;
}

bool TakenSequences::has(int32_t sequence) const {
  const uint32_t behind = static_cast<uint32_t>(top_) - static_cast<uint32_t>(sequence);
  if (!record_ || behind >= kDatagramTakenRecord) return false;
  const uint32_t bit = static_cast<uint32_t>(sequence) % kDatagramTakenRecord;
  return (record_->bits[bit / 64] >> (bit % 64) & 1) != 0;
}

bool TakenSequences::hasCopy(int32_t sequence, uint32_t fingerprint) const {
  return has(sequence) && record_->fingerprints[static_cast<uint32_t>(sequence) % kDatagramTakenRecord] == fingerprint;
}

bool TakenSequences::olderThanRecord(int32_t sequence) const {
  const uint32_t behind = static_cast<uint32_t>(top_) - static_cast<uint32_t>(sequence);
  return behind >= kDatagramTakenRecord && behind < 0x80000000u;
}

void TakenSequences::clear() {
  if (record_)
    for (uint64_t& w : record_->bits) w = 0;
}

bool DatagramNumbering::continuedBy(int32_t sequence) const {
  const uint32_t ahead = aheadOf(sequence);
  return ahead != 0 && ahead <= kDatagramSequenceWindow;
}

bool DatagramNumbering::reachedBy(int32_t sequence, int64_t nowMs) const {
  const uint32_t ahead = aheadOf(sequence);
  return ahead != 0 && ahead <= jump.reach(nowMs);
}

void DatagramNumbering::take(int32_t sequence, uint32_t fingerprint, int64_t nowMs, bool owesAck) {
  jump.take(aheadOf(sequence), nowMs);
  highest = sequence;
  taken.mark(sequence, fingerprint);
  if (owesAck && isAfter(sequence, ack)) ack = sequence;
}

void DatagramNumbering::raiseTo(int32_t sequence, int64_t nowMs) {
  if (!isAfter(sequence, highest)) return;
  highest = sequence;
  jump.sinceMs = nowMs;
}

SenderRule DatagramNumberings::ruleFor(const net::Endpoint& from, const net::Endpoint& held,
                                       const std::string& streamHost, int64_t nowMs) const {
  const bool holds = held.len != 0;
  if (holds && from == held) return SenderRule::ownPath();
  if (formerAddress.len != 0 && from == formerAddress) return SenderRule::takeBack();
  const std::string host = from.ipText();
  const bool fromStreamHost = host == streamHost;
  if (!holds) return SenderRule::newcomer(!fromStreamHost, formerAddress.len != 0 && host == formerAddress.ipText());
  if (pathProvisional && fromStreamHost) return SenderRule::takeOver();
  // A move: a NAT that mapped the client anew, or the client on its stream's
  // host; never while the path is active.
  if (!fromStreamHost && host != held.ipText()) return SenderRule::refused();
  if (nowMs - pathTookMs < kDatagramPathSilenceMs) return SenderRule::refused();
  return SenderRule::move();
}

DatagramOffer DatagramNumberings::offer(const SenderRule& rule, const net::Endpoint& held, int32_t sequence,
                                        uint32_t fingerprint, int64_t nowMs, bool owesAck) {
  using Kind = SenderRule::Kind;
  // The numbering a new holder of the path starts from: a copy, judged as
  // its own from now on (its record begins with what it takes).
  const auto startFrom = [](DatagramNumbering& into, const DatagramNumbering& from) {
    if (&into != &from) into = from;
    into.taken.clear();
    into.twinned = false;
  };
  const auto dropFormer = [this] {
    former = DatagramNumbering{};
    formerAddress = net::Endpoint{};
    formerProvisional = false;
  };
  switch (rule.kind) {
    case Kind::kRefused:
      return {};
    case Kind::kOwnCarrier:
      return offerFromCarrier(sequence, fingerprint, nowMs, owesAck);
    case Kind::kOwnPath: {
      DatagramNumbering& path = this->path();
      if (!path.continuedBy(sequence)) {
        // A repeat or a late one still acknowledges; the UDP twin of what
        // the carrier took shows the path is the client's.
        if (carrier.taken.hasCopy(sequence, fingerprint)) path.twinned = true;
        return {.acknowledges = 0u - path.aheadOf(sequence) <= kDatagramSequenceWindow};
      }
      path.take(sequence, fingerprint, nowMs, owesAck);
      pathTookMs = nowMs;
      return {.taken = true};
    }
    case Kind::kTakeBack: {
      // Its own numbering, as it left it: the forgery in between is gone. A
      // copy of what the path took meanwhile is no continuation.
      if (!former.continuedBy(sequence) || path().taken.hasCopy(sequence, fingerprint)) return {};
      pathProvisional = formerProvisional;
      path() = former;
      dropFormer();
      break;
    }
    case Kind::kNewcomer: {
      const bool byFormer = rule.formerHost && former.reachedBy(sequence, nowMs);
      if (!byFormer && !session.reachedBy(sequence, nowMs)) return {};
      const DatagramNumbering base = byFormer ? former : session;
      pathProvisional = rule.provisional;
      startFrom(path(), base);
      if (byFormer) dropFormer();
      break;
    }
    case Kind::kTakeOver: {
      // The session's own numbering, or the provisional path's when that was
      // the client on another address moving to its stream's host.
      const bool bySession = session.reachedBy(sequence, nowMs);
      if (!bySession && !provisional.reachedBy(sequence, nowMs)) return {};
      startFrom(session, bySession ? session : provisional);
      provisional = DatagramNumbering{};
      pathProvisional = false;
      dropFormer();
      break;
    }
    case Kind::kMove: {
      DatagramNumbering& path = this->path();
      if (!path.reachedBy(sequence, nowMs)) return {};
      former = path;
      formerAddress = held;
      formerProvisional = pathProvisional;
      startFrom(path, path);
      break;
    }
  }
  path().take(sequence, fingerprint, nowMs, owesAck);
  pathTookMs = nowMs;
  return {.taken = true, .pathChanged = true};
}

DatagramOffer DatagramNumberings::offerFromCarrier(int32_t sequence, uint32_t fingerprint, int64_t nowMs,
                                                   bool owesAck) {
  // Only the client writes here: above the carrier's highest at any
  // distance. Not a datagram a path of the client took already: the same
  // one (a copy), or one older than the record of a path that showed it is
  // the client's.
  if (!isAfter(sequence, carrier.highest)) return {.acknowledges = true};
  DatagramNumbering* paths[] = {&path(), formerAddress.len != 0 ? &former : nullptr};
  for (DatagramNumbering* n : paths) {
    if (n == nullptr) continue;
    if (n->taken.hasCopy(sequence, fingerprint)) {
      n->twinned = true;
      return {.acknowledges = true};
    }
    if (n->twinned && n->taken.olderThanRecord(sequence)) return {.acknowledges = true};
  }
  carrier.take(sequence, fingerprint, nowMs, owesAck);
  // What the client shows of its numbering holds for its paths too: a client
  // whose UDP datagrams were lost catches up here, and the UDP copy of this
  // one is not new any more.
  session.raiseTo(sequence, nowMs);
  if (pathProvisional) provisional.raiseTo(sequence, nowMs);
  if (formerAddress.len != 0) former.raiseTo(sequence, nowMs);
  return {.taken = true};
}

DatagramNumberings DatagramNumberings::carriedByResume(const net::Endpoint& held) const {
  DatagramNumberings out;
  out.session = session;
  out.carrier = carrier;
  if (held.len != 0) {
    out.former = path();
    out.formerAddress = held;
    out.formerProvisional = pathProvisional;
  } else {
    out.former = former;
    out.formerAddress = formerAddress;
    out.formerProvisional = formerProvisional;
  }
  return out;
}
