// The settings menu's descriptor: what an entry of the settings table shows in the menu (titles,
// a short extra text, icons) and whether it is listed at all.
//
// Every settings entry is one function with one pointer argument: given a descriptor it fills it
// and returns at once; given nothing it runs the application. The loader starts applications with
// a text argument (or none), so an entry tells a descriptor from a text by asking
// `settings_app_descriptor_from`, which knows every descriptor alive: a text from the command line
// is never read as a descriptor.
#pragma once

#include "dexi/core/string.h"

struct SettingsAppDescriptor {
    DexiString* front_title;
    DexiString* back_title;
    DexiString* menu_extra;  // beside the title: a current value or "New"
    DexiString* front_icon;
    DexiString* back_icon;
    bool display_in_menu;
};

#ifdef __cplusplus
extern "C" {
#endif

SettingsAppDescriptor* settings_app_descriptor_alloc(void);
void settings_app_descriptor_free(SettingsAppDescriptor* descriptor);
// Empty texts, listed in the menu.
void settings_app_descriptor_reset(SettingsAppDescriptor* descriptor);
// The entry's argument as a descriptor, or null when it is none (no argument, or a text).
SettingsAppDescriptor* settings_app_descriptor_from(void* argument);
// Both titles at once (every entry has one title for both displays).
void settings_app_descriptor_set_titles(SettingsAppDescriptor* descriptor, const char* title);
void settings_app_descriptor_set_icons(SettingsAppDescriptor* descriptor, const char* front, const char* back);

#ifdef __cplusplus
}
#endif
