// Exit statuses of the simulated device's process: how the launcher and tests tell a stop at the
// requested time from a reset, a halt after a crash and a switch-off.
#pragma once

constexpr int kExitStatusStopTime = 0;
constexpr int kExitStatusUsage = 2;
constexpr int kExitStatusReset = 3;
constexpr int kExitStatusHalt = 4;
constexpr int kExitStatusPowerOff = 5;
