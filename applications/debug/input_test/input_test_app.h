// Input Test ("Input Test", app id "input_test"), a debug application: every key event the
// applications receive (wheel, buttons, their short, long and repeated presses), the latest on
// the front display and the last five on the back. A long press of Back returns to the debug list.
#pragma once

#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

int32_t input_test_app(void* args);

#ifdef __cplusplus
}
#endif
