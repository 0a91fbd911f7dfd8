// The commands and hooks of the store, skills, seasons and Target 5 that
// registerHandlers installs in its fixed order.
#pragma once

class Server;

// Commands 6101, 7517, 6109, 151, 6020 and 5602; so far 151 and 6020.
void registerStoreHandlers(Server& server);
// Commands 7510 to 7514, 7518 and 7519. Nothing yet.
void registerSkillHandlers(Server& server);
// Commands 5610, 5600, 5612, 5606, 5607, 6000, 6001, 5702 and 7300 and the
// season rollover tick hook (progression/seasons.h).
void registerSeasonHandlers(Server& server);
// Commands 7201, 7202 and 400. Nothing yet.
void registerTakeFiveHandlers(Server& server);
