// The hourly removal of old input logs and replay files: one pass lists a
// folder and removes the files of its kind older than a number of days.
//
// The rule that keeps it cheap: a folder is listed at most once an hour
// (by the caller's own last-pass time), whoever asks and however often.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Least time between two passes over one kind of file.
constexpr int64_t kPrunePeriodSeconds = 3600;

// Nothing when days <= 0 (keep every file) or when the last pass (lastPassSec,
// Unix seconds, 0 = never) lies less than kPrunePeriodSeconds before nowSec.
// Otherwise lastPassSec = nowSec and the entries of folder that pick accepts
// and that were last written more than days days before nowSec are removed.
// Returns how many were removed.
int pruneOldFiles(const std::string& folder, int64_t days, int64_t nowSec, int64_t& lastPassSec,
                  const std::function<bool(std::string_view name)>& pick);

// Whether name is longer than suffix and ends with it.
bool hasSuffix(std::string_view name, std::string_view suffix);
