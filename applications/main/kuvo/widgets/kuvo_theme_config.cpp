// Reading a theme.json and judging the artwork path it names (see kuvo_theme_config.h).
#include "widgets/kuvo_theme_config.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>

#include "dexi/core/check.h"
#include "toolbox/json_document.h"

namespace {

// Turns theme.json text into an artwork path and type, or into the reason for refusing it. The
// parser copies "bg_path" out of the JSON, has the folder check judge it and then looks up its
// extension in a small table; the first check that fails decides the problem reported. No storage
// is touched, so a path that passes may still name a file that does not exist.
struct ExtensionType {
    const char* extension;
    KuvoThemeFileType type;
};

// The match is case-sensitive, so ".PNG" is refused. The Lottie type has no entry and therefore
// cannot come from a theme.json.
constexpr ExtensionType kExtensionTypes[] = {
    {".bin", KuvoThemeFileTypeImage},
    {".png", KuvoThemeFileTypeImage},
    {".anim", KuvoThemeFileTypeAnim},
};

bool ends_with(const char* text, const char* suffix) {
    size_t text_length = std::strlen(text);
    size_t suffix_length = std::strlen(suffix);
    // The length test comes first; without it a text shorter than the suffix would make the
    // pointer start before the text.
    return text_length >= suffix_length && std::strcmp(text + text_length - suffix_length, suffix) == 0;
}

}  // namespace

bool kuvo_theme_file_type_from_path(const char* path, KuvoThemeFileType* type) {
    dexi_check(path != nullptr && type != nullptr);
    for (const ExtensionType& entry : kExtensionTypes) {
        if (ends_with(path, entry.extension)) {
            *type = entry.type;
            return true;
        }
    }
    return false;
}

bool kuvo_theme_path_is_inside(const char* name, const char* path) {
    dexi_check(name != nullptr && path != nullptr);
    char folder[kKuvoThemePathSize];
    // The trailing slash is part of the prefix, so for the theme "waves" a path in
    // ".../themes/waves2/" does not match.
    int written = snprintf(folder, sizeof(folder), "%s/%s/", KUVO_THEMES_DIR, name);
    // A result of the buffer's size or more means the folder was cut, and comparing against a
    // shortened prefix would accept too much.
    if (written <= 0 || static_cast<size_t>(written) >= sizeof(folder)) return false;
    size_t prefix = static_cast<size_t>(written);
    if (std::strncmp(path, folder, prefix) != 0) return false;
    // Every step below the folder must be a real name: no empty, "." or ".." steps.
    const char* step = path + prefix;
    // Below the folder, "art/a.png" passes as the steps "art" and "a.png"; "../a.png" fails at its
    // first step, and "art/" fails on the empty step after the slash.
    while (true) {
        const char* end = std::strchr(step, '/');
        size_t length = end != nullptr ? static_cast<size_t>(end - step) : std::strlen(step);
        if (length == 0 || (length == 1 && step[0] == '.') ||
            (length == 2 && step[0] == '.' && step[1] == '.')) {
            return false;
        }
        if (end == nullptr) return true;
        step = end + 1;
    }
}

KuvoThemeConfigProblem kuvo_theme_config_parse(const char* name, const char* text, size_t length,
                                               KuvoThemeConfig* config) {
    dexi_check(name != nullptr && text != nullptr && config != nullptr);
    // Leaves an empty string for the NoPath result, so the caller can read the path whatever is
    // returned. `bg_type` is set only when the result is None.
    config->bg_path[0] = '\0';
    cJSON* root = json_document_parse_object(text, length, nullptr);
    // If parsing gave null, cJSON's lookup returns null and its string test is false, so the
    // result stays NoPath.
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, "bg_path");
    KuvoThemeConfigProblem problem = KuvoThemeConfigProblemNoPath;
    // A path with a NUL inside is cut there by cJSON; whatever it is, it must pass as it stands.
    if (cJSON_IsString(item) && std::strlen(item->valuestring) < sizeof(config->bg_path)) {
        // The length test above leaves room for the terminator: at most 255 characters go into 256
        // bytes. The copy is made before the path is judged so that a refused path can be logged.
        std::strcpy(config->bg_path, item->valuestring);
        if (!kuvo_theme_path_is_inside(name, config->bg_path)) {
            problem = KuvoThemeConfigProblemOutsideFolder;
        } else if (!kuvo_theme_file_type_from_path(config->bg_path, &config->bg_type)) {
            problem = KuvoThemeConfigProblemFileType;
        } else {
            problem = KuvoThemeConfigProblemNone;
        }
    }
    // Frees `item` along with the tree, which is why the path had to be copied out first.
    cJSON_Delete(root);
    return problem;
}
