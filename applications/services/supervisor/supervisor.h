// The supervisor ("Supervisor", app id "supervisor"): watches for what keeps the device from
// normal use (no battery, battery critical or low, missing partitions, a failed link to the
// co-processor) and shows the most important warning full-screen on both displays, on the GUI's
// System layer above every application. A warning that the device can repair (formatting a
// partition) offers Ok for it; a critical battery counts 30 seconds down and switches off.
//
// It publishes no record and has no API: every input (power events, the link's state, keys) only
// posts to its queue, and its thread does the rest.
#pragma once

#include <cstdint>

enum SupervisorWarningType : uint8_t {
    SupervisorWarningTypeBatteryNotReady = 0,
    SupervisorWarningTypeBatteryCritical = 1,
    SupervisorWarningTypeStorageNoPartitions = 2,
    SupervisorWarningTypeStorageNoBackup = 3,
    SupervisorWarningTypeStorageNoExternal = 4,
    SupervisorWarningTypeBatteryLow = 5,
    SupervisorWarningTypeIntercomError = 6,
    SupervisorWarningTypeMax = 7,
};

enum SupervisorEventType : uint8_t {
    SupervisorEventTypeBatteryCriticalStart = 0,
    SupervisorEventTypeBatteryCriticalStop = 1,
    SupervisorEventTypeBatteryLowStart = 2,
    SupervisorEventTypeBatteryLowStop = 3,
    SupervisorEventTypeBatteryNotPresent = 4,
    SupervisorEventTypeBatteryPresent = 5,
    SupervisorEventTypeTickToDie = 6,
    SupervisorEventTypeIntercomError = 7,
    SupervisorEventTypeOKPressed = 8,
};

// The countdown of a critical battery, in seconds.
constexpr uint32_t kSupervisorBatteryCriticalSeconds = 30;

#ifdef __cplusplus
extern "C" {
#endif

// Service thread "Supervisor".
int32_t supervisor_start(void* context);

#ifdef __cplusplus
}
#endif
