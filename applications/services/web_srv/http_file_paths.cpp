// Path and name checks of the file families (storage, assets, audio). Pure functions of their
// text, so the fuzz target runs them without a device.
#include "web_srv/http_file_paths.h"

#include <cstring>

namespace {

constexpr char kExtVolume[] = "/ext";

bool is_name_byte(char byte) {
    unsigned char value = static_cast<unsigned char>(byte);
    return value >= 0x20 && value != 0x7f && byte != '/' && byte != '\\';
}

// The component [begin, end) is a single name.
bool is_single(const char* begin, const char* end) {
    size_t length = static_cast<size_t>(end - begin);
    if (length == 0) return false;
    if (length == 1 && begin[0] == '.') return false;
    if (length == 2 && begin[0] == '.' && begin[1] == '.') return false;
    for (const char* p = begin; p < end; p++) {
        if (!is_name_byte(*p)) return false;
    }
    return true;
}

}  // namespace

bool http_name_is_single(const char* name) {
    return strstr(name, "..") == nullptr && is_single(name, name + strlen(name));
}

bool http_relative_path_is_valid(const char* path) {
    // ".." never appears, not even inside a name: a reader of the path must not have to tell.
    if (strstr(path, "..") != nullptr) return false;
    const char* begin = path;
    for (;;) {
        const char* slash = strchr(begin, '/');
        const char* end = slash != nullptr ? slash : begin + strlen(begin);
        if (!is_single(begin, end)) return false;
        if (slash == nullptr) return true;
        begin = slash + 1;
    }
}

bool http_storage_path_is_valid(const char* path) {
    size_t volume = sizeof(kExtVolume) - 1;
    if (strncmp(path, kExtVolume, volume) != 0) return false;
    if (path[volume] == '\0') return true;
    if (path[volume] != '/') return false;
    return http_relative_path_is_valid(path + volume + 1);
}

bool http_query_text(const NetStr* query, const char* name, char* out, size_t out_size) {
    int length = net_http_get_var(query, name, out, out_size);
    return length >= 0 && strlen(out) == static_cast<size_t>(length);
}

bool http_query_storage_path(const NetStr* query, const char* name, char* out, size_t out_size) {
    if (!http_query_text(query, name, out, out_size)) return false;
    size_t length = strlen(out);
    if (length > 1 && out[length - 1] == '/') out[length - 1] = '\0';
    return http_storage_path_is_valid(out);
}
