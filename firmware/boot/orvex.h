// Start-up of the image: the reset entry, the Init thread and the walk of the registry tables.
#pragma once

#include "boot/registry.h"

// The reset entry (the device's `main`): never returns.
int firmware_main(void);
// Body of the "Init" thread.
void init_task(void* context);

void orvex_init(void);
void orvex_init_services(void);
void orvex_print_version(const char* target, const struct Version* version);
void run_service(const OrvexInternalApplication* service);
void run_startup_hook(const OrvexInternalOnStartHook* hook);
void run_all_services(void);
void run_all_startup_hooks(void);

// True when this boot was asked to install an update but the image has no installer.
bool orvex_update_skipped(void);
