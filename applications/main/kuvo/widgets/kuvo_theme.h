// Themes of the timer application: the indicator's artwork, by default a built-in animation, or a
// file that the owner put on the card under "/ext/apps_assets/kuvo/themes/<name>/".
//
// Theme names arrive from the cloud and the HTTP API, so a name is joined into a path only when it
// is a plain folder name, and the artwork a theme.json names must lie inside that theme's folder.
// Reading touches the storage service; call it from an application thread, not the storage thread.
#pragma once

#include <cstddef>

#include "kuvo_timer/kuvo_timer.h"
#include "widgets/kuvo_theme_config.h"

#define KUVO_THEME_CONFIG_FILE "theme.json"
#define KUVO_THEME_DEFAULT_NAME "kuvo"
#define KUVO_THEME_DEFAULT_PATH "/ext/apps_assets/kuvo/animations/indicator_kuvo_72x16.anim"

typedef struct {
    const char* name;
    const char* bg_path;
    KuvoThemeFileType bg_type;
} KuvoThemeInfo;

typedef struct KuvoTheme KuvoTheme;
typedef struct Storage Storage;

#ifdef __cplusplus
extern "C" {
#endif

// A new theme is the default one.
KuvoTheme* kuvo_theme_alloc(void);
void kuvo_theme_free(KuvoTheme* theme);
void kuvo_theme_set(KuvoTheme* theme, const KuvoTheme* other);
KuvoTheme* kuvo_theme_alloc_set(const KuvoTheme* other);
// The view stays valid until the theme changes or is freed.
void kuvo_theme_get_info(const KuvoTheme* theme, KuvoThemeInfo* info);
void kuvo_theme_set_default(KuvoTheme* theme);
KuvoTheme* kuvo_theme_alloc_default(void);
// Loads the theme `name` from its folder; false (theme unchanged) when there is no such folder or
// it does not hold a usable theme. "kuvo" is the default theme.
bool kuvo_theme_read(KuvoTheme* theme, const char* name);
const char* kuvo_theme_get_name(const KuvoTheme* theme);
bool kuvo_theme_is_default(const KuvoTheme* theme);
bool kuvo_theme_is_equal(const KuvoTheme* theme, const KuvoTheme* other);

#ifdef __cplusplus
}
#endif
