// The simulated board's SRAM as the boot path's stage sees it, and the start of the stage: the
// program copied there (an update's stage, a host program of ours) replaces the firmware's
// process, as the processor jumping into it leaves the firmware for good. It gets the data folder
// and the stage faults to rehearse; when it ends with the reset status the launcher starts the
// firmware of the flash slot again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kStageSramSize = 0x200000;

uint8_t* stage_launch_sram(size_t* size);
// Returns only when the program could not be started (logged).
void stage_launch_run();
// Extra arguments for the stage ("--power-cut N"); before the boot.
void stage_launch_set_power_cut(uint64_t write_number);
