// The dummy application's thread.
#include "dummy/dummy_app.h"

#include <cstring>

#include "dexi/core/event_loop.h"

int32_t dummy_app(void* args) {
    if (args != nullptr && std::strcmp(static_cast<const char*>(args), "exit") == 0) return 1;
    DexiEventLoop* loop = dexi_event_loop_alloc();  // its signal callback stops it on exit
    dexi_event_loop_run(loop);
    dexi_event_loop_free(loop);
    return 0;
}
