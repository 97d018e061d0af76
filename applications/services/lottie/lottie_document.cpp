// Lottie document rewriting with cJSON (on the device heap when called from firmware threads).
#include "lottie/lottie_document.h"

#include <cjson/cJSON.h>

#include <cstring>

namespace {

// Nesting depth of the text, counted outside strings; false beyond the limit. Runs before the
// recursive parser so that a hostile document cannot exhaust the stack.
bool depth_within_limit(const char* text, size_t length) {
    // For {"a":[1]} the depth rises to 2 and falls back to 0. Mismatched brackets are not judged
    // here; that is left to cJSON.
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so \" does not end the string. A backslash as the last
            // byte moves i past length and ends the loop.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            // Counts before comparing: 48 open levels pass, the 49th is refused.
            if (++depth > kLottieDocumentMaxDepth) return false;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

cJSON* parse(const char* text, size_t length) {
    if (length > kLottieDocumentMaxBytes || !depth_within_limit(text, length)) return nullptr;
    const char* end = nullptr;
    // The text need not end in a null byte, so cJSON is told not to require one and reports in end
    // where it stopped.
    cJSON* root = cJSON_ParseWithLengthOpts(text, length, &end, false);
    if (root == nullptr) return nullptr;
    while (end < text + length && (*end == ' ' || *end == '\n' || *end == '\r' || *end == '\t' || *end == '\0')) ++end;
    // Anything left after the object and its trailing blanks refuses the text, as in {} x.
    if (!cJSON_IsObject(root) || end != text + length) {
        cJSON_Delete(root);
        return nullptr;
    }
    return root;
}

bool print(cJSON* root, std::string* out) {
    // cJSON allocates this text, so cJSON_free releases it. Since out is assigned after the null
    // check, a failed print leaves it unchanged.
    char* text = cJSON_PrintUnformatted(root);
    if (text == nullptr) return false;
    out->assign(text);
    cJSON_free(text);
    return true;
}

// An asset without a string "p" counts as naming no file and is kept.
bool names_a_file(const cJSON* asset) {
    const cJSON* path = cJSON_GetObjectItemCaseSensitive(asset, "p");
    if (!cJSON_IsString(path)) return false;
    return std::strncmp(path->valuestring, "data:", 5) != 0;
}

// Replaces the members of every object whose "sid" is `sid` by those of `value`; counts them.
int rewrite(cJSON* node, const char* sid, const cJSON* value) {
    int count = 0;
    if (cJSON_IsObject(node)) {
        const cJSON* id = cJSON_GetObjectItemCaseSensitive(node, "sid");
        if (cJSON_IsString(id) && std::strcmp(id->valuestring, sid) == 0) {
            cJSON* child = node->child;
            while (child != nullptr) {
                // Taken before the child is deleted, because its link goes with it.
                cJSON* next = child->next;
                if (child->string == nullptr || std::strcmp(child->string, "sid") != 0) {
                    cJSON_Delete(cJSON_DetachItemViaPointer(node, child));
                }
                child = next;
            }
            for (const cJSON* member = value->child; member != nullptr; member = member->next) {
                // Copies each member, since value stays owned by the slot tree and several objects
                // may share one sid. With {"k":[1,0]}, the object {"sid":"x","a":1,"k":5} becomes
                // {"sid":"x","k":[1,0],"a":0}.
                cJSON_AddItemToObject(node, member->string, cJSON_Duplicate(member, true));
            }
            if (cJSON_GetObjectItemCaseSensitive(node, "a") == nullptr) cJSON_AddNumberToObject(node, "a", 0);
            // Returns without descending, so the members just inserted are not searched for the
            // same sid.
            return 1;
        }
    }
    for (cJSON* child = node->child; child != nullptr; child = child->next) count += rewrite(child, sid, value);
    return count;
}

}  // namespace

bool lottie_document_prepare(const char* text, size_t length, std::string* out) {
    cJSON* root = parse(text, length);
    if (root == nullptr) return false;
    cJSON* assets = cJSON_GetObjectItemCaseSensitive(root, "assets");
    if (cJSON_IsArray(assets)) {
        cJSON* asset = assets->child;
        while (asset != nullptr) {
            cJSON* next = asset->next;
            if (names_a_file(asset)) cJSON_Delete(cJSON_DetachItemViaPointer(assets, asset));
            asset = next;
        }
    }
    const bool printed = print(root, out);
    cJSON_Delete(root);
    return printed;
}

bool lottie_document_apply_slot(const std::string& document, const char* slot, std::string* out) {
    cJSON* slots = parse(slot, std::strlen(slot));
    if (slots == nullptr) return false;
    cJSON* root = parse(document.c_str(), document.size());
    // An empty slot object is refused, as there is nothing to apply.
    bool ok = root != nullptr && slots->child != nullptr;
    for (const cJSON* entry = slots->child; ok && entry != nullptr; entry = entry->next) {
        const cJSON* value = cJSON_GetObjectItemCaseSensitive(entry, "p");
        // An entry that matches no object fails the whole call. Edits by earlier entries are
        // dropped with root, because out is written after the loop.
        ok = cJSON_IsObject(value) && rewrite(root, entry->string, value) > 0;
    }
    ok = ok && print(root, out);
    // root may be null here, which cJSON_Delete accepts.
    cJSON_Delete(root);
    cJSON_Delete(slots);
    return ok;
}
