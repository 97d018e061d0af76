// Atomic rewrite of a file through a temporary file and a replacing rename.
#include "toolbox/file_replace.h"

#include <strings.h>

#include "dexi/core/check.h"
#include "dexi/core/event_flag.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/pubsub.h"

namespace {

constexpr char kTag[] = "FileReplace";
constexpr uint32_t kClosedEvent = 0x1;

// Temporary names that writers are using right now (each slot points at a writer's own string).
// A name nobody claims is free to take with create-always, whatever the volume holds under it: a
// leftover of a save cut short by a reset is simply overwritten, so leftovers never pile up.
const char* claimed_names[kFileReplaceWritersMax];

bool claim(const char* name) {
    DexiCriticalSection section;
    const char** free_slot = nullptr;
    for (const char*& slot : claimed_names) {
        if (slot == nullptr) {
            if (free_slot == nullptr) free_slot = &slot;
        } else if (strcasecmp(slot, name) == 0) {
            return false;
        }
    }
    if (free_slot == nullptr) return false;
    *free_slot = name;
    return true;
}

void release(const char* name) {
    DexiCriticalSection section;
    for (const char*& slot : claimed_names) {
        if (slot == name) slot = nullptr;
    }
}

// Claims a temporary name of the writer's own and creates the file under it. A name that another
// writer uses is passed by, and so is one that something else on the volume holds in a way that
// refuses the open (a directory).
bool create_temporary(Storage* storage, File* file, const char* path, DexiString* temporary) {
    for (uint32_t number = 0; number < kFileReplaceTemporaryNamesMax; ++number) {
        if (number == 0) {
            dexi_string_printf(temporary, "%s%s", path, kFileReplaceTemporarySuffix);
        } else {
            dexi_string_printf(temporary, "%s%s%lu", path, kFileReplaceTemporarySuffix,
                               static_cast<unsigned long>(number));
        }
        const char* name = dexi_string_get_cstr(temporary);
        if (!claim(name)) continue;
        if (storage_file_open(file, name, FSAM_WRITE, FSOM_CREATE_ALWAYS)) return true;
        release(name);
        // A volume that is locked refuses the open the same way, but holds nothing there.
        const FS_Error error = storage_file_get_error(file);
        if (error != FSE_DENIED || !storage_common_exists(storage, name)) return false;
    }
    return false;
}

void on_storage_event(const void* message, void* context) {
    const auto* event = static_cast<const StorageEvent*>(message);
    if (event->type == StorageEventTypeFileClose) {
        dexi_event_flag_set(static_cast<DexiEventFlag*>(context), kClosedEvent);
    }
}

// A file that is open cannot be replaced. Readers hold a file only while they read it, so the
// rename is tried again after every close, until the time runs out.
FS_Error replace_when_closed(Storage* storage, const char* temporary_path, const char* path) {
    DexiEventFlag* closed = dexi_event_flag_alloc();
    DexiPubSub* events = storage_get_pubsub(storage);
    DexiPubSubSubscription* subscription = dexi_pubsub_subscribe(events, on_storage_event, closed);
    const uint32_t limit = dexi_ms_to_ticks(kFileReplaceReaderWaitMs);
    const uint32_t started = dexi_get_tick();
    FS_Error error = FSE_OK;
    while ((error = storage_common_rename(storage, temporary_path, path)) == FSE_ALREADY_OPEN) {
        const uint32_t waited = dexi_get_tick() - started;
        if (waited >= limit) break;
        dexi_event_flag_wait(closed, kClosedEvent, DexiFlagWaitAny, limit - waited);
    }
    dexi_pubsub_unsubscribe(events, subscription);
    dexi_event_flag_free(closed);
    return error;
}

}  // namespace

FileReplaceResult file_replace_contents(Storage* storage, const char* path, const void* data,
                                        size_t size) {
    dexi_check(storage);
    dexi_check(path);
    dexi_check(data || size == 0);

    DexiString* temporary = dexi_string_alloc();
    const char* temporary_path = nullptr;
    FileReplaceResult result = FileReplaceResultOk;

    File* file = storage_file_alloc(storage);
    if (!create_temporary(storage, file, path, temporary)) {
        result = FileReplaceResultOpenError;
    } else {
        temporary_path = dexi_string_get_cstr(temporary);
        if (storage_file_write(file, data, size) != size) result = FileReplaceResultWriteError;
        // Closing completes the content on the volume; a failure there leaves it incomplete.
        if (!storage_file_close(file) && result == FileReplaceResultOk) {
            result = FileReplaceResultWriteError;
        }
    }
    storage_file_free(file);

    if (result == FileReplaceResultOk) {
        const FS_Error error = replace_when_closed(storage, temporary_path, path);
        if (error != FSE_OK) {
            DEXI_LOG_E(kTag, "Failed to replace \"%s\": %s", path, storage_error_get_desc(error));
            result = FileReplaceResultRenameError;
        }
    }
    if (temporary_path != nullptr) {
        if (result != FileReplaceResultOk) storage_simply_remove(storage, temporary_path);
        release(temporary_path);
    }
    dexi_string_free(temporary);
    return result;
}
