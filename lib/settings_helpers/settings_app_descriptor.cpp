// Descriptors, and the short list of those alive that tells them from the loader's texts. The
// list is guarded by a critical section: the menu fills descriptors in its thread while another
// thread may start an entry with a text.
#include "settings_helpers/settings_app_descriptor.h"

#include <array>
#include <cstdlib>
#include <initializer_list>

#include "dexi/core/check.h"
#include "dexi/core/kernel.h"

namespace {

// One menu runs at a time and holds one descriptor; a few spare places for tests.
std::array<SettingsAppDescriptor*, 4> alive{};

}  // namespace

SettingsAppDescriptor* settings_app_descriptor_alloc(void) {
    auto* descriptor = static_cast<SettingsAppDescriptor*>(calloc(1, sizeof(SettingsAppDescriptor)));
    descriptor->front_title = dexi_string_alloc();
    descriptor->back_title = dexi_string_alloc();
    descriptor->menu_extra = dexi_string_alloc();
    descriptor->front_icon = dexi_string_alloc();
    descriptor->back_icon = dexi_string_alloc();
    descriptor->display_in_menu = true;
    bool placed = false;
    {
        DexiCriticalSection section;
        for (SettingsAppDescriptor*& slot : alive) {
            if (slot == nullptr) {
                slot = descriptor;
                placed = true;
                break;
            }
        }
    }
    dexi_check(placed);
    return descriptor;
}

void settings_app_descriptor_free(SettingsAppDescriptor* descriptor) {
    dexi_check(descriptor);
    {
        DexiCriticalSection section;
        for (SettingsAppDescriptor*& slot : alive) {
            if (slot == descriptor) slot = nullptr;
        }
    }
    for (DexiString* text : {descriptor->front_title, descriptor->back_title, descriptor->menu_extra,
                             descriptor->front_icon, descriptor->back_icon}) {
        dexi_string_free(text);
    }
    free(descriptor);
}

void settings_app_descriptor_reset(SettingsAppDescriptor* descriptor) {
    dexi_check(descriptor);
    for (DexiString* text : {descriptor->front_title, descriptor->back_title, descriptor->menu_extra,
                             descriptor->front_icon, descriptor->back_icon}) {
        dexi_string_reset(text);
    }
    descriptor->display_in_menu = true;
}

SettingsAppDescriptor* settings_app_descriptor_from(void* argument) {
    if (argument == nullptr) return nullptr;
    SettingsAppDescriptor* found = nullptr;
    DexiCriticalSection section;
    for (SettingsAppDescriptor* slot : alive) {
        if (slot == argument) found = slot;
    }
    return found;
}

void settings_app_descriptor_set_titles(SettingsAppDescriptor* descriptor, const char* title) {
    dexi_string_set_str(descriptor->front_title, title);
    dexi_string_set_str(descriptor->back_title, title);
}

void settings_app_descriptor_set_icons(SettingsAppDescriptor* descriptor, const char* front, const char* back) {
    dexi_string_set_str(descriptor->front_icon, front);
    dexi_string_set_str(descriptor->back_icon, back);
}
