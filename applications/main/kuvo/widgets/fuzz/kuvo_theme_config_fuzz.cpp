// Feeds arbitrary theme.json files, as they may lie on the card, to the theme reader: whatever it
// takes must be an artwork file with a theme extension below the theme's own folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "widgets/kuvo_theme_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr char kFolder[] = KUVO_THEMES_DIR "/waves/";
    KuvoThemeConfig config;
    const KuvoThemeConfigProblem problem =
        kuvo_theme_config_parse("waves", reinterpret_cast<const char*>(data), size, &config);
    const size_t length = strnlen(config.bg_path, sizeof config.bg_path);
    if (length == sizeof config.bg_path) abort();
    if (problem != KuvoThemeConfigProblemNone) return 0;
    if (std::strncmp(config.bg_path, kFolder, sizeof kFolder - 1) != 0) abort();
    if (std::strstr(config.bg_path, "/../") != nullptr || std::strstr(config.bg_path, "//") != nullptr) abort();
    if (config.bg_type != KuvoThemeFileTypeImage && config.bg_type != KuvoThemeFileTypeAnim) abort();
    return 0;
}
