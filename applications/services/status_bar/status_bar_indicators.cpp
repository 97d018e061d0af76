// The status bar's look: 8-pixel icons in a 12-pixel column, hidden when they have nothing to say;
// the battery is an 8 × 18 outline filled from the bottom, with its charge above it.
#include "status_bar/status_bar_indicators.h"

#include <cstdio>
#include <string>

#include "dexi/core/check.h"
#include "gui/gui.h"
#include "toolkit/image.h"
#include "toolkit/label.h"

namespace {

// Builds a narrow column of status icons at the right edge of a parent widget and changes it
// through small setters. status_bar_indicators_build must run first: it creates the widgets,
// stores their pointers in StatusBarIndicators and leaves the icons hidden. The setters then swap
// a picture, toggle the hidden flag or resize the battery bar. Wi-Fi and BLE also keep their last
// state, so a repeated value costs nothing. After status_bar_indicators_free the pointers are null
// and the setters may not be called until the next build.
constexpr int32_t kColumnWidth = 12;
// Counted from the outline picture's top left corner. The bar covers columns 2 to 5 of 8 and rows
// 3 to 15 of 18, which leaves two pixels free on the left, on the right and below. A new outline
// picture needs these four values changed with it.
constexpr int32_t kBarLeft = 2;       // inside the battery outline
constexpr int32_t kBarTop = 3;
constexpr int32_t kBarWidth = 4;
constexpr int32_t kBarHeight = 13;

// Removes background, border, padding and scrollbar, so the box only groups its children and its
// full size is usable. The column sets its own padding afterwards, which therefore has to follow
// this call.
TkObject* transparent_box(TkObject* parent) {
    TkObject* box = tk_object_create_plain(parent);
    tk_object_set_style_number(box, TkStyleBackgroundOpacity, 0);
    tk_object_set_style_number(box, TkStyleBorderWidth, 0);
    tk_object_set_style_number(box, TkStylePadLeft, 0);
    tk_object_set_style_number(box, TkStylePadRight, 0);
    tk_object_set_style_number(box, TkStylePadTop, 0);
    tk_object_set_style_number(box, TkStylePadBottom, 0);
    tk_object_set_scrollbar_mode(box, TkScrollbarOff);
    return box;
}

TkObject* icon(TkObject* parent, const char* file) {
    TkObject* image = tk_image_create(parent);
    tk_image_set_path(image, (std::string("C:") + STATUS_BAR_IMAGES + file).c_str());
    // Starts hidden, so nothing is claimed about a link, the cable or the battery before the
    // matching setter has run.
    tk_object_add_flag(image, TkFlagHidden);
    return image;
}

void show(TkObject* object, bool visible) {
    if (visible) {
        tk_object_clear_flag(object, TkFlagHidden);
    } else {
        tk_object_add_flag(object, TkFlagHidden);
    }
}

// Unknown hides the icon; the other states pick its picture.
void show_link_state(TkObject* image, uint8_t state, const char* disconnected, const char* connecting,
                     const char* connected) {
    // Indexed directly by the state, so the state must be 0 to 3 and the order here must match
    // both state enums. Entry 0 is a placeholder: the check for 0 below keeps the null pointer
    // from reaching the string concatenation.
    const char* files[] = {nullptr, disconnected, connecting, connected};
    show(image, state != 0);
    if (state != 0) tk_image_set_path(image, (std::string("C:") + STATUS_BAR_IMAGES + files[state]).c_str());
}

}  // namespace

