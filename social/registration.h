// The commands of friends, missions, rewards and announcements that
// registerHandlers installs in its fixed order.
#pragma once

class Server;

// Commands 7114, 7115, 7100, 7101, 7102, 7104, 7120 and 7121. Nothing yet.
void registerFriendHandlers(Server& server);
// Commands 7203, 7205, 7515, 7116 and 5603. Nothing yet.
void registerMissionHandlers(Server& server);
// Commands 6023, 6024, 6021, 6022, 7516, 7644, 6017, 5615, 5614 (promo
// codes), 5604, 6025, 6015, 103, 6105, 6120, 7117, 7700 and 7710. Nothing yet.
void registerRewardHandlers(Server& server);
// Command 5703. Nothing yet.
void registerNewsHandlers(Server& server);
