// The record registry: process-wide named service instances. A service publishes its instance
// with dexi_record_create; every other part finds it with dexi_record_open, which blocks until the
// record exists. Names are exact, case-sensitive byte strings; the registry keeps its own copy.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Creates the registry (once, from dexi_init).
void dexi_record_init(void);

void dexi_record_create(const char* name, void* data);
// Returns the published pointer; blocks until the record has been created.
void* dexi_record_open(const char* name);
void dexi_record_close(const char* name);
// True if removed; false while handles are still open.
bool dexi_record_destroy(const char* name);
bool dexi_record_exists(const char* name);

#ifdef __cplusplus
}
#endif
