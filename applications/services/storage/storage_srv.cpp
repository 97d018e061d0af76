// The storage service: its start-up (card, mounts, backup checks and lock) and the thread that
// serves every request, one at a time in queue order, until shutdown closes the gate.
#include <cstdlib>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi_hal/rtc.h"
#include "storage/storage_i.h"

namespace {

// Backup partitions larger than this come from an older partition table.
constexpr uint64_t kBackupPartitionMaxBytes = 0x200FFFFF;

void storage_data_init(StorageData* storage, uint8_t drive) {
    storage->status = StorageStatusNotReady;
    storage->files = nullptr;
    storage->read_only = false;
    storage_data_timestamp(storage);
    storage_backend_attach(storage, drive);
}

// Mounts the backup, checks it, locks it and mounts the external volume; stops at the first
// failure, leaving the rest not ready.
void storage_mount_volumes(Storage* app) {
    StorageData* backup = &app->storage[ST_BKP];
    StorageData* external = &app->storage[ST_EXT];
    if (backup->fs_api->storage.mount(backup) != FSE_OK) {
        dexi_log_print_format(DexiLogLevelError, kStorageTag, "Backup mount failed: %s",
                              storage_data_status_text(backup->status));
        return;
    }
    uint64_t total = 0;
    const FS_Error error = backup->fs_api->common.fs_info(backup, backup->data.prefix, &total, nullptr);
    if (error != FSE_OK) {
        dexi_log_print_format(DexiLogLevelError, kStorageTag, "Backup check failed: %s", storage_error_get_desc(error));
        backup->fs_api->storage.unmount(backup);
        return;
    }
    if (total > kBackupPartitionMaxBytes) {
        dexi_log_print_format(DexiLogLevelError, kStorageTag,
                              "Backup partition is too big, probably old partition table, size: %lluMiB",
                              static_cast<unsigned long long>(total >> 20));
        backup->fs_api->storage.unmount(backup);
        return;
    }
    backup->read_only = true;
    if (external->fs_api->storage.mount(external) != FSE_OK) {
        dexi_log_print_format(DexiLogLevelError, kStorageTag, "External mount failed: %s",
                              storage_data_status_text(external->status));
    }
}

}  // namespace

Storage* storage_app_alloc(void) {
    auto* app = static_cast<Storage*>(malloc(sizeof(Storage)));
    app->message_queue = dexi_message_queue_alloc(kStorageMessageQueueSize, sizeof(StorageMessage));
    app->shutdown_gate = dexi_event_flag_alloc();
    dexi_event_flag_set(app->shutdown_gate, kStorageShutdownGateOpen);
    app->pubsub = dexi_pubsub_alloc();
    app->path_aliased = dexi_string_alloc();
    app->path_storage = dexi_string_alloc();
    dexi_string_reserve(app->path_aliased, kStorageScratchPathSize);
    dexi_string_reserve(app->path_storage, kStorageScratchPathSize);

    storage_data_init(&app->storage[ST_BKP], 0);
    storage_data_init(&app->storage[ST_EXT], 1);

    const int32_t card = storage_backend_init_card();
    if (card != 0) {
        dexi_log_print_format(DexiLogLevelError, kStorageTag, "Storage bsp init failed: %d", static_cast<int>(card));
    } else {
        storage_mount_volumes(app);
    }
    // Library code may open files whatever state the volumes are in.
    storage_posix_init(app);
    return app;
}

int32_t storage_srv(void*) {
    Storage* app = storage_app_alloc();
    dexi_record_create(RECORD_STORAGE, app);
    StorageMessage message{};
    while (true) {
        dexi_event_flag_wait(app->shutdown_gate, kStorageShutdownGateOpen, DexiFlagWaitAll | DexiFlagNoClear,
                             DexiWaitForever);
        dexi_check(dexi_message_queue_get(app->message_queue, &message, DexiWaitForever) == DexiStatusOk);
        storage_process_message(app, &message);
        dexi_string_reset(app->path_aliased);
        dexi_string_reset(app->path_storage);
        dexi_api_lock_unlock(message.lock);
    }
}
