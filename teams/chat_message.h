// The client form of a team chat message: what is stored as an entry's
// "message" and pushed as message 1003. A JSON object whose first member is
// "messageDetail", followed by the one member of its kind:
//
//   "messageDetail": {"messageType": kind, "alignment": 1-3,
//                     "sendTimestamp": ms (double), "messageId": ms or the
//                     client's number (double), "ip": "",
//                     "playerInfo": player card (kinds 1, 4 and 5 only)}
//   kind 1  text line or short code  "chatDetail": {"value", "type": 1 text, 2 short code}
//   kind 2  system line              "infoDetail": {"userName", "type": InfoKind, "userId": decimal}
//   kind 3  announcement             "announcementDetail": {"type": 1}
//   kind 4  match result             "matchResult": {"opponentInfo": card, "myScore",
//                                    "opponentScore", "isClanMatch"}
//   kind 5  match request            "matchRequest": {"goldValue": >= 0}
//
// Player card: {"userName", "style", "userId" (decimal text), "captainType"
// (2 captain, 3 assistant, else 1), "supporterCount"}.
//
// Everything a client sends is cut and clamped here before it is stored:
// texts on UTF-8 boundaries, numbers into their ranges. Pure functions of
// their arguments (the time is passed in), except that text lines pass the
// server's chat filter.
#pragma once

#include "foundation/json.h"

#include <cstdint>
#include <initializer_list>
#include <string>

class Server;
struct User;

namespace teams {

// Message kinds ("messageType").
enum MessageKind : int32_t {
  kTextMessage = 1,
  kSystemMessage = 2,
  kAnnouncementMessage = 3,
  kMatchResultMessage = 4,
  kMatchRequestMessage = 5,
};

// System line kinds (the "type" of "infoDetail"): what happened to the
// account the line names.
enum InfoKind : int32_t {
  kJoinedInfo = 1,
  kLeftInfo = 2,
  kRemovedInfo = 3,
  kBecameAssistantInfo = 4,
  kBecameMemberInfo = 5,
  kBecameCaptainInfo = 6,
};

// Limits of what a client may put into a message, in bytes.
constexpr size_t kMaxChatTextBytes = 300;     // a text line
constexpr size_t kMaxShortCodeBytes = 3;      // a short code
constexpr size_t kMaxOpponentNameBytes = 32;  // a match result's opponent name
constexpr size_t kMaxOpponentIdBytes = 20;    // and id
constexpr int64_t kMaxScore = 99;

// A new "messageDetail" of the kind, without "playerInfo": sent at nowMs,
// which is also its "messageId".
Json messageDetail(int32_t kind, int32_t alignment, int64_t nowMs);
// The card of the player; role is the player's team role ("" for none).
Json playerCard(const User& user, const std::string& role);
// The worn items of a source object as integers (default 0): "headid",
// "yakaid", "kramponid", "sapkaid", "gozlukid", "kuyrukid", then "kombinid"
// only when the source has it.
Json styleJson(const Json& source);
// The client form of a message request of one of the allowed kinds (1, 4
// or 5) posted by the user with that role, built at nowMs; null when it is
// refused (a kind not allowed, no "messageDetail" object, a kind 1 without
// a type 1 or 2 and a text). Text lines pass the chat filter.
Json chatMessageJson(Server& server, const User& poster, const std::string& role, const Json& request,
                     std::initializer_list<int32_t> kinds, int64_t nowMs);
// The client form of a system line about the user.
Json infoMessage(const User& user, int32_t infoKind, int64_t nowMs);

}  // namespace teams
