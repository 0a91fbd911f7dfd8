// Registration of friends, missions, rewards and announcements. None of
// their commands is built yet, so nothing is added.
#include "social/registration.h"

void registerFriendHandlers(Server&) {}

void registerMissionHandlers(Server&) {}

void registerRewardHandlers(Server&) {}

void registerNewsHandlers(Server&) {}
