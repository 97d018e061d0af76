// The JSON documents of profiles and snapshots that travel over MQTT and HTTP, and the validity
// rules both must pass before the timer takes them.
//
// Printed documents are compact (no white space) with their keys in a fixed order; parsing takes
// an explicit length and needs no terminator. A document that parses is not yet valid: validity
// is tested separately, when the timer takes it.
#pragma once

#include <cjson/cJSON.h>

#include "kuvo_timer/kuvo_timer.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Documents (returned texts are device allocations: the caller frees them) -------------------

char* kuvo_timer_profile_serialize(const KuvoTimerProfile* profile);
bool kuvo_timer_profile_deserialize(KuvoTimerProfile* profile, const char* json_text,
                                    size_t json_text_len);
bool kuvo_timer_profile_is_valid(const KuvoTimerProfile* profile);

char* kuvo_timer_snapshot_serialize(const KuvoTimerSnapshot* snapshot);
bool kuvo_timer_snapshot_deserialize(KuvoTimerSnapshot* snapshot, const char* json_text,
                                     size_t json_text_len);
bool kuvo_timer_snapshot_is_valid(const KuvoTimerSnapshot* snapshot);

// ---- Shared pieces -----------------------------------------------------------------------------

// {"theme":…,"show_work_phase_only":…,"trigger_smart_home":…}; all three keys are required.
cJSON* kuvo_timer_common_serialize_app_config(const KuvoAppConfig* app_config);
bool kuvo_timer_common_deserialize_app_config(const cJSON* item, KuvoAppConfig* app_config);

// "type": "INFINITE", "SIMPLE" or "INTERVAL".
void kuvo_timer_common_serialize_timer_mode(cJSON* object, KuvoTimerMode mode);
bool kuvo_timer_common_deserialize_timer_mode(const cJSON* object, KuvoTimerMode* mode);

// Each adds "type" and the mode's keys to `object`.
void kuvo_timer_common_serialize_infinite_config(cJSON* object);
void kuvo_timer_common_serialize_simple_config(cJSON* object, const KuvoTimerSimpleConfig* config);
void kuvo_timer_common_serialize_interval_config(cJSON* object,
                                                 const KuvoTimerIntervalConfig* config);
// Each reads the mode's keys (not "type") from `object`.
bool kuvo_timer_common_deserialize_infinite_config(const cJSON* object);
bool kuvo_timer_common_deserialize_simple_config(const cJSON* object, KuvoTimerSimpleConfig* config);
bool kuvo_timer_common_deserialize_interval_config(const cJSON* object,
                                                   KuvoTimerIntervalConfig* config);

// A whole timer configuration object, "type" first; a mode beyond Interval cannot be written.
cJSON* kuvo_timer_common_serialize_timer_config(const KuvoTimerConfig* config);
bool kuvo_timer_common_deserialize_timer_config(const cJSON* object, KuvoTimerConfig* config);

// The textual form of a UUID: 36 characters, '-' at 8, 13, 18 and 23, hexadecimal digits elsewhere.
bool kuvo_timer_common_is_valid_card_id(const char* card_id);
// At most 24 hours.
bool kuvo_timer_common_is_valid_simple_config(const KuvoTimerSimpleConfig* config);
// 2 to 35 cycles; work and rest each 5 minutes to 8 hours.
bool kuvo_timer_common_is_valid_interval_config(const KuvoTimerIntervalConfig* config);
// A theme names a folder: 1 to 64 letters, digits, '-' or '_'.
bool kuvo_timer_common_is_valid_theme_name(const char* theme_name);

#ifdef __cplusplus
}
#endif
