// The input service ("InputSrv"): turns the co-processor's button, switch and wheel messages into
// key events with short, long and repeat detection and publishes them on "input_events".
//
// A press publishes Press; every 150 ms while held the key's timer counts, publishing Long at
// 300 ms and Repeat every 150 ms after that; the release publishes Short (when released before
// the Long) and Release. All events of one press share its sequence number. A key whose release
// is lost (the link failed, the key pressed again, or held for 10 s) ends with Release alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cli/pipe.h"
#include "dexi/core/state.h"
#include "dexi/core/string.h"

#define RECORD_INPUT "input"
#define RECORD_INPUT_EVENTS "input_events"

enum InputKey : uint8_t {
    InputKeyUp = 0,        // wheel turned one way
    InputKeyDown = 1,      // wheel turned the other way
    InputKeyRight = 2,     // not produced by the hardware
    InputKeyLeft = 3,      // not produced by the hardware
    InputKeyOk = 4,
    InputKeyBack = 5,
    InputKeyStart = 6,
    InputKeyKuvo = 7,      // mode switch positions 0 to 4
    InputKeyCustom = 8,
    InputKeyOff = 9,
    InputKeyApps = 10,
    InputKeySettings = 11,
    InputKeyMAX = 12,
};

enum InputType : uint8_t {
    InputTypePress = 0,
    InputTypeRelease = 1,
    InputTypeShort = 2,
    InputTypeLong = 3,
    InputTypeRepeat = 4,
    InputTypeMAX = 5,
};

// Copied by value through queues.
struct InputEvent {
    InputKey key;
    InputType type;
    uint8_t sequence_source;  // 0 for the hardware
    uint32_t sequence_number;
};
static_assert(sizeof(InputEvent) == 8);

// Mode switch position before the first switch event.
constexpr uint8_t kInputSwitchPositionUnknown = 5;

typedef struct Input Input;

#ifdef __cplusplus
extern "C" {
#endif

// Service thread "InputSrv".
int32_t input_srv(void* context);

// The mode switch position (one byte, 0 to 4; 5 until the first switch event).
DexiState* input_get_switch_pos(Input* input);

// Any thread or interrupt handler. A toggle is a press and a release in one.
void input_key_press(Input* input, InputKey key);
void input_key_release(Input* input, InputKey key);
void input_key_toggle(Input* input, InputKey key);

const char* input_get_key_name(InputKey key);
const char* input_get_type_name(InputType type);

// The "input" command: "dump" follows the events until Ctrl+C, "send <key> <type>" publishes one.
void input_cli(PipeSide* pipe, DexiString* args, void* context);

#ifdef __cplusplus
}
#endif
