// Record registry. One non-recursive mutex guards the list of entries; it is never held while an
// opener waits, so a create can always run while openers wait on the entry's event flag.
#include "dexi/core/record.h"

#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/event_flag.h"
#include "dexi/core/mutex.h"

namespace {

// Publishes named pointers that other threads can open, even before they exist. Whichever of
// create and open comes first inserts the entry; create then stores the pointer and sets the
// created bit, and open waits for that bit. The holder count, raised by open and lowered by close,
// decides whether destroy may remove the entry. dexi_record_init must run first, as the other
// calls check that the registry exists.
constexpr uint32_t kRecordCreatedBit = 1;

struct DexiRecordData {
    DexiRecordData* next;
    char* name;
    DexiEventFlag* flags;
    void* data;
    size_t holders_count;
};

struct DexiRecord {
    DexiMutex* mutex;
    DexiRecordData* records;
};

DexiRecord* registry = nullptr;

class RegistryLock {
public:
    RegistryLock() {
        dexi_check(registry != nullptr);
        dexi_check(dexi_mutex_acquire(registry->mutex, DexiWaitForever) == DexiStatusOk);
    }
    ~RegistryLock() { dexi_check(dexi_mutex_release(registry->mutex) == DexiStatusOk); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
};

DexiRecordData* find(const char* name) {
    for (DexiRecordData* entry = registry->records; entry != nullptr; entry = entry->next) {
        if (std::strcmp(entry->name, name) == 0) return entry;
    }
    return nullptr;
}

DexiRecordData* find_or_insert(const char* name) {
    DexiRecordData* entry = find(name);
    if (entry != nullptr) return entry;
    // Data and holder count are not set below: a new entry relies on the device heap's zero fill
    // for a null pointer and a count of 0. The caller must hold the registry lock.
    entry = static_cast<DexiRecordData*>(malloc(sizeof(DexiRecordData)));
    entry->name = strdup(name);
    entry->flags = dexi_event_flag_alloc();
    entry->next = registry->records;
    registry->records = entry;
    return entry;
}

void check_arguments(const char* name) {
    dexi_check(registry != nullptr);
    dexi_check(name != nullptr);
}

}  // namespace

void dexi_record_init(void) {
    registry = static_cast<DexiRecord*>(malloc(sizeof(DexiRecord)));
    registry->mutex = dexi_mutex_alloc(DexiMutexTypeNormal);
    registry->records = nullptr;
}

void dexi_record_create(const char* name, void* data) {
    check_arguments(name);
    RegistryLock lock;
    DexiRecordData* entry = find_or_insert(name);
    // An entry left by a waiting opener still has null data and passes; one that already carries a
    // pointer fails the check.
    dexi_check(entry->data == nullptr);
    // The pointer must be stored before the bit is set, since a woken opener reads it without the
    // lock.
    entry->data = data;
    dexi_event_flag_set(entry->flags, kRecordCreatedBit);
}

void* dexi_record_open(const char* name) {
    check_arguments(name);
    DexiRecordData* entry;
    {
        RegistryLock lock;
        entry = find_or_insert(name);
        // Counted before the wait, so destroy returns false and the entry stays allocated while
        // this thread sleeps outside the lock.
        entry->holders_count++;
    }
    // The bit is left set, so later openers pass straight through and dexi_record_exists can still
    // see it.
    const uint32_t flags =
        dexi_event_flag_wait(entry->flags, kRecordCreatedBit, DexiFlagWaitAny | DexiFlagNoClear, DexiWaitForever);
    dexi_check(flags == kRecordCreatedBit);
    return entry->data;
}

void dexi_record_close(const char* name) {
    check_arguments(name);
    RegistryLock lock;
    DexiRecordData* entry = find(name);
    dexi_check(entry != nullptr);
    // Reaching 0 frees nothing; the entry stays open to new callers until it is destroyed.
    entry->holders_count--;
}

bool dexi_record_destroy(const char* name) {
    check_arguments(name);
    RegistryLock lock;
    DexiRecordData** link = &registry->records;
    while (*link != nullptr && std::strcmp((*link)->name, name) != 0) link = &(*link)->next;
    DexiRecordData* entry = *link;
    dexi_check(entry != nullptr);
    // With one holder left the record stays untouched, and the caller may try again after the last
    // close.
    if (entry->holders_count != 0) return false;
    *link = entry->next;
    dexi_event_flag_free(entry->flags);
    free(entry->name);
    free(entry);
    return true;
}

bool dexi_record_exists(const char* name) {
    check_arguments(name);
    RegistryLock lock;
    const DexiRecordData* entry = find(name);
    // Finding the entry is not enough, because an early opener inserts one before any data exists.
    return entry != nullptr && (dexi_event_flag_get(entry->flags) & kRecordCreatedBit) != 0;
}
