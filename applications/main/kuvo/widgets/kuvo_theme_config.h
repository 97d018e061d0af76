// A theme folder's "theme.json", read apart from the card so that it can be checked (and fuzzed)
// alone: the text in, the artwork's path and type or the reason it is refused out.
//
// The file is outside input: the bounded JSON reader parses it, the artwork path must lie inside
// the theme's own folder, and only the artwork extensions of a theme are taken.
#pragma once

#include <cstddef>
#include <cstdint>

#define KUVO_THEMES_DIR "/ext/apps_assets/kuvo/themes"

constexpr size_t kKuvoThemePathSize = 256;

enum KuvoThemeFileType : uint8_t {
    KuvoThemeFileTypeImage = 0,
    KuvoThemeFileTypeAnim = 1,
    KuvoThemeFileTypeLottieAnim = 2,
    KuvoThemeFileTypeMax = 3,
};

enum KuvoThemeConfigProblem : uint8_t {
    KuvoThemeConfigProblemNone = 0,
    KuvoThemeConfigProblemNoPath = 1,         // not an object with a string "bg_path" that fits
    KuvoThemeConfigProblemOutsideFolder = 2,  // the artwork is not below the theme's folder
    KuvoThemeConfigProblemFileType = 3,       // not an artwork extension
};

typedef struct {
    char bg_path[kKuvoThemePathSize];
    KuvoThemeFileType bg_type;
} KuvoThemeConfig;

#ifdef __cplusplus
extern "C" {
#endif

// Reads the theme.json text (`length` bytes) of the theme `name`. On a problem other than NoPath
// `config->bg_path` still holds the path that was refused, for the log.
KuvoThemeConfigProblem kuvo_theme_config_parse(const char* name, const char* text, size_t length,
                                               KuvoThemeConfig* config);

// The artwork type by the file name's extension; false for any other extension.
bool kuvo_theme_file_type_from_path(const char* path, KuvoThemeFileType* type);
// Whether `path` names a file inside the folder of theme `name` (no "." or ".." steps).
bool kuvo_theme_path_is_inside(const char* name, const char* path);

#ifdef __cplusplus
}
#endif
