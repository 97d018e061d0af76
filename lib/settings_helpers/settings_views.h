// Twins: the menus, dialogs and status views of the settings applications exist once per display
// with the same content. The front one reacts (its choice goes to the application's event queue
// as `event_base` plus the index); the back one follows the same keys and only shows.
//
// Each build and free takes the GUI lock; the structures live in the scene's data.
#pragma once

#include <cstdint>

#include "gui_modules/dialog.h"
#include "gui_modules/submenu.h"
#include "settings_helpers/settings_frame.h"
#include "settings_helpers/status_view.h"

struct SettingsChoice {
    SettingsFrame* frame;
    uint32_t event_base;
};

struct SettingsTwinSubmenu {
    Submenu* front;
    Submenu* back;
    SettingsChoice choice;
};

struct SettingsTwinDialog {
    Dialog* front;
    Dialog* back;
    SettingsChoice choice;
};

struct SettingsTwinStatus {
    StatusView* front;
    StatusView* back;
    Gui* gui;
};

struct SettingsDialogTexts {
    const char* front;
    const char* back;
    const char* back_sub;  // may be null
    const char* option_0;
    const char* option_1;
    uint32_t option_0_color;  // 0xAARRGGBB; 0 keeps the theme's
    uint8_t selected;
};

#ifdef __cplusplus
extern "C" {
#endif

void settings_twin_submenu_build(SettingsTwinSubmenu* twin, SettingsFrame* frame, const char* const* labels,
                                 uint32_t count, uint32_t event_base);
void settings_twin_submenu_select(SettingsTwinSubmenu* twin, uint32_t index);
void settings_twin_submenu_free(SettingsTwinSubmenu* twin);

// Option 0 or 1 chosen gives event_base + 0 or + 1.
void settings_twin_dialog_build(SettingsTwinDialog* twin, SettingsFrame* frame, const SettingsDialogTexts* texts,
                                uint32_t event_base);
void settings_twin_dialog_free(SettingsTwinDialog* twin);

// Null icons show none on that display; null additional text shows none.
void settings_twin_status_build(SettingsTwinStatus* twin, SettingsFrame* frame, const char* front_icon,
                                const char* back_icon, const char* header, const char* additional);
void settings_twin_status_set_header(SettingsTwinStatus* twin, const char* header);
void settings_twin_status_free(SettingsTwinStatus* twin);

#ifdef __cplusplus
}
#endif