// The order of creation matters: it is the flex order from top to bottom and also the child index
// (BLE 0, Wi-Fi 1, sound 2, USB 3, battery 4), by which the tests find the USB icon.
void status_bar_indicators_build(StatusBarIndicators* indicators, TkObject* parent) {
    TkObject* column = transparent_box(parent);
    tk_object_set_size(column, kColumnWidth, tk_percent(100));
    tk_object_align(column, TkAlignRightMid, 0, 0);
    tk_object_set_style_number(column, TkStylePadTop, 2);
    tk_object_set_style_number(column, TkStylePadBottom, 1);
    tk_object_set_style_number(column, TkStylePadRow, 3);
    tk_object_set_style_number(column, TkStyleLayout, TkLayoutFlex);
    tk_object_set_style_number(column, TkStyleFlexFlow, TkFlexFlowColumn);
    tk_object_set_style_number(column, TkStyleFlexCrossPlace, TkFlexAlignCenter);
    indicators->column = column;
    indicators->ble = icon(column, "ble_8x8.bin");
    indicators->wifi = icon(column, "wifi_8x8.bin");
    indicators->audio = icon(column, "sound_on_8x8.bin");
    indicators->usb = icon(column, "usb_8x12.bin");

    TkObject* battery = transparent_box(column);
    // Takes the battery out of the flex flow, so it stays at the bottom of the column however many
    // icons are shown above it.
    tk_object_add_flag(battery, TkFlagIgnoreLayout);
    // The 18-pixel outline sits one pixel above the bottom of these 26 rows, so it starts at row 7
    // and leaves rows 0 to 6 for the charge text.
    tk_object_set_size(battery, kColumnWidth, 26);
    tk_object_align(battery, TkAlignBottomMid, 0, 0);
    indicators->battery = battery;
    TkObject* outline = tk_image_create(battery);
    tk_image_set_path(outline, "C:" STATUS_BAR_IMAGES "battery_8x18.bin");
    tk_object_align(outline, TkAlignBottomMid, 0, -1);
    // A child of the outline, so its position is relative to the picture. Its size and position
    // come from status_bar_set_battery_charge.
    indicators->battery_bar = tk_object_create_plain(outline);
    tk_object_set_style_number(indicators->battery_bar, TkStyleBorderWidth, 0);
    tk_object_set_style_color(indicators->battery_bar, TkStyleBackgroundColor, kTkColorWhite);
    tk_object_set_style_number(indicators->battery_bar, TkStyleBackgroundOpacity, 255);
    indicators->battery_charging = icon(outline, "battery_charging_4x7.bin");
    tk_object_align(indicators->battery_charging, TkAlignCenter, 0, 1);
    indicators->battery_error = icon(outline, "battery_error_2x9.bin");
    tk_object_align(indicators->battery_error, TkAlignCenter, 0, 1);
    indicators->battery_label = tk_label_create(battery);
    tk_object_set_style_font(indicators->battery_label, gui_font_to_lvgl(GuiFontTiny6));
    tk_object_set_style_color(indicators->battery_label, TkStyleTextColor, kTkColorWhite);
    tk_object_align(indicators->battery_label, TkAlignTopMid, 0, 0);
    // Matches the hidden icons created above. A first call with Unknown then returns early and is
    // still right, and any other state counts as a change.
    indicators->wifi_state = WifiStatusIndicatorStateUnknown;
    indicators->ble_state = BleStatusIndicatorStateUnknown;
}

// Deletes just the column, because the icons and battery parts are its descendants. Clearing the
// struct then drops the pointers to them.
void status_bar_indicators_free(StatusBarIndicators* indicators) {
    tk_object_delete(indicators->column);
    *indicators = {};
}

void status_bar_set_wifi(StatusBarIndicators* indicators, WifiStatusIndicatorState state) {
    if (state == indicators->wifi_state) return;
    indicators->wifi_state = state;
    show_link_state(indicators->wifi, state, "wifi_disconnected_8x8.bin", "wifi_connecting_8x8.bin", "wifi_8x8.bin");
}

void status_bar_set_ble(StatusBarIndicators* indicators, BleStatusIndicatorState state) {
    if (state == indicators->ble_state) return;
    indicators->ble_state = state;
    show_link_state(indicators->ble, state, "ble_disconnected_8x8.bin", "ble_connecting_8x8.bin", "ble_8x8.bin");
}

// Keeps no last state: the picture is set on each call, and the first call also reveals the icon.
void status_bar_set_sound(StatusBarIndicators* indicators, bool on) {
    tk_image_set_path(indicators->audio, on ? "C:" STATUS_BAR_IMAGES "sound_on_8x8.bin" : "C:" STATUS_BAR_IMAGES "sound_off_8x8.bin");
    show(indicators->audio, true);
}

void status_bar_set_usb(StatusBarIndicators* indicators, bool connected) { show(indicators->usb, connected); }

void status_bar_set_battery_charging(StatusBarIndicators* indicators, bool charging) {
    show(indicators->battery_charging, charging);
}

// The mark and the bar exclude each other. The bar may still be resized while hidden, so it has
// the latest charge when the error clears.
void status_bar_set_battery_error(StatusBarIndicators* indicators, bool error) {
    show(indicators->battery_error, error);
    show(indicators->battery_bar, !error);
}

void status_bar_set_battery_charge(StatusBarIndicators* indicators, uint8_t percent) {
    dexi_check(percent <= 100);
    // Adding 50 rounds to the nearest pixel. 50 percent gives (650 + 50) / 100 = 7, 3 percent
    // gives 0 and 4 percent gives 1, so the bar is empty up to 3 percent.
    const int32_t height = (kBarHeight * percent + 50) / 100;
    // The bar grows upwards: its bottom stays at row 16 while its top moves. At 50 percent the top
    // is 3 + 13 - 7 = 9, at 100 percent it is 3.
    tk_object_set_pos(indicators->battery_bar, kBarLeft, kBarTop + kBarHeight - height);
    tk_object_set_size(indicators->battery_bar, kBarWidth, height);
    // Room for "100" and the terminator, which is enough because of the check above.
    char text[4];
    snprintf(text, sizeof(text), "%u", percent);
    tk_label_set_text(indicators->battery_label, text);
}
