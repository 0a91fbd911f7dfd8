// Small helpers shared by the settings tests: parse a JSON literal, the
// built-in documents, settings made of them, and capture the log lines a call
// writes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "foundation/json.h"
#include "settings/builtin_documents.h"
#include "settings/properties.h"
#include "settings/settings.h"

inline Json parsed(const std::string& text) {
  Json value;
  std::string error;
  EXPECT_TRUE(Json::parse(text, value, &error)) << error << " in " << text;
  return value;
}

inline Json builtinConfig() { return parsed(std::string(builtinConfigJson, builtinConfigJsonLength)); }
inline Json builtinCatalog() { return parsed(std::string(builtinCatalogJson, builtinCatalogJsonLength)); }

// Settings holding the built-in documents as a load without server.properties
// leaves them.
inline void loadBuiltin(Settings& settings) {
  settings.config = builtinConfig();
  settings.catalog = builtinCatalog();
  applyProperties({}, settings.config, settings.catalog);
}

// Settings whose "server" section is the JSON text given, and nothing else.
inline void loadServer(Settings& settings, const std::string& serverSection) {
  settings.config = parsed(R"({"server":)" + serverSection + "}");
}

// Runs f and returns what it wrote on standard output (the log).
template <class F>
std::string capturedLog(F&& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}
