// The checks every path and name that the file families of the API take from a query pass before
// they reach the storage service: storage paths stay on "/ext", names are single path components,
// and nothing carries "..", a backslash, NUL or a control character.
#pragma once

#include <cstddef>

#include "net_engine/net_engine.h"

// Longest storage path a query may give (the card's own path limit).
constexpr size_t kHttpStoragePathMax = 255;

#ifdef __cplusplus
extern "C" {
#endif

// A name of one path component: not empty, not ".", no "..", "/", backslash or control bytes.
bool http_name_is_single(const char* name);
// A path below a folder: single names joined by "/" (no leading, trailing or doubled "/").
bool http_relative_path_is_valid(const char* path);
// "/ext" or a path below it made of single names.
bool http_storage_path_is_valid(const char* path);

// Query variable `name` (URL-decoded) into `out`: false when absent, too long for `out`, or
// holding a NUL. The text is kept as it came.
bool http_query_text(const NetStr* query, const char* name, char* out, size_t out_size);
// Query variable `name` as a storage path, one trailing "/" dropped; false unless valid.
bool http_query_storage_path(const NetStr* query, const char* name, char* out, size_t out_size);

#ifdef __cplusplus
}
#endif
