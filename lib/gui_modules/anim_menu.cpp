// The animated menu: an animation player whose sections are the options and the moves between
// them. A move plays its transition once and queues the new option's loop behind it, so the loop
// starts where the transition ends.
#include "gui_modules/anim_menu.h"

#include <cstdio>
#include <cstring>

#include "dexi/core/check.h"
#include "gui_modules/anim_player.h"

struct AnimMenu {
    AnimPlayer base;
    AnimMenuCallback callback;
    void* context;
    size_t option_count;
    size_t current_idx;
};

namespace {

constexpr size_t kSectionNameSize = 36;

AnimMenu* as_menu(AnimMenu* menu) {
    dexi_check(menu && tk_object_is_a(&menu->base.base.object, &anim_menu_lvgl_class));
    return menu;
}

bool play_item(AnimMenu* menu, uint8_t flags) {
    char name[kSectionNameSize];
    snprintf(name, sizeof(name), "item-%zu", menu->current_idx);
    return anim_player_set_section(&menu->base, flags, name);
}

void move_to(AnimMenu* menu, size_t index) {
    size_t previous = menu->current_idx;
    menu->current_idx = index;
    char name[kSectionNameSize];
    snprintf(name, sizeof(name), "transition-%zu-to-%zu", previous, index);
    if(!anim_player_set_section(&menu->base, AnimFilePlayFlagNone, name)) return;
    play_item(menu, AnimFilePlayFlagFinishCurrent | AnimFilePlayFlagLoop);
}

bool input(Widget* widget, const InputEvent* event) {
    auto* menu = reinterpret_cast<AnimMenu*>(widget);
    if(event->type != InputTypeShort) return false;
    switch(event->key) {
    case InputKeyUp:
        if(menu->current_idx + 1 < menu->option_count) move_to(menu, menu->current_idx + 1);
        return true;
    case InputKeyDown:
        if(menu->current_idx > 0) move_to(menu, menu->current_idx - 1);
        return true;
    case InputKeyOk:
    case InputKeyStart:
        if(menu->callback) menu->callback(uint32_t(menu->current_idx), menu->context);
        return true;
    default: return false;
    }
}

void constructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    reinterpret_cast<Widget*>(object)->input_feed_callback = input;
}

}  // namespace

const TkClass anim_menu_lvgl_class = {
    .name = "anim_menu",
    .base = &anim_player_lvgl_class,
    .constructor = constructor,
    .destructor = nullptr,
    .event = nullptr,
    .width_default = 0,
    .height_default = 0,
    .instance_size = sizeof(AnimMenu),
    .focusable = false,
    .editable = false,
};

AnimMenu* anim_menu_alloc(Widget* parent) {
    dexi_check(parent);
    return reinterpret_cast<AnimMenu*>(tk_object_create(&anim_menu_lvgl_class, widget_get_object(parent)));
}

void anim_menu_free(AnimMenu* menu) {
    tk_object_delete(&as_menu(menu)->base.base.object);
}

Widget* anim_menu_get_base(AnimMenu* menu) {
    return anim_player_get_base(&as_menu(menu)->base);
}

bool anim_menu_set_source(AnimMenu* menu, const char* file_path, uint32_t options) {
    dexi_check(options >= 1 && file_path);
    AnimPlayer* player = &as_menu(menu)->base;
    // A file that does not open leaves the menu playing what it had (the player alone would show
    // its load-error picture instead).
    if(!player->file_path || strcmp(player->file_path, file_path) != 0) {
        AnimFile* probe = anim_file_alloc(player->storage, file_path);
        if(!probe) return false;
        anim_file_free(probe);
    }
    if(!anim_player_set_source(player, file_path)) return false;
    menu->option_count = options;
    // The picture shows the option that Ok would choose, also when the menu had moved before.
    if(menu->current_idx >= options) menu->current_idx = options - 1;
    play_item(menu, AnimFilePlayFlagLoop);
    return true;
}

void anim_menu_set_callback(AnimMenu* menu, AnimMenuCallback callback, void* context) {
    as_menu(menu)->callback = callback;
    menu->context = context;
}
