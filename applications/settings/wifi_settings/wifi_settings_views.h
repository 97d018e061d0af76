// The Wi-Fi settings' views. Every call needs the GUI lock.
#pragma once

#include "gui/gui.h"
#include "gui_modules/image.h"
#include "gui_modules/label.h"
#include "gui_modules/qr_code.h"

// No network saved: how to connect one; the back covers the whole panel with a QR code of the
// help page.
struct WifiNotConnectedView {
    Widget* front;
    Widget* back;
};

// The network: its state ("Connected" or "Offline") and name, with ">" to the menu.
struct WifiStateView {
    Widget* front;
    Widget* back;
    Image* front_icon;
    Image* back_icon;
    Label* front_state;
    Label* back_state;
    Label* front_ssid;
    Label* back_ssid;
};

void wifi_not_connected_view_alloc(WifiNotConnectedView* view, Widget* front_parent, Widget* back_parent,
                                   const char* help_url);
void wifi_not_connected_view_free(WifiNotConnectedView* view);

void wifi_state_view_alloc(WifiStateView* view, Widget* front_parent, Widget* back_parent);
void wifi_state_view_set(WifiStateView* view, bool connected, const char* ssid);
void wifi_state_view_free(WifiStateView* view);
