// The status bar's widgets: the column and its indicators. Every call needs the GUI lock.
#pragma once

#include <cstdint>

#include "status_bar/status_bar.h"
#include "toolkit/object.h"

struct StatusBarIndicators {
    TkObject* column;
    TkObject* ble;
    TkObject* wifi;
    TkObject* audio;
    TkObject* usb;
    TkObject* battery;           // the outline with the bar, the charging and error marks
    TkObject* battery_bar;
    TkObject* battery_charging;
    TkObject* battery_error;
    TkObject* battery_label;     // the charge in percent
    WifiStatusIndicatorState wifi_state;
    BleStatusIndicatorState ble_state;
};

// Builds the column on `parent` (the System layer's back root).
void status_bar_indicators_build(StatusBarIndicators* indicators, TkObject* parent);
void status_bar_indicators_free(StatusBarIndicators* indicators);

void status_bar_set_wifi(StatusBarIndicators* indicators, WifiStatusIndicatorState state);
void status_bar_set_ble(StatusBarIndicators* indicators, BleStatusIndicatorState state);
void status_bar_set_sound(StatusBarIndicators* indicators, bool on);
void status_bar_set_usb(StatusBarIndicators* indicators, bool connected);
void status_bar_set_battery_charging(StatusBarIndicators* indicators, bool charging);
void status_bar_set_battery_error(StatusBarIndicators* indicators, bool error);
// 0 to 100 (more is a failed check).
void status_bar_set_battery_charge(StatusBarIndicators* indicators, uint8_t percent);
