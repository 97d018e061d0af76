// Path text helpers. Pure text work except path_recursive_create_dir, which runs storage requests
// in the caller's thread.
#include "toolbox/path.h"

#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/log.h"

namespace {

// Paths are edited in place in a DexiString: they are cleaned, joined with one slash, or cut at
// the last slash or dot. Joining and dirname extraction both pass through path_cleanup, so later
// steps can rely on there being no trailing slash. Directory creation uses the dirname step to
// climb towards the volume root, then creates folders on the way back down.
constexpr char kTag[] = "Path";
constexpr char kWhiteSpace[] = " \t\r\n";

// The size is counted down first and the text cut once; "/" alone becomes empty.
void trim_trailing_slashes(DexiString* path) {
    size_t size = dexi_string_size(path);
    while (size > 0 && dexi_string_get_char(path, size - 1) == '/') --size;
    dexi_string_left(path, size);
}

size_t last_slash(const DexiString* path) { return dexi_string_search_rchar(path, '/', 0); }

bool is_volume_root(const char* path) {
    return strcmp(path, STORAGE_EXT_PATH_PREFIX) == 0 || strcmp(path, STORAGE_BKP_PATH_PREFIX) == 0;
}

}  // namespace

// White space goes first, because a blank after the last slash would hide that slash: "/ext/a/ "
// becomes "/ext/a/" and then "/ext/a".
void path_cleanup(DexiString* path) {
    dexi_check(path);
    dexi_string_trim(path, kWhiteSpace);
    trim_trailing_slashes(path);
}

void path_append(DexiString* path, const char* suffix) {
    dexi_check(path);
    dexi_check(suffix);
    path_cleanup(path);
    DexiString* tail = dexi_string_alloc_set_str(suffix);
    // Slashes at the start of the suffix go too, so "/ext/" with "/a/" gives "/ext/a" and not a
    // doubled slash.
    dexi_string_trim(tail, " \t\r\n/");
    dexi_string_push_back(path, '/');
    dexi_string_cat(path, tail);
    dexi_string_free(tail);
}

void path_concat(const char* path, const char* suffix, DexiString* out) {
    dexi_check(path);
    dexi_check(out);
    dexi_string_set_str(out, path);
    path_append(out, suffix);
}

void path_extract_dirname(const char* path, DexiString* out) {
    dexi_check(path);
    dexi_check(out);
    dexi_string_set_str(out, path);
    path_cleanup(out);
    const size_t slash = last_slash(out);
    // For "/ext" the slash is at 0, so the result is empty; path_recursive_create_dir relies on
    // this to end its climb.
    if (slash != DEXI_STRING_FAILURE) dexi_string_left(out, slash);
}

void path_extract_filename(DexiString* path, DexiString* name, bool trim_ext) {
    dexi_check(path);
    dexi_check(name);
    const size_t slash = last_slash(path);
    const size_t start = slash == DEXI_STRING_FAILURE ? 0 : slash + 1;
    // A path that ends in "/" gives an empty name, as no clean-up is done here.
    dexi_string_set_n(name, path, start, dexi_string_size(path) - start);
    if (trim_ext) {
        const size_t dot = dexi_string_search_rchar(name, '.', 0);
        if (dot != DEXI_STRING_FAILURE && dot != 0) dexi_string_left(name, dot);
    }
}

void path_extract_filename_no_ext(const char* path, DexiString* out) {
    dexi_check(path);
    dexi_check(out);
    dexi_string_set_str(out, path);
    const size_t slash = last_slash(out);
    if (slash != DEXI_STRING_FAILURE) dexi_string_right(out, slash + 1);
    const size_t dot = dexi_string_search_rchar(out, '.', 0);
    // A dot at the start counts here, so ".hidden" gives an empty text.
    if (dot != DEXI_STRING_FAILURE) dexi_string_left(out, dot);
}

FS_Error path_recursive_create_dir(Storage* storage, const char* path) {
    dexi_check(storage);
    dexi_check(path);
    if (storage_dir_exists(storage, path)) return FSE_OK;
    DexiString* parent = dexi_string_alloc();
    path_extract_dirname(path, parent);
    FS_Error error = FSE_OK;
    // An empty parent, or one equal to the path (a text without a slash), ends the recursion.
    if (!dexi_string_empty(parent) && !dexi_string_equal_str(parent, path)) {
        error = path_recursive_create_dir(storage, dexi_string_get_cstr(parent));
    }
    // The parent's error is passed up unchanged, and no folder below it is attempted.
    if (error != FSE_OK) {
        DEXI_LOG_E(kTag, "Failed to create directory: %s", dexi_string_get_cstr(parent));
    } else if (!is_volume_root(path)) {
        error = storage_common_mkdir(storage, path);
        if (error == FSE_OK) DEXI_LOG_D(kTag, "Created directory: %s", path);
    }
    dexi_string_free(parent);
    return error;
}
