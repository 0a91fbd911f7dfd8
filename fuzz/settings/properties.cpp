// Feeds arbitrary server.properties texts through the reader, the applier
// over the built-in documents, the fresh-file writer and the admin
// description: none of them may crash or misbehave under the sanitizers,
// whatever an operator (or a broken editor) leaves in the file.
#include <cstdint>
#include <cstdio>
#include <string>

#include "settings/builtin_documents.h"
#include "settings/properties.h"
#include "settings/settings_description.h"

namespace {

struct Documents {
  Json config, catalog;
  Documents() {
    Json::parse(std::string(builtinConfigJson, builtinConfigJsonLength), config);
    Json::parse(std::string(builtinCatalogJson, builtinCatalogJsonLength), catalog);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Documents builtin;
  static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;  // the applier's warnings
  (void)quiet;
  std::string text(reinterpret_cast<const char*>(data), size);
  PropertyMap map;
  parsePropertiesText(text, map);
  Json config = builtin.config, catalog = builtin.catalog;
  applyProperties(map, config, catalog);
  PropertyMap reread;
  parsePropertiesText(propertiesText(config, catalog), reread);
  describeProperties(config, catalog, map);
  return 0;
}
