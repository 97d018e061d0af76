// Twin menus, dialogs and status views over the frame's two windows.
#include "settings_helpers/settings_views.h"

#include <initializer_list>

#include "dexi/core/check.h"

namespace {

// GUI thread: never waits.
void on_choice(uint32_t index, void* context) {
    // The context is the twin's own `choice` member, so a twin must keep its address from build to
    // free: a copied or moved one would leave the front widget pointing at the old place.
    auto* choice = static_cast<SettingsChoice*>(context);
    // The index is added to the base, so item 2 of a menu built with base 16 arrives in the scene
    // as event 18.
    settings_frame_send_event(choice->frame, choice->event_base + index);
}

// Adapts the dialog's 8-bit option to the menu callback, so both kinds of twin send events by the
// same path.
void on_dialog_choice(uint8_t option, void* context) {
    on_choice(option, context);
}

void fill(Widget* widget) {
    tk_object_set_size(widget_get_object(widget), tk_percent(100), tk_percent(100));
}

// Fills Color by position from the lowest byte up: 0xFF112233 gives 0x33, 0x22, 0x11, 0xFF, that
// is blue, green, red, alpha. It depends on Color declaring its members in that order.
Color color_of(uint32_t argb) {
    return Color{uint8_t(argb), uint8_t(argb >> 8), uint8_t(argb >> 16), uint8_t(argb >> 24)};
}

}  // namespace

void settings_twin_submenu_build(SettingsTwinSubmenu* twin, SettingsFrame* frame, const char* const* labels,
                                 uint32_t count, uint32_t event_base) {
    dexi_check(twin && frame && labels);
    // Filled in before the items take its address, so a choice made as soon as the lock is
    // released finds the frame and the base.
    twin->choice = {frame, event_base};
    gui_lock(frame->gui);
    twin->front = submenu_alloc(frame->front_window);
    twin->back = submenu_alloc(frame->back_window);
    fill(submenu_get_base(twin->front));
    fill(submenu_get_base(twin->back));
    for (uint32_t i = 0; i < count; ++i) {
        submenu_add_item(twin->front, labels[i], i, on_choice, &twin->choice);
        // The back item has no callback, so one key press that reaches both menus still sends one
        // event.
        submenu_add_item(twin->back, labels[i], i, nullptr, nullptr);
    }
    gui_unlock(frame->gui);
}

void settings_twin_submenu_select(SettingsTwinSubmenu* twin, uint32_t index) {
    // The lock is reached through `choice.frame`, so the twin must have been built first; unlike
    // the free, this has no test for an unbuilt one.
    gui_lock(twin->choice.frame->gui);
    submenu_set_selected_item_index(twin->front, index);
    submenu_set_selected_item_index(twin->back, index);
    gui_unlock(twin->choice.frame->gui);
}

void settings_twin_submenu_free(SettingsTwinSubmenu* twin) {
    // A null front marks a twin that was never built or is already freed, which makes a second
    // free do nothing. The scene's data must therefore start zeroed.
    if (twin->front == nullptr) return;
    gui_lock(twin->choice.frame->gui);
    submenu_free(twin->front);
    submenu_free(twin->back);
    gui_unlock(twin->choice.frame->gui);
    twin->front = twin->back = nullptr;
}

void settings_twin_dialog_build(SettingsTwinDialog* twin, SettingsFrame* frame, const SettingsDialogTexts* texts,
                                uint32_t event_base) {
    dexi_check(twin && frame && texts);
    twin->choice = {frame, event_base};
    gui_lock(frame->gui);
    twin->front = dialog_alloc(frame->front_window);
    twin->back = dialog_alloc(frame->back_window);
    // Options, colours and selection go to both dialogs, so that they start on the same option;
    // the main text differs and is set after the loop.
    for (Dialog* dialog : {twin->front, twin->back}) {
        fill(dialog_get_base(dialog));
        dialog_set_options(dialog, texts->option_0, texts->option_1);
        if (texts->option_0_color != 0) {
            dialog_set_option_colors(dialog, color_of(texts->option_0_color), color_of(0xFFFFFFFF));
        }
        dialog_select_option(dialog, texts->selected);
    }
    dialog_set_text(twin->front, texts->front);
    dialog_set_text(twin->back, texts->back);
    dialog_set_text_sub(twin->back, texts->back_sub);
    dialog_set_callback(twin->front, on_dialog_choice, &twin->choice);
    gui_unlock(frame->gui);
}

void settings_twin_dialog_free(SettingsTwinDialog* twin) {
    if (twin->front == nullptr) return;
    gui_lock(twin->choice.frame->gui);
    dialog_free(twin->front);
    dialog_free(twin->back);
    gui_unlock(twin->choice.frame->gui);
    twin->front = twin->back = nullptr;
}

void settings_twin_status_build(SettingsTwinStatus* twin, SettingsFrame* frame, const char* front_icon,
                                const char* back_icon, const char* header, const char* additional) {
    // Only the header is required here; the icons and the additional text may be null and are
    // handled below.
    dexi_check(twin && frame && header);
    gui_lock(frame->gui);
    twin->front = status_view_alloc(frame->front_window, GuiDisplayIdFront);
    twin->back = status_view_alloc(frame->back_window, GuiDisplayIdBack);
    // status_view_set_icon checks its path, so a null icon skips the call and both icon widgets
    // stay hidden, as the allocation left them.
    if (front_icon) status_view_set_icon(twin->front, front_icon);
    if (back_icon) status_view_set_icon(twin->back, back_icon);
    for (StatusView* view : {twin->front, twin->back}) {
        status_view_set_header(view, header);
        // The setter stops on null, so null becomes an empty text, which hides the label.
        status_view_set_additional_text(view, additional ? additional : "");
    }
    gui_unlock(frame->gui);
    // A status twin has no `choice` to reach the frame through, so it keeps the Gui for the later
    // lock calls.
    twin->gui = frame->gui;
}

void settings_twin_status_set_header(SettingsTwinStatus* twin, const char* header) {
    // Both headers change under one lock, so the GUI thread does not draw one display's new text
    // beside the other's old one.
    gui_lock(twin->gui);
    status_view_set_header(twin->front, header);
    status_view_set_header(twin->back, header);
    gui_unlock(twin->gui);
}

void settings_twin_status_free(SettingsTwinStatus* twin) {
    if (twin->front == nullptr) return;
    gui_lock(twin->gui);
    status_view_free(twin->front);
    status_view_free(twin->back);
    gui_unlock(twin->gui);
    twin->front = twin->back = nullptr;
}
