// File helpers: make one folder, read a whole file or a piece of one,
// replace a file safely, remove old files of a folder.
//
// They report failure only by their result and never log (callers do).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Creates one folder level (never its parents). True only when the folder was
// created now; false when it exists already, its parent is missing, or on any
// other failure.
bool makeDirectory(const std::string& path);

// Reads the whole file, bytes as they are, into out. True also for an empty
// file; false, with out untouched, when the file cannot be opened or read.
bool readFile(const std::string& path, std::string& out);

// Writes data to path + ".tmp", flushes it to disk and renames it over path,
// then flushes the folder, so that after a crash path holds either its old or
// its new content, never a torn mix. True when path now holds data. On a
// failure path keeps its old content; a ".tmp" written before the failure is
// left on disk (the next call truncates it).
bool writeFileAtomic(const std::string& path, const std::string& data);

// Reads at most maxBytes of a regular file from offset on into out, and its
// size into size. True also when offset is at or beyond the end (out then
// empty); false, with out and size untouched, when the path is no regular
// file or cannot be opened or read.
bool readFilePiece(const std::string& path, uint64_t offset, size_t maxBytes, std::string& out, uint64_t& size);

// Removes the entries of folder itself (not of its sub-folders) whose name
// pick accepts and whose last write time lies before beforeSeconds (Unix
// seconds). Returns how many were removed. A folder that cannot be listed
// removes nothing; an entry that cannot be read or removed is skipped.
int removeFilesOlderThan(const std::string& folder, int64_t beforeSeconds,
                         const std::function<bool(std::string_view name)>& pick);
