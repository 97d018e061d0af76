// What the timer service needs of the desktop (record "desktop") and of the timer application
// (record "kuvo_app") to bring the application to the screen with a run that arrived from
// elsewhere, and to close it when the run ends elsewhere. Those modules define these calls; each
// of the application's calls returns once the application has handled it.
#pragma once

#include "kuvo_timer/kuvo_timer.h"

#define RECORD_DESKTOP "desktop"
#define RECORD_KUVO_APP "kuvo_app"

typedef struct Desktop Desktop;
typedef struct KuvoApp KuvoApp;

#ifdef __cplusplus
extern "C" {
#endif

// Asks the desktop to replace the running application by `app_name` started with `args`; false
// while it cannot take the request.
bool desktop_replace_current_app(Desktop* desktop, const char* app_name, const char* args);

void kuvo_set_config(KuvoApp* app, const KuvoAppConfig* config);
void kuvo_show_timer(KuvoApp* app);
void kuvo_request_exit(KuvoApp* app);

#ifdef __cplusplus
}
#endif
