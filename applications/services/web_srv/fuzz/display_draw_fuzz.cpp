// Fuzz target: the body of POST /api/display/draw through the draw request parser, with the
// bounded JSON reader in front of it. Every request it accepts must hold elements within the caps,
// with file paths inside "/ext/assets/<app>/" or a built-in asset folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dexi/core/log.h"
#include "web_srv/http_api_display_draw.h"

void dexi_log_print_format(DexiLogLevel, const char*, const char*, ...) {}

namespace {

bool path_is_contained(const char* path, const char* app_id) {
    if (path == nullptr || strstr(path, "..") != nullptr || strchr(path, '\\') != nullptr) return false;
    char own[64];
    snprintf(own, sizeof(own), "/ext/assets/%s/", app_id);
    return strncmp(path, own, strlen(own)) == 0 || strncmp(path, "/ext/apps_assets/", 17) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ApiDisplayDrawRequest request;
    ApiDisplayDrawError error{};
    if (!api_display_draw_parse(reinterpret_cast<const char*>(data), size, &request, &error)) {
        if (request.elements != nullptr || error.message == nullptr) abort();
        return 0;
    }
    if (!api_display_is_app_name(request.app_id) || request.priority < 1 || request.priority > 100) abort();
    const CanvasElements* elements = request.elements;
    if (elements->count == 0 || elements->count > kCanvasElementsMax) abort();
    for (size_t i = 0; i < elements->count; i++) {
        const CanvasElement& element = elements->items[i];
        if (element.id == nullptr || strlen(element.id) > kCanvasIdLengthMax) abort();
        if (element.timeout != 0 && element.display_until > 0) abort();
        if (element.type == CanvasElementTypeImage || element.type == CanvasElementTypeAnimPlayer) {
            if (!path_is_contained(element.file_path, request.app_id)) abort();
        }
        if (element.type == CanvasElementTypeText && (element.text == nullptr || strlen(element.text) > kCanvasTextLengthMax)) {
            abort();
        }
    }
    CanvasElements* copy = canvas_elements_copy(elements);
    canvas_elements_free(copy);
    canvas_elements_free(request.elements);
    return 0;
}
