// Test harness: runs firmware code on a fresh simulated machine in virtual time.
//
// The scenario body runs as a firmware thread named "Test" (priority Normal, appid "test") while a
// thread named "Init" reaps ended threads, as on the device after start-up. Firmware calls made in
// the body behave as on the device; gtest assertions may be used inside it.
//
// A crash or reset of the device ends the test process with the board's exit status, so those
// cases are written as death tests (EXPECT_EXIT with the statuses of kernel/exit_status.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "kernel/machine.h"

struct FirmwareTestOptions {
    // Device time after which an unfinished scenario fails.
    uint64_t time_limit_ms = 24ull * 3600 * 1000;
    // Log level of the scenario (the device's default is Info).
    uint8_t log_level = 4;
    // Copy log output to standard error (the captured log is kept either way).
    bool echo_log = false;
};

// Runs `body` to its end. Returns false (and records a test failure) if it did not end within the
// time limit.
bool firmware_test_run(const std::function<void()>& body, const FirmwareTestOptions& options = {});

// Everything the device logged (through the log outputs) during the last or current scenario.
std::string firmware_test_log();
// Forgets the captured log.
void firmware_test_log_clear();

// Device time in milliseconds (the kernel tick) of the running scenario.
uint32_t firmware_test_now_ms();
