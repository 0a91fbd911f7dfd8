// File helpers: make one folder, read a whole file, replace a file safely.
//
// They report failure only by their result and never log (callers do).
#pragma once

#include <string>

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
