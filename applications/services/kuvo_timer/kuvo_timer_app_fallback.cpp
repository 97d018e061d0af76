// Stand-ins for the desktop's and the timer application's calls in an image that has neither.
// They are weak: the modules that own these calls replace them when they are linked. Without
// those modules the records "desktop" and "kuvo_app" never exist, so these are never reached.
#include "kuvo_timer/kuvo_timer_app.h"

__attribute__((weak)) bool desktop_replace_current_app(Desktop*, const char*, const char*) { return false; }
__attribute__((weak)) void kuvo_set_config(KuvoApp*, const KuvoAppConfig*) {}
__attribute__((weak)) void kuvo_show_timer(KuvoApp*) {}
__attribute__((weak)) void kuvo_request_exit(KuvoApp*) {}
