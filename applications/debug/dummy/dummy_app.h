// The "Dummy" debug application: an event loop that runs until the exit signal. With an argument
// "exit" it ends by itself at once (a stand-in for an application that leaves on its own).
#pragma once

#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

int32_t dummy_app(void* args);

#ifdef __cplusplus
}
#endif
