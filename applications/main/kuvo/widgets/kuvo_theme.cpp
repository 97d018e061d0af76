// Themes: the default one, and reading one from its folder on the card (see kuvo_theme.h for the
// rules a name and an artwork path must pass).
#include "widgets/kuvo_theme.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "kuvo_timer/kuvo_timer_json.h"
#include "storage/storage.h"

// Holds a theme as a self-contained value and fills it either with the built-in default or from a
// folder on the card. A read goes from the name check to the folder, the config text, the parser
// and the artwork file, and writes to the theme only once all of them have passed. The name is the
// theme's identity: the default test and the equality test look at nothing else. The alloc
// functions hand over an object that the caller releases with kuvo_theme_free.
#define TAG "KuvoTheme"

namespace {

// theme.json holds one short key; anything larger is not a theme file.
constexpr size_t kThemeConfigMaxSize = 2048;

void copy_text(char* target, size_t size, const char* text) {
    // snprintf cuts a text that is too long and still terminates it, so the target is a valid
    // string in every case.
    snprintf(target, size, "%s", text);
}

// The theme folder's "theme.json" text and its length; false (logged) when it cannot be read.
bool read_config_text(Storage* storage, const char* config_path, char* buffer, size_t size, size_t* length) {
    File* file = storage_file_alloc(storage);
    bool opened = storage_file_open(file, config_path, FSAM_READ, FSOM_OPEN_EXISTING);
    *length = 0;
    if (opened) {
        *length = storage_file_read(file, buffer, size);
        // The buffer holds 2048 bytes: a file of exactly 2048 is accepted, while one of 2049 would
        // have lost its last byte and is refused.
        if (storage_file_size(file) > size) opened = false;  // cut short: not a theme file
    }
    // Closing and freeing also follow a failed open, so the handle is released on both paths.
    storage_file_close(file);
    storage_file_free(file);
    if (!opened) DEXI_LOG_D(TAG, "Failed to open config file: %s", config_path);
    return opened;
}

}  // namespace

// The texts are stored inline and not as pointers, so assigning the struct copies a whole theme
// and the two copies share nothing.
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
    // The info borrows the theme's own arrays; a later kuvo_theme_read or kuvo_theme_set on the
    // same theme changes the text behind these pointers.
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
    // Two themes with the same name are equal even if their artwork paths differ, so an edited
    // theme.json does not show up here.
    return std::strcmp(theme->name, other->name) == 0;
}

bool kuvo_theme_read(KuvoTheme* theme, const char* name) {
    dexi_check(theme != nullptr && name != nullptr);
    // The default is built in and returns before the storage record is opened, so it works without
    // a theme folder on the card.
    if (std::strcmp(name, KUVO_THEME_DEFAULT_NAME) == 0) {
        kuvo_theme_set_default(theme);
        return true;
    }
    // This must come before the name is joined into a path, because the checks further down
    // already use that path on the storage.
    if (!kuvo_timer_common_is_valid_theme_name(name)) {
        // The precision limits how much of a refused name of unknown length reaches the log.
        DEXI_LOG_W(TAG, "Refused theme name \"%.64s\"", name);
        return false;
    }
    char folder[kKuvoThemePathSize];
    snprintf(folder, sizeof(folder), "%s/%s", KUVO_THEMES_DIR, name);
    // From here on there is no early return: each failure falls through to the single record close
    // at the end.
    Storage* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    bool is_read = false;
    if (storage_dir_exists(storage, folder)) {
        // Sized for the worst case: a folder of 255 characters, a slash, the 10 of "theme.json"
        // and the terminator make 267, which is 256 + 11.
        char config_path[kKuvoThemePathSize + sizeof(KUVO_THEME_CONFIG_FILE)];
        snprintf(config_path, sizeof(config_path), "%s/%s", folder, KUVO_THEME_CONFIG_FILE);
        char* text = static_cast<char*>(malloc(kThemeConfigMaxSize));
        size_t length = 0;
        // Nothing here terminates the text, so its length has to travel with it to the parser.
        if (read_config_text(storage, config_path, text, kThemeConfigMaxSize, &length)) {
            KuvoThemeConfig config;
            switch (kuvo_theme_config_parse(name, text, length, &config)) {
            case KuvoThemeConfigProblemNoPath:
                DEXI_LOG_D(TAG, "Failed to read %s key", "bg_path");
                break;
            case KuvoThemeConfigProblemOutsideFolder:
                DEXI_LOG_W(TAG, "Refused %s outside the theme's folder", config.bg_path);
                break;
            case KuvoThemeConfigProblemFileType:
                DEXI_LOG_D(TAG, "Failed to parse file type from path %s", config.bg_path);
                break;
            case KuvoThemeConfigProblemNone:
                // The parser judges only the path's text, so whether the artwork is really on the
                // card is tested here, before the theme is touched.
                if (!storage_file_exists(storage, config.bg_path)) {
                    DEXI_LOG_D(TAG, "Failed to find file %s", config.bg_path);
                    break;
                }
                copy_text(theme->name, sizeof(theme->name), name);
                copy_text(theme->bg_path, sizeof(theme->bg_path), config.bg_path);
                theme->bg_type = config.bg_type;
                is_read = true;
                break;
            }
        }
        free(text);
    }
    dexi_record_close(RECORD_STORAGE);
    return is_read;
}
