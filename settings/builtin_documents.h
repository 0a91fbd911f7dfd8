// The built-in config.json and catalog.json: the files in settings/defaults/,
// embedded byte for byte into the program at build time. They are used when
// the data folder has no readable file of that name, exactly as if they had
// been read from it. Each array is followed by a NUL that the length leaves
// out.
#pragma once

#include <cstddef>

extern const char builtinConfigJson[];
extern const size_t builtinConfigJsonLength;
extern const char builtinCatalogJson[];
extern const size_t builtinCatalogJsonLength;
