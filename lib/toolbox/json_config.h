// A JSON object kept in a file as a simple key-value store: open it, read and write keys, and
// free it, which writes the file back when anything changed. A file on the sealing library's list
// of protected files is written sealed; reading takes it sealed or, as it was before, plain.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>

#include "dexi/core/string.h"

// Larger files are refused rather than loaded into the device heap.
constexpr size_t kJsonConfigFileSizeMax = 64 * 1024;

typedef struct {
    DexiString* file_path;  // owned copy; set once opened
    cJSON* root;
    bool write_pending;
    bool sealed;            // written sealed (a protected file); set once opened
} JsonConfig;

enum JsonConfigStatus : uint8_t {
    JsonConfigStatusOk = 0,
    JsonConfigStatusMissing = 1,
    JsonConfigStatusError = 2,
};

#ifdef __cplusplus
extern "C" {
#endif

JsonConfig* json_config_alloc(void);
// Writes the file first when a change is pending (Error when that fails), then frees everything.
JsonConfigStatus json_config_free(JsonConfig* cfg);

// Opens (creating) and reads the file. Ok for a JSON object; Missing, with an empty object, for an
// empty file or text that is no JSON object; Error, with no object, when the file cannot be opened
// or read. A second open of the same `cfg` is a failed check.
JsonConfigStatus json_config_open(JsonConfig* cfg, const char* path);

// Ok when the key holds a value of the right type. Otherwise Missing, and when a default is given
// it is stored under the key and in `val`.
JsonConfigStatus json_config_read_int(JsonConfig* cfg, const char* key, int32_t* val,
                                      const int32_t* val_default);
JsonConfigStatus json_config_read_number(JsonConfig* cfg, const char* key, float* val,
                                         const float* val_default);
JsonConfigStatus json_config_read_str(JsonConfig* cfg, const char* key, DexiString* val,
                                      const char* val_default);

JsonConfigStatus json_config_write_int(JsonConfig* cfg, const char* key, int32_t val);
JsonConfigStatus json_config_write_number(JsonConfig* cfg, const char* key, float val);
JsonConfigStatus json_config_write_bool(JsonConfig* cfg, const char* key, bool val);
JsonConfigStatus json_config_write_str(JsonConfig* cfg, const char* key, const char* val);

// One open, one read or write, one free. An open error gives Error (and the default, if any, in
// `val`); the write helpers otherwise give the result of writing the file.
JsonConfigStatus json_config_read_single_number(const char* path, const char* key, float* val,
                                                const float* val_default);
JsonConfigStatus json_config_write_single_int(const char* path, const char* key, int32_t val);
JsonConfigStatus json_config_write_single_number(const char* path, const char* key, float val);
JsonConfigStatus json_config_write_single_str(const char* path, const char* key, const char* val);

#ifdef __cplusplus
}
#endif
