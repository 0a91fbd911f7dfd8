// The small account commands: counters, purchases, power-ups, the rewarded-
// video allowance, the online count, entering the lobby or going back to a
// match seat, and three with fixed answers. Each replies under the request's
// command number; those marked "login" answer "not logged in" and close the
// session when it has no account (Accounts::requireUser).
#pragma once

class Accounts;
class Server;
struct Session;
struct Message;

// 104: error "notfound".
void handleFeature(Server& server, Session& session, const Message& message);
// 201 {"iid"}: the lobby's iid ("server"."lobbyIid") runs the lobby hooks
// for a logged-in player (its searches are cancelled) and answers ok {}; a
// seat ticket of the user's match puts the session back into it (the match
// hosting's rejoin answers); anything else: WARN and error "room not found".
void handleJoinRoom(Accounts& accounts, Session& session, const Message& message);
// 5613: binary, the online count as a little-endian signed 32-bit integer.
void handleOnlineCount(Server& server, Session& session, const Message& message);
// 6014 (login): ok {}.
void handleEmpty6014(Accounts& accounts, Session& session, const Message& message);
// 6016 (login): ok {"win", "supporters"}.
void handleWinsSupporters(Accounts& accounts, Session& session, const Message& message);
// 6100 (login): ok {"purchases": one {"object": slot, "purchase": [ids]} per
// item slot, "watched_video_products": []}.
void handlePurchases(Accounts& accounts, Session& session, const Message& message);
// 6107: ok {"count": "0", "removeAds": false}.
void handleRemoveAds(Server& server, Session& session, const Message& message);
// 7000 (login): ok {power-up name: count} for every catalog power-up.
void handlePowerups(Accounts& accounts, Session& session, const Message& message);
// 7109 (login): ok {"count": friend requests, "messages": unread chat lines,
// "lastAnnouncementId", "inbox": inbox entries}.
void handleCounters(Accounts& accounts, Session& session, const Message& message);
// 7643 (login): ok {video kind: videos left today} for the three kinds.
void handleRewardedVideos(Accounts& accounts, Session& session, const Message& message);
