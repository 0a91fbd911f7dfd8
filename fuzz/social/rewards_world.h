// The world of the fuzz targets that reach the rewards: the built-in
// settings and catalog, an empty account store, the server, the accounts
// and the social features up to the rewards (friends, missions, rewards)
// wired as the program wires them, without matchmaking. Log lines go to
// /dev/null. Targets add their accounts, sessions and higher features.
#pragma once

#include "accounts/accounts.h"
#include "accounts/database.h"
#include "server/server.h"
#include "settings/builtin_documents.h"
#include "settings/settings.h"
#include "social/friends.h"
#include "social/missions.h"
#include "social/rewards.h"

#include <cstdio>
#include <memory>
#include <string>

struct RewardsWorld {
  Settings settings;
  Database database;
  std::unique_ptr<Server> server;
  std::unique_ptr<Accounts> accounts;
  std::unique_ptr<social::Friends> friends;
  std::unique_ptr<social::Missions> missions;
  std::unique_ptr<social::Rewards> rewards;

  RewardsWorld() {
    std::freopen("/dev/null", "w", stdout);  // log lines
    Json::parse(std::string(builtinConfigJson, builtinConfigJsonLength), settings.config);
    Json::parse(std::string(builtinCatalogJson, builtinCatalogJsonLength), settings.catalog);
    server = std::make_unique<Server>(&settings);
    accounts = std::make_unique<Accounts>(*server, database);
    friends = std::make_unique<social::Friends>(*server, *accounts);
    missions = std::make_unique<social::Missions>(*server, *accounts, *friends, social::Missions::Links{});
    rewards = std::make_unique<social::Rewards>(*server, *accounts, *missions, social::Rewards::Links{});
  }
};
