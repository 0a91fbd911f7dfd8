// The special products of the settings, priced and flagged as the store
// sells them (see special_products.h). Read anew at every call.
#include "progression/special_products.h"

#include "server/server.h"
#include "settings/settings.h"

namespace {

const Json& productArray(const Settings& settings) { return settings.server().get("specialProducts"); }

// The first product of that name, or null.
const Json* firstProduct(const Settings& settings, const std::string& name) {
    const Json& products = productArray(settings);
    if (products.type != Json::Array) return nullptr;
    for (const Json& product : products.items) {
        if (product.get("name").asString("") == name) return &product;
    }
    return nullptr;
}

std::string nameText(const Json& value) {
    if (value.type == Json::String || value.type == Json::Int) return value.asString("");
    return "";
}

int64_t salePrice(const Settings& settings, const Json& product, const std::vector<std::string>& includes) {
    if (includes.empty()) return 0;
    for (const std::string& name : includes) {
        if (!isPermanentSpecial(settings, name)) return product.get("diamond").asInt(0);
    }
    return 0;
}

bool onSale(const Settings& settings, const std::vector<std::string>& includes) {
    for (const std::string& name : includes) {
        const Json* product = firstProduct(settings, name);
        if (product != nullptr && !product->get("enabled").asBool(true)) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> productIncludes(const Json& product) {
    const Json& includes = product.get("includes");
    if (includes.type != Json::Array) return {product.get("name").asString("")};
    std::vector<std::string> names;
    names.reserve(includes.items.size());
    for (const Json& name : includes.items) names.push_back(nameText(name));
    return names;
}

bool isPermanentSpecial(const Settings& settings, const std::string& name) {
    const Json* product = firstProduct(settings, name);
    return product != nullptr && product->get("permanent").asBool(false) && product->get("enabled").asBool(true);
}

Json specialProductList(Server& server) {
    Json list(Json::Array);
    if (server.settings == nullptr) return list;
    const Settings& settings = *server.settings;
    const Json& products = productArray(settings);
    if (products.type != Json::Array) return list;
    int64_t position = 0;
    for (const Json& product : products.items) {
        const std::vector<std::string> includes = productIncludes(product);
        Json entry(Json::Object);
        entry["id"] = ++position;
        entry["diamond"] = salePrice(settings, product, includes);
        entry["enabled"] = onSale(settings, includes);
        list.push(std::move(entry));
    }
    return list;
}
