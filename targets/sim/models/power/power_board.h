// The board's power models together: the battery, the USB source in the USB-C port and the
// charger on the I2C bus between them, with a load that the system draws. Attaching makes fresh
// models; the simulator's options and scripts (power_scene.h) and tests set the scene through it.
#pragma once

#include <functional>
#include <string>

#include "models/power/battery.h"
#include "models/power/charger.h"
#include "models/power/power_lock.h"
#include "models/power/usb_source.h"

struct PowerBoardConfig {
    BatteryConfig battery;
    UsbSourceConfig usb;  // default: a plain 5 V port at the default USB current
    double load_ma = 300.0;
};

// Fresh models on the bus; the charger's interrupt line and the USB port stay wired to whatever
// the HAL connected.
void power_board_attach(const PowerBoardConfig& config = {});
// Takes the charger off the bus (as if it did not answer at all).
void power_board_detach();
bool power_board_attached();

// The models (attach first). Hold power_board_lock() while calling them from a test.
ChargerModel& power_board_charger();
Battery& power_board_battery();
UsbSource& power_board_usb();

// The HAL's bottom halves: the charger's interrupt pin and the port controller's cable side.
void power_board_connect_charger_interrupt(std::function<void()> pulse);
void power_board_connect_usb_phy(UsbPdSinkPhy* phy);
