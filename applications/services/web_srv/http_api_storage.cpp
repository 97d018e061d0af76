// The storage family. Every path comes from the query and must be "/ext" or below it (one
// trailing "/" dropped); a path of the protected list, or a folder holding one where the request
// would move or remove it, gets 403. Runs in the server thread.
#include "web_srv/http_api_storage.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "seal/seal.h"
#include "storage/storage.h"
#include "web_srv/http_file_paths.h"
#include "web_srv/http_upload.h"

namespace {

constexpr const char* kTag = "HttpStorage";
constexpr size_t kNameMax = 256;
constexpr size_t kPathBufferSize = kHttpStoragePathMax + 1;

const HttpUploadKind kWriteKind = {kTag, "Write len = %llu path = %s", "Closing file after write data"};

// Holds the storage record for one request.
class StorageRecord {
public:
    StorageRecord() : storage_(static_cast<Storage*>(dexi_record_open(RECORD_STORAGE))) {}
    ~StorageRecord() { dexi_record_close(RECORD_STORAGE); }
    StorageRecord(const StorageRecord&) = delete;
    StorageRecord& operator=(const StorageRecord&) = delete;
    Storage* get() const { return storage_; }

private:
    Storage* storage_;
};

enum class Reach : uint8_t {
    Touch,  // read, write, make: the path itself
    Move,   // rename, remove: the path and everything below it
};

// The query's path variable `name`: false after replying 400 or 403.
bool take_path(NetConn* c, const NetHttpMessage* hm, const char* name, Reach reach, char (&path)[kPathBufferSize]) {
    if (!http_query_storage_path(&hm->query, name, path, sizeof(path))) {
        http_reply_error(c, 400, "Bad Request");
        return false;
    }
    bool guarded = reach == Reach::Move ? seal_path_holds_out_of_reach(path) : seal_path_is_out_of_reach(path);
    if (guarded) {
        DEXI_LOG_W(kTag, "Refused access to %s", path);
        http_reply_error(c, 403, "Forbidden");
        return false;
    }
    return true;
}

void reply_result(NetConn* c, bool ok) {
    if (ok) {
        http_reply_ok(c);
    } else {
        http_reply_error(c, 400, "Bad Request");
    }
}

// `text` as the inside of a JSON string.
void append_json_text(DexiString* out, const char* text) {
    for (const char* p = text; *p != '\0'; p++) {
        unsigned char byte = static_cast<unsigned char>(*p);
        if (byte == '"' || byte == '\\') {
            dexi_string_push_back(out, '\\');
            dexi_string_push_back(out, char(byte));
        } else if (byte < 0x20) {
            dexi_string_cat_printf(out, "\\u%04x", byte);
        } else {
            dexi_string_push_back(out, char(byte));
        }
    }
}

bool status_callback(const DexiString*, HttpMethod, NetConn* c, NetHttpMessage*, void*) {
    StorageRecord storage;
    uint64_t total = 0;
    uint64_t free_space = 0;
    if (storage_common_fs_info(storage.get(), "/ext", &total, &free_space, nullptr) != FSE_OK) {
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    net_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"used_bytes\":%" PRIu64 ",\"free_bytes\":%" PRIu64 ",\"total_bytes\":%" PRIu64 "}\n",
                   total - free_space, free_space, total);
    return true;
}

bool list_callback(const DexiString*, HttpMethod, NetConn* c, NetHttpMessage* hm, void*) {
    char path[kPathBufferSize];
    if (!take_path(c, hm, "path", Reach::Touch, path)) return true;
    StorageRecord storage;
    File* dir = storage_file_alloc(storage.get());
    if (!storage_dir_open(dir, path)) {
        storage_file_free(dir);
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    DexiString* list = dexi_string_alloc();
    char name[kNameMax];
    FileInfo info{};
    while (storage_dir_read(dir, &info, name, sizeof(name))) {
        if (!dexi_string_empty(list)) dexi_string_push_back(list, ',');
        dexi_string_cat_printf(list, "{\"type\":\"%s\",\"name\":\"", file_info_is_dir(&info) ? "dir" : "file");
        append_json_text(list, name);
        if (file_info_is_dir(&info)) {
            dexi_string_cat_str(list, "\"}");
        } else {
            dexi_string_cat_printf(list, "\",\"size\":%" PRIu64 "}", info.size);
        }
    }
    storage_dir_close(dir);
    storage_file_free(dir);
    net_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"list\":[%s]}\n", dexi_string_get_cstr(list));
    dexi_string_free(list);
    return true;
}

// The file name as a quoted header parameter: quotes and backslashes escaped, control bytes left
// out, so no name can end the header line.
void append_header_name(DexiString* out, const char* name) {
    for (const char* p = name; *p != '\0'; p++) {
        unsigned char byte = static_cast<unsigned char>(*p);
        if (byte < 0x20 || byte == 0x7f) continue;
        if (byte == '"' || byte == '\\') dexi_string_push_back(out, '\\');
        dexi_string_push_back(out, char(byte));
    }
}

bool read_callback(const DexiString*, HttpMethod, NetConn* c, NetHttpMessage* hm, void*) {
    char path[kPathBufferSize];
    if (!take_path(c, hm, "path", Reach::Touch, path)) return true;
    FileInfo info{};
    FS_Error error = FSE_OK;
    {
        StorageRecord storage;
        error = storage_common_stat(storage.get(), path, &info);
    }
    if (error != FSE_OK || file_info_is_dir(&info)) {
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    const char* name = strrchr(path, '/') + 1;
    const char* dot = strrchr(name, '.');
    // Every file goes out as bytes, whatever its extension says.
    DexiString* mime = dexi_string_alloc_printf("%s=application/octet-stream", dot != nullptr ? dot + 1 : "");
    DexiString* headers = dexi_string_alloc_set_str(HTTP_CORS_HEADERS "Content-Disposition: attachment; filename=\"");
    append_header_name(headers, name);
    dexi_string_cat_str(headers, "\"\r\n");
    NetServeOptions options{"/ext", dexi_string_get_cstr(mime), dexi_string_get_cstr(headers), http_fs_get()};
    // The file itself, never a compressed variant beside it: the request's headers stay out.
    NetHttpMessage plain = *hm;
    plain.header_count = 0;
    net_http_serve_file(c, &plain, path, &options);
    dexi_string_free(mime);
    dexi_string_free(headers);
    return true;
}

bool mkdir_callback(const DexiString*, HttpMethod, NetConn* c, NetHttpMessage* hm, void*) {
    char path[kPathBufferSize];
    if (!take_path(c, hm, "path", Reach::Touch, path)) return true;
    StorageRecord storage;
    reply_result(c, storage_common_mkdir(storage.get(), path) == FSE_OK);
    return true;
}

bool rename_callback(const DexiString*, HttpMethod, NetConn* c, NetHttpMessage* hm, void*) {
    char path[kPathBufferSize];
    char new_path[kPathBufferSize];
    if (!take_path(c, hm, "path", Reach::Move, path) || !take_path(c, hm, "new_path", Reach::Move, new_path)) {
        return true;
    }
    StorageRecord storage;
    reply_result(c, storage_common_rename(storage.get(), path, new_path) == FSE_OK);
    return true;
}

bool remove_callback(const DexiString*, HttpMethod, NetConn* c, NetHttpMessage* hm, void*) {
    char path[kPathBufferSize];
    if (!take_path(c, hm, "path", Reach::Move, path)) return true;
    StorageRecord storage;
    reply_result(c, storage_simply_remove_recursive(storage.get(), path));
    return true;
}

bool write_headers_callback(const DexiString*, HttpMethod, NetConn* c, NetHttpMessage* hm, void*) {
    char path[kPathBufferSize];
    if (!take_path(c, hm, "path", Reach::Touch, path)) {
        http_finish_early(c, hm);
        return true;
    }
    http_upload_begin(c, hm, path, &kWriteKind);
    return true;
}

// A sub-route serves only its own node.
template <HttpRequestCallback Callback>
bool own_node(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx) {
    return dexi_string_empty(path) && Callback(path, method, c, hm, ctx);
}

const HttpHandler kStorageHandlers[] = {
    {"write", HttpMethodPost, HttpHandlerCustom, nullptr, nullptr, nullptr, own_node<write_headers_callback>, nullptr, nullptr, nullptr},
    {"read", HttpMethodGet, HttpHandlerCustom, nullptr, nullptr, own_node<read_callback>, nullptr, nullptr, nullptr, nullptr},
    {"remove", HttpMethodDelete, HttpHandlerCustom, nullptr, nullptr, own_node<remove_callback>, nullptr, nullptr, nullptr, nullptr},
    {"mkdir", HttpMethodPost, HttpHandlerCustom, nullptr, nullptr, own_node<mkdir_callback>, nullptr, nullptr, nullptr, nullptr},
    {"rename", HttpMethodPost, HttpHandlerCustom, nullptr, nullptr, own_node<rename_callback>, nullptr, nullptr, nullptr, nullptr},
    {"list", HttpMethodGet, HttpHandlerCustom, nullptr, nullptr, own_node<list_callback>, nullptr, nullptr, nullptr, nullptr},
    {"status", HttpMethodGet, HttpHandlerCustom, nullptr, nullptr, own_node<status_callback>, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

void* api_storage_alloc(void) {
    auto* ctx = static_cast<ApiStorageCtx*>(calloc(1, sizeof(ApiStorageCtx)));
    for (size_t i = sizeof(kStorageHandlers) / sizeof(kStorageHandlers[0]); i > 0; i--) {
        http_handler_add(&ctx->handlers, &kStorageHandlers[i - 1]);
    }
    return ctx;
}

void api_storage_free(void* ctx) {
    auto* storage = static_cast<ApiStorageCtx*>(ctx);
    http_handler_list_free(&storage->handlers);
    free(storage);
}

bool api_storage_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx) {
    return http_handle_request(path, method, &static_cast<ApiStorageCtx*>(ctx)->handlers, c, hm);
}

bool api_storage_headers_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm,
                                  void* ctx) {
    return http_handle_headers(path, method, &static_cast<ApiStorageCtx*>(ctx)->handlers, c, hm);
}
