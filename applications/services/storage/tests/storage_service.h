// Starts the storage service as the service table does, for scenarios and benchmarks that need
// the card without the rest of the image. Call from inside firmware_test_run.
#pragma once

#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "storage/storage.h"

// The service's record, opened; close it with dexi_record_close(RECORD_STORAGE).
inline Storage* storage_service_start() {
    DexiThread* service = dexi_thread_alloc_service("StorageSrv", 8192, storage_srv, nullptr);
    dexi_thread_set_appid(service, "storage");
    dexi_thread_start(service);
    return static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
}
