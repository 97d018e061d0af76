// The co-processor information store: key and value texts the co-processor sends once after start
// (its firmware version "sl_nwp_firmware", "sl_wifi_mac", "sl_ble_mac", ...). Nothing can be read
// until the last item has arrived; from then on the items never change.
#pragma once

#include <cstddef>
#include <cstdint>

#define RECORD_SL_INFO "sl_info"

enum SlInfoStatus : uint8_t {
    SlInfoStatusOk = 0,
    SlInfoStatusNotReady = 1,
    SlInfoStatusNotFound = 2,
};

typedef struct SlInfo SlInfo;

// Called once per item in arrival order; `is_last` for the final one.
typedef void (*SlInfoValuesCallback)(const char* key, const char* value, bool is_last, void* context);

#ifdef __cplusplus
extern "C" {
#endif

// Start-up hook: creates the store, publishes it as "sl_info" and opens the SlInfo channel.
void sl_info_on_system_start(void);

// The value text (owned by the store, valid for the life of the system) of `key`.
SlInfoStatus sl_info_get_value(SlInfo* sl_info, const char* key, const char** value);
SlInfoStatus sl_info_get_values(SlInfo* sl_info, SlInfoValuesCallback callback, void* context);

#ifdef __cplusplus
}
#endif
