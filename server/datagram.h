// The datagram: the unit of every client's unreliable channel (UDP on the game
// port, the WebRTC "udp" channel, channel 1 of a WebSocket, and command 11
// inside the stream while no datagram path is confirmed), in both directions.
//
// Datagram layout, all integers little-endian:
//   offset 0   i32 number    the session's number (from the greeting); -1: a
//                            text query, and the rest is "key" or "key\nvalue"
//   offset 4   i32 sequence  the sender's count of datagrams on the session,
//                            from 1; which ones the receiver takes as new is
//                            in datagram_numbering.h
//   offset 8   u32 command   0 path probe, 2 its answer, 3 probe, 4 and 5 echo,
//                            7 keep-alive; any other goes to its handler
//   offset 12  u8  flags     0x80 the ack field follows; 0x01 sent by the server
//   offset 13  i32 length    payload bytes; the datagram may not end before them
//   offset 17  i32 ack       (flag 0x80 only) the highest sequence the sender
//                            received from the other side
//   offset 17, or 21 with the ack field: payload
// Bytes after the payload are ignored. No checksum (UDP's is enough) and no
// version: the greeting's protocol version covers the layout.
//
// A datagram that is shorter than its header, or whose length does not fit
// what follows, is dropped unread.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kDatagramHeaderBytes = 17;
constexpr size_t kDatagramAckFieldBytes = 4;
constexpr uint8_t kDatagramFlagAck = 0x80;
constexpr uint8_t kDatagramFlagFromServer = 0x01;
// The number of a text query.
constexpr int32_t kDatagramQueryNumber = -1;

// The header of a datagram, as read by readDatagramHeader.
struct DatagramHeader {
  int32_t number = 0;
  int32_t sequence = 0;
  uint32_t command = 0;
  uint8_t flags = 0;
  int32_t length = 0;  // as sent; not yet checked
  int32_t ack = 0;     // 0 without the ack field
  size_t payloadAt = kDatagramHeaderBytes;
};

// Reads the header of a session's datagram (not a text query); false when
// the datagram is shorter than its header or its length does not fit.
bool readDatagramHeader(const uint8_t* data, size_t size, DatagramHeader& out);

// Writes the header of a server datagram at out, which holds at least
// datagramHeaderBytes(withAck); returns the bytes written.
size_t writeDatagramHeader(uint8_t* out, int32_t number, int32_t sequence, uint32_t command, bool withAck, int32_t ack,
                           uint32_t length);

// Header bytes with or without the ack field.
constexpr size_t datagramHeaderBytes(bool withAck) {
  return kDatagramHeaderBytes + (withAck ? kDatagramAckFieldBytes : 0);
}
