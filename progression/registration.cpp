// Registration of the store, skills, seasons and Target 5. None of their
// commands is built yet, so nothing is added.
#include "progression/registration.h"

void registerStoreHandlers(Server&) {}

void registerSkillHandlers(Server&) {}

void registerSeasonHandlers(Server&) {}

void registerTakeFiveHandlers(Server&) {}
