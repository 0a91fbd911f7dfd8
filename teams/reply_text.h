// The replies of the team commands in two languages: a session whose
// language is "TR" gets the Turkish text, every other one the English.
#pragma once

#include "foundation/json.h"
#include "server/server.h"
#include "server/session.h"

namespace teams {

struct Text {
  const char* english;
  const char* turkish;
};

// Refusals that more than one team command gives.
constexpr Text kInATeam{"You are in a team.", "Bir takımdasın."};
constexpr Text kNotEnoughFans{"Not enough fans.", "Yeterli taraftarın yok."};
constexpr Text kNotEnoughDiamonds{"Not enough diamonds.", "Yeterli elmasın yok."};
constexpr Text kTeamNotFound{"Team not found.", "Takım bulunamadı."};

// {"status":"error","error": the text in the session's language}.
inline Json refusal(const Session& session, const Text& text) {
  return replyError(session.language == "TR" ? text.turkish : text.english);
}

// {"status":"ok","result":{}}, the success of every team change.
inline Json done() { return replyOk(Json(Json::Object)); }

}  // namespace teams
