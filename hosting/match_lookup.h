// Questions other subsystems ask about the matches being hosted.
#pragma once

#include <cstdint>

// True when the user holds a seat, not left, in a match that has not ended.
bool userInMatch(int64_t userId);
