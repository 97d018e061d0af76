// The device name: the user-chosen name under which the device presents itself. Kept in
// "/ext/apps_data/settings/name.txt" (bare bytes); every change is announced on the channel as the
// new name (a DexiString*).
#pragma once

#include "dexi/core/pubsub.h"
#include "dexi/core/string.h"

#define RECORD_DEVICE_NAME "device_name"

constexpr size_t kDeviceNameMaxLength = 20;
constexpr char kDeviceNameDefault[] = "KUVO Bar";
constexpr char kDeviceNamePath[] = "/ext/apps_data/settings/name.txt";

typedef struct DeviceName DeviceName;

// Start-up hook: publishes record "device_name" and reads the name once (writing the default on a
// fresh device).
void device_name_startup(void);

// The current name; the default when none is stored or the stored one is unusable.
void device_name_get(DeviceName* device_name, DexiString* name);
// False (with the reason in `error`, when given) if the name breaks a rule or cannot be saved.
// Subscribers of the channel run in the caller's thread under the name's lock: they must not get
// or set the name.
bool device_name_set(DeviceName* device_name, DexiString* name, DexiString* error);
// The naming rules; the first one broken is written into `error` (when given).
bool device_name_validate(DexiString* name, DexiString* error);
DexiPubSub* device_name_get_pubsub(DeviceName* device_name);
