// Special products: boosts and stadium items sold for diamonds, listed in the
// settings' "server"."specialProducts" (an array of objects with "name",
// "enabled" (default true), "permanent" (default false), "diamond" (default
// 0), "hours" and "includes" (default: the product's own name)). Clients name
// a product by its 1-based position in that array.
#pragma once

#include "foundation/json.h"

#include <string>
#include <vector>

class Accounts;
class Server;
class SettingsReply;
struct Message;
struct Session;
struct Settings;

// The names one purchase of the product extends: its "includes" array read
// as texts (an integer in decimal, any other kind ""), else its own "name".
std::vector<std::string> productIncludes(const Json& product);

// The first product of that name is permanent and enabled; false when no
// product has the name.
bool isPermanentSpecial(const Settings& settings, const std::string& name);

// The products on sale, in order: {"id": position + 1, "diamond": the sale
// price, "enabled": the sale flag}. The sale price is 0 when the product
// includes nothing or only permanent specials, else its "diamond" (at least
// 0); the sale flag is false when the product is disabled itself or an
// included name's first product is.
// An absent or malformed list gives an empty array.
Json specialProductList(Server& server);

// The user's specials, from the user's state "specials" (name -> end time,
// Unix seconds): one member per special item (0 for a disabled product,
// 315360000 for a permanent one, else the seconds left, at least 0), then
// "permanent" {name: true, ...} and "stadiumJersey_color".
Json specialsJson(Server& server, const Json& userSpecials, int64_t nowSec);

// Command 6020 (login): replyOk of specialsJson.
void handleSpecialsList(Accounts& accounts, Session& session, const Message& message);

// The reply of command 151 without a product id: ok {"products":
// specialProductList}. It depends on the settings alone (the store sends it
// from a SettingsReply).
Json productListReply(Server& server);

// Command 151 (login) {"productID", "color"}: without a product id, the
// product list (productList, see productListReply); else buys that product
// for diamonds:
// errors "unknown product", "off" (a boost while "boosts" is off, or not on
// sale) and "Not Enough Diamond!" change nothing; a purchase extends every
// included special that is not permanent by the product's "hours" (default
// 24) from the later of its end and now, and answers ok {"purchase":
// {"diamond": diamonds left}}. A "color" is stored in any case but an error.
void handleBuySpecial(Accounts& accounts, SettingsReply& productList, Session& session, const Message& message);
