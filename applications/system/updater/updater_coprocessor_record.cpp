// Reading the co-processor images' pending record (see updater_coprocessor_record.h).
#include "updater/updater_coprocessor_record.h"

#include <cjson/cJSON.h>

#include <cstring>

namespace {

// The only names the stage writes; anything else in a record is refused.
const char* const kImageNames[] = {"network.rps", "application.rps"};

bool known_name(const char* name) {
    for (const char* known : kImageNames) {
        if (std::strcmp(name, known) == 0) return true;
    }
    return false;
}

}  // namespace

bool updater_coprocessor_record_parse(const char* text, size_t size, std::vector<UpdaterPendingImage>* images) {
    images->clear();
    cJSON* root = cJSON_ParseWithLength(text, size);
    const cJSON* list = cJSON_GetObjectItemCaseSensitive(root, "images");
    bool ok = cJSON_IsArray(list);
    for (const cJSON* entry = ok ? list->child : nullptr; entry != nullptr && ok; entry = entry->next) {
        const cJSON* file = cJSON_GetObjectItemCaseSensitive(entry, "file");
        const cJSON* kind = cJSON_GetObjectItemCaseSensitive(entry, "kind");
        const cJSON* sha256 = cJSON_GetObjectItemCaseSensitive(entry, "sha256");
        ok = cJSON_IsString(file) && known_name(file->valuestring) && cJSON_IsString(kind) && cJSON_IsString(sha256);
        if (ok) images->push_back({file->valuestring, std::strcmp(kind->valuestring, "network") == 0, sha256->valuestring});
    }
    cJSON_Delete(root);
    if (!ok) images->clear();
    return ok && !images->empty();
}
