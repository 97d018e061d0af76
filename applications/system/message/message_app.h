// The message application ("Message", appid "message"): shows its argument (or "Hello There") on
// the front display until a short Back. The desktop starts it with the loader's error text when
// an application cannot be started.
#pragma once

#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

int32_t message_app(void* args);

#ifdef __cplusplus
}
#endif
