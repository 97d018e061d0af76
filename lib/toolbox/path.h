// Path text helpers shared by everything that builds storage paths: clean-up, joining, the parts
// of a path, and creating a directory with its parents.
#pragma once

#include "dexi/core/string.h"
#include "storage/storage.h"

#ifdef __cplusplus
extern "C" {
#endif

// Trims spaces, tabs, CR and LF at both ends, then every trailing "/".
void path_cleanup(DexiString* path);
// Cleans `path`, trims `suffix` of white space and "/" at both ends, appends "/" and it.
void path_append(DexiString* path, const char* suffix);
// out = path, then path_append(out, suffix).
void path_concat(const char* path, const char* suffix, DexiString* out);
// The cleaned path up to (without) its last "/"; unchanged when there is none.
void path_extract_dirname(const char* path, DexiString* out);
// The text after the last "/" (the whole path when there is none). With `trim_ext`, cut at the
// last "." unless that dot starts the name (".hidden" stays whole).
void path_extract_filename(DexiString* path, DexiString* name, bool trim_ext);
void path_extract_filename_no_ext(const char* path, DexiString* out);
// FSE_OK when the directory exists or was created with its missing parents. "/ext" and "/bkp"
// are never created.
FS_Error path_recursive_create_dir(Storage* storage, const char* path);

#ifdef __cplusplus
}
#endif
