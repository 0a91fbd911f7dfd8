// Small helpers shared by the settings tests: parse a JSON literal, the
// built-in documents, and capture the log lines a call writes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "foundation/json.h"
#include "settings/builtin_documents.h"

inline Json parsed(const std::string& text) {
  Json value;
  std::string error;
  EXPECT_TRUE(Json::parse(text, value, &error)) << error << " in " << text;
  return value;
}

inline Json builtinConfig() { return parsed(std::string(builtinConfigJson, builtinConfigJsonLength)); }
inline Json builtinCatalog() { return parsed(std::string(builtinCatalogJson, builtinCatalogJsonLength)); }

// Runs f and returns what it wrote on standard output (the log).
template <class F>
std::string capturedLog(F&& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}
