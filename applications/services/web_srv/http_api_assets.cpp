// The assets family: "upload" streams a program's file into "/ext/assets/<app_id>/<file>" (POST)
// or removes the program's folder (DELETE). "app_id" and "file" are single names, so nothing
// reaches outside the folder. Runs in the server thread.
#include "web_srv/http_api_assets.h"

#include <cstdlib>

#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "storage/storage.h"
#include "web_srv/http_file_paths.h"
#include "web_srv/http_upload.h"

namespace {

constexpr const char* kTag = "HttpAssets";
constexpr size_t kNameBufferSize = 32;  // a variable of at most 31 characters

const HttpUploadKind kUploadKind = {kTag, "Upload len = %llu path = %s", "Closing file after upload data"};

// The program's folder from "app_id": false when absent, too long or not a single name.
bool app_folder(const NetHttpMessage* hm, DexiString* folder) {
    char app_id[kNameBufferSize];
    if (!http_query_text(&hm->query, "app_id", app_id, sizeof(app_id)) || !http_name_is_single(app_id)) return false;
    dexi_string_printf(folder, HTTP_ASSETS_FOLDER "/%s", app_id);
    return true;
}

bool upload_headers_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void*) {
    if (!dexi_string_empty(path) || method != HttpMethodPost) return false;
    DexiString* target = dexi_string_alloc();
    char file[kNameBufferSize];
    if (!app_folder(hm, target) || !http_query_text(&hm->query, "file", file, sizeof(file))) {
        http_reply_error(c, 400, "Bad Request");
        http_finish_early(c, hm);
    } else if (!http_name_is_single(file)) {
        http_reply_error(c, 500, "Failed to open file for writing");
        http_finish_early(c, hm);
    } else {
        // The folder of all programs may have been removed since the server started.
        auto* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
        storage_simply_mkdir(storage, HTTP_ASSETS_FOLDER);
        dexi_record_close(RECORD_STORAGE);
        dexi_string_cat_printf(target, "/%s", file);
        http_upload_begin(c, hm, dexi_string_get_cstr(target), &kUploadKind);
    }
    dexi_string_free(target);
    return true;
}

bool delete_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void*) {
    if (!dexi_string_empty(path) || method != HttpMethodDelete) return false;
    DexiString* folder = dexi_string_alloc();
    if (!app_folder(hm, folder)) {
        http_reply_error(c, 400, "Bad Request");
    } else {
        auto* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
        const char* text = dexi_string_get_cstr(folder);
        if (!storage_dir_exists(storage, text)) {
            http_reply_error(c, 500, "Assets missing");
        } else if (!storage_simply_remove_recursive(storage, text)) {
            DEXI_LOG_E(kTag, "File delete failed: %s", text);
            http_reply_error(c, 500, "File delete failed");
        } else {
            http_reply_ok(c);
        }
        dexi_record_close(RECORD_STORAGE);
    }
    dexi_string_free(folder);
    return true;
}

const HttpHandler kAssetsHandlers[] = {
    {"upload", HttpMethodPost | HttpMethodDelete, HttpHandlerCustom, nullptr, nullptr, delete_callback,
     upload_headers_callback, nullptr, nullptr, nullptr},
};

}  // namespace

void* api_assets_alloc(void) {
    auto* ctx = static_cast<ApiAssetsCtx*>(calloc(1, sizeof(ApiAssetsCtx)));
    for (const HttpHandler& handler : kAssetsHandlers) http_handler_add(&ctx->handlers, &handler);
    auto* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    storage_simply_mkdir(storage, HTTP_ASSETS_FOLDER);
    dexi_record_close(RECORD_STORAGE);
    return ctx;
}

void api_assets_free(void* ctx) {
    auto* assets = static_cast<ApiAssetsCtx*>(ctx);
    http_handler_list_free(&assets->handlers);
    free(assets);
}

bool api_assets_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx) {
    return http_handle_request(path, method, &static_cast<ApiAssetsCtx*>(ctx)->handlers, c, hm);
}

bool api_assets_headers_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm,
                                 void* ctx) {
    return http_handle_headers(path, method, &static_cast<ApiAssetsCtx*>(ctx)->handlers, c, hm);
}
