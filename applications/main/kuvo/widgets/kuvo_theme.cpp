// Themes: the default one, and reading one from its folder on the card (see kuvo_theme.h for the
// rules a name and an artwork path must pass).
#include "widgets/kuvo_theme.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "kuvo_timer/kuvo_timer_json.h"
#include "storage/storage.h"

#define TAG "KuvoTheme"

namespace {

// theme.json holds one short key; anything larger is not a theme file.
constexpr size_t kThemeConfigMaxSize = 2048;

struct ExtensionType {
    const char* extension;
    KuvoThemeFileType type;
};

constexpr ExtensionType kExtensionTypes[] = {
    {".bin", KuvoThemeFileTypeImage},
    {".png", KuvoThemeFileTypeImage},
    {".anim", KuvoThemeFileTypeAnim},
};

void copy_text(char* target, size_t size, const char* text) {
    std::strncpy(target, text, size - 1);
    target[size - 1] = '\0';
}

bool ends_with(const char* text, const char* suffix) {
    size_t text_length = std::strlen(text);
    size_t suffix_length = std::strlen(suffix);
    return text_length >= suffix_length && std::strcmp(text + text_length - suffix_length, suffix) == 0;
}

// The theme folder's "theme.json" text; false (logged) when it cannot be read.
bool read_config_text(Storage* storage, const char* config_path, char* buffer, size_t size) {
    File* file = storage_file_alloc(storage);
    bool opened = storage_file_open(file, config_path, FSAM_READ, FSOM_OPEN_EXISTING);
    size_t length = 0;
    if (opened) {
        length = storage_file_read(file, buffer, size - 1);
        if (storage_file_size(file) >= size) opened = false;  // cut short: not a theme file
    }
    buffer[opened ? length : 0] = '\0';
    storage_file_close(file);
    storage_file_free(file);
    if (!opened) DEXI_LOG_D(TAG, "Failed to open config file: %s", config_path);
    return opened;
}

}  // namespace

struct KuvoTheme {
    char name[kKuvoThemeNameSize];
    char bg_path[kKuvoThemePathSize];
    KuvoThemeFileType bg_type;
};

KuvoTheme* kuvo_theme_alloc(void) {
    auto* theme = static_cast<KuvoTheme*>(calloc(1, sizeof(KuvoTheme)));
    kuvo_theme_set_default(theme);
    return theme;
}

void kuvo_theme_free(KuvoTheme* theme) {
    dexi_check(theme != nullptr);
    free(theme);
}

void kuvo_theme_set(KuvoTheme* theme, const KuvoTheme* other) {
    dexi_check(theme != nullptr && other != nullptr);
    *theme = *other;
}

KuvoTheme* kuvo_theme_alloc_set(const KuvoTheme* other) {
    KuvoTheme* theme = kuvo_theme_alloc();
    kuvo_theme_set(theme, other);
    return theme;
}

void kuvo_theme_get_info(const KuvoTheme* theme, KuvoThemeInfo* info) {
    dexi_check(theme != nullptr && info != nullptr);
    info->name = theme->name;
    info->bg_path = theme->bg_path;
    info->bg_type = theme->bg_type;
}

void kuvo_theme_set_default(KuvoTheme* theme) {
    dexi_check(theme != nullptr);
    copy_text(theme->name, sizeof(theme->name), KUVO_THEME_DEFAULT_NAME);
    copy_text(theme->bg_path, sizeof(theme->bg_path), KUVO_THEME_DEFAULT_PATH);
    theme->bg_type = KuvoThemeFileTypeAnim;
}

KuvoTheme* kuvo_theme_alloc_default(void) {
    return kuvo_theme_alloc();
}

const char* kuvo_theme_get_name(const KuvoTheme* theme) {
    dexi_check(theme != nullptr);
    return theme->name;
}

bool kuvo_theme_is_default(const KuvoTheme* theme) {
    dexi_check(theme != nullptr);
    return std::strcmp(theme->name, KUVO_THEME_DEFAULT_NAME) == 0;
}

bool kuvo_theme_is_equal(const KuvoTheme* theme, const KuvoTheme* other) {
    dexi_check(theme != nullptr && other != nullptr);
    return std::strcmp(theme->name, other->name) == 0;
}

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
    int written = snprintf(folder, sizeof(folder), "%s/%s/", KUVO_THEMES_DIR, name);
    if (written <= 0 || static_cast<size_t>(written) >= sizeof(folder)) return false;
    size_t prefix = static_cast<size_t>(written);
    if (std::strncmp(path, folder, prefix) != 0) return false;
    // Every step below the folder must be a real name: no empty, "." or ".." steps.
    const char* step = path + prefix;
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

bool kuvo_theme_read(KuvoTheme* theme, const char* name) {
    dexi_check(theme != nullptr && name != nullptr);
    if (std::strcmp(name, KUVO_THEME_DEFAULT_NAME) == 0) {
        kuvo_theme_set_default(theme);
        return true;
    }
    if (!kuvo_timer_common_is_valid_theme_name(name)) {
        DEXI_LOG_W(TAG, "Refused theme name \"%.64s\"", name);
        return false;
    }
    char folder[kKuvoThemePathSize];
    snprintf(folder, sizeof(folder), "%s/%s", KUVO_THEMES_DIR, name);
    Storage* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    bool is_read = false;
    if (storage_dir_exists(storage, folder)) {
        char config_path[kKuvoThemePathSize + sizeof(KUVO_THEME_CONFIG_FILE)];
        snprintf(config_path, sizeof(config_path), "%s/%s", folder, KUVO_THEME_CONFIG_FILE);
        char* text = static_cast<char*>(malloc(kThemeConfigMaxSize));
        if (read_config_text(storage, config_path, text, kThemeConfigMaxSize)) {
            cJSON* json = cJSON_Parse(text);
            const cJSON* item = cJSON_GetObjectItemCaseSensitive(json, "bg_path");
            KuvoThemeFileType type = KuvoThemeFileTypeImage;
            if (!cJSON_IsString(item) || std::strlen(item->valuestring) >= kKuvoThemePathSize) {
                DEXI_LOG_D(TAG, "Failed to read %s key", "bg_path");
            } else if (!kuvo_theme_path_is_inside(name, item->valuestring)) {
                DEXI_LOG_W(TAG, "Refused %s outside the theme's folder", item->valuestring);
            } else if (!kuvo_theme_file_type_from_path(item->valuestring, &type)) {
                DEXI_LOG_D(TAG, "Failed to parse file type from path %s", item->valuestring);
            } else if (!storage_file_exists(storage, item->valuestring)) {
                DEXI_LOG_D(TAG, "Failed to find file %s", item->valuestring);
            } else {
                copy_text(theme->name, sizeof(theme->name), name);
                copy_text(theme->bg_path, sizeof(theme->bg_path), item->valuestring);
                theme->bg_type = type;
                is_read = true;
            }
            cJSON_Delete(json);
        }
        free(text);
    }
    dexi_record_close(RECORD_STORAGE);
    return is_read;
}
