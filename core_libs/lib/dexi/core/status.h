// Results and wait conventions shared by every synchronisation object of the core runtime.
// Ordinary failures (time-out, full, empty) are returned as these values; misuse is a failed
// check instead and never shows up here.
#pragma once

#include <cstdint>

enum DexiStatus : int32_t {
    DexiStatusOk = 0,
    DexiStatusError = -1,
    DexiStatusErrorTimeout = -2,
    DexiStatusErrorResource = -3,
    DexiStatusErrorParameter = -4,
    DexiStatusErrorNoMemory = -5,
    DexiStatusErrorISR = -6,
};

// As a time-out: wait without a time-out.
constexpr uint32_t DexiWaitForever = 0xFFFFFFFFU;

// Options of dexi_event_flag_wait (and of the thread flags, which share the convention).
enum DexiFlag : uint32_t {
    DexiFlagWaitAny = 0x00000000U,
    DexiFlagWaitAll = 0x00000001U,
    DexiFlagNoClear = 0x00000002U,
};

// Flag results with the top bit set are errors, not flags.
constexpr uint32_t DexiFlagError = 0x80000000U;
constexpr uint32_t DexiFlagErrorUnknown = 0xFFFFFFFFU;
constexpr uint32_t DexiFlagErrorTimeout = 0xFFFFFFFEU;
constexpr uint32_t DexiFlagErrorResource = 0xFFFFFFFDU;
constexpr uint32_t DexiFlagErrorParameter = 0xFFFFFFFCU;
constexpr uint32_t DexiFlagErrorISR = 0xFFFFFFFAU;
