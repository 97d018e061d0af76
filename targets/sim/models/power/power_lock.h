// The one lock of the power board's models (charger, battery, USB source): they call each other,
// and are reached from the CPU's thread (I2C, the port controller) and from model events.
#pragma once

#include <mutex>

std::recursive_mutex& power_board_lock();
