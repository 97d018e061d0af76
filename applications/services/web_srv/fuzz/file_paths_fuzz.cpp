// Fuzz target: the queries the file families take from a peer, through their checks: the storage
// path (with its one trailing "/"), the single names of "app_id" and "file", the sound path below a
// program's folder, and the list of files out of reach. Whatever passes must stay where it
// belongs: "/ext" or below, no "..", backslash, NUL or control byte, no empty component; a path
// out of reach is also held by every folder above it.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "seal/seal.h"
#include "web_srv/http_file_paths.h"

namespace {

void require(bool condition) {
    if (!condition) abort();
}

void require_clean(const char* text) {
    require(strstr(text, "..") == nullptr);
    for (const char* p = text; *p != '\0'; p++) {
        unsigned char byte = static_cast<unsigned char>(*p);
        require(byte >= 0x20 && byte != 0x7f && byte != '\\');
    }
    require(strstr(text, "//") == nullptr);
}

}  // namespace

// The query reader shares its file with the reply writers, which the checks never call.
size_t net_printf(NetConn*, const char*, ...) { abort(); }
size_t net_vprintf(NetConn*, const char*, va_list) { abort(); }
bool net_send(NetConn*, const void*, size_t) { abort(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string query(reinterpret_cast<const char*>(data), size);
    const NetStr text = {query.data(), query.size()};

    char path[kHttpStoragePathMax + 1];
    if (http_query_storage_path(&text, "path", path, sizeof(path))) {
        require(strcmp(path, "/ext") == 0 || strncmp(path, "/ext/", 5) == 0);
        require(path[strlen(path) - 1] != '/');
        require_clean(path);
        if (seal_path_is_out_of_reach(path)) {
            require(seal_path_holds_out_of_reach(path));
            std::string folder = path;
            for (size_t slash = folder.rfind('/'); slash != std::string::npos && slash > 0; slash = folder.rfind('/')) {
                folder.resize(slash);
                require(seal_path_holds_out_of_reach(folder.c_str()));
            }
        }
    }
    char name[32];
    if (http_query_text(&text, "app_id", name, sizeof(name)) && http_name_is_single(name)) {
        require(name[0] != '\0' && strchr(name, '/') == nullptr);
        require(strcmp(name, ".") != 0 && strcmp(name, "..") != 0);
        require_clean(name);
    }
    if (http_query_text(&text, "file", name, sizeof(name)) && http_relative_path_is_valid(name)) {
        require(name[0] != '/' && name[strlen(name) - 1] != '/');
        require_clean(name);
    }
    return 0;
}
