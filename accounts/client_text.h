// Texts that a client chooses (device name, version, install id, language,
// room ids) before the server stores, logs or writes them anywhere.
#pragma once

#include <cstddef>
#include <string>

// The longest client text kept: enough for any real device model, version
// or install id, small enough that a hostile client cannot fill records,
// log lines or logins.tsv with it.
constexpr size_t kMaxClientTextBytes = 64;

// The text cut to at most max bytes, never inside a UTF-8 sequence, with
// every control byte (below 0x20, and 0x7F) turned into a blank so that it
// cannot break a log line or a tab-separated file.
std::string clientText(const std::string& text, size_t max = kMaxClientTextBytes);
