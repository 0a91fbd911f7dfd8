// The largest crash report the game's web version sends, for the tests and
// the benchmark that flood the panel with it: the error and about 550 of the
// game's last log lines, 61 KB as compact JSON.
#pragma once

#include "foundation/json.h"

#include <string>
#include <utility>

namespace admintest {

// The report's compact text; marker goes into its error text, so that
// reports of several senders can be told apart once stored.
inline std::string largeCrashReport(const std::string& marker) {
  Json report(Json::Object);
  report["error"] = "TypeError: cannot read properties of undefined (" + marker + ")\n    at update (game.js:1:2)";
  report["build"] = "2024.11.3";
  report["userAgent"] = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 Safari";
  Json& lines = report["lines"];
  lines = Json(Json::Array);
  for (size_t bytes = 0; bytes < 60200;) {
    std::string line = "[";
    line += std::to_string(1000 + lines.size());
    line += "] frame: ball at 312.5,88.25 speed 4.75, players 2, input keys 0x0c, power-up none, ping 48 ms";
    bytes += line.size() + 3;
    lines.push(std::move(line));
  }
  return report.dump();
}

}  // namespace admintest
