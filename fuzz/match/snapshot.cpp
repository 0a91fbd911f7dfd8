// Fuzz target of the snapshot reader: any bytes either fail or read to a
// snapshot that encodes within one datagram and whose encoding reads back
// and encodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "match/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  match::Snapshot snapshot;
  if (!match::decodeSnapshot(data, size, snapshot)) {
    if (!snapshot.inputs.empty()) std::abort();
    return 0;
  }
  match::Bytes first;
  match::encodeSnapshot(snapshot, first);
  if (first.size() + match::kDatagramHead > match::kMaxDatagram) std::abort();
  match::Snapshot back;
  if (!match::decodeSnapshot(first.data(), first.size(), back)) std::abort();
  match::Bytes second;
  match::encodeSnapshot(back, second);
  if (second != first) std::abort();

  match::State state;
  const size_t used = match::readState(data + 1, size - 1, state);
  if (used != 0 && used > size - 1) std::abort();
  return 0;
}
