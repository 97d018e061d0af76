// The information store. Items are appended on the intercom receive thread until the last one
// arrives; `is_ready` then publishes them to readers on any thread. The list never changes again;
// a co-processor restarted under a running device (after a firmware upload) sends its items
// anew, and a new value of a known key replaces the old one (the old text stays valid, as
// readers may hold it for the life of the system).
#include "sl_info/sl_info.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "intercom/intercom.h"
#include "sl_info/sl_info_item.h"

namespace {

constexpr const char* kTag = "SlInfo";

struct SlInfoItem {
    char* key;
    char* value;
};

}  // namespace

struct SlInfo {
    SlInfoItem* items;
    size_t count;
    std::atomic<bool> is_ready;
};

namespace {

char* copy_text(const char* text) {
    const size_t size = strlen(text) + 1;
    auto* copy = static_cast<char*>(malloc(size));
    std::memcpy(copy, text, size);
    return copy;
}

// A known key after the last item (the co-processor restarted): its new value, if it changed.
// False when the key is not in the list (which readers use without a lock: it does not grow).
bool sl_info_refresh(SlInfo* sl_info, const SlInfoReceivedItem& item) {
    for (size_t i = 0; i < sl_info->count; ++i) {
        SlInfoItem& known = sl_info->items[i];
        if (std::strcmp(known.key, item.key) != 0) continue;
        if (std::strcmp(known.value, item.value) != 0) {
            known.value = copy_text(item.value);
            dexi_log_print_format(DexiLogLevelInfo, kTag, "%s is now %s", item.key, item.value);
        }
        return true;
    }
    return false;
}

// A message that is not an item, or a new key after the last item (readers use the items without
// a lock from then on), is dropped: what the co-processor sends never stops the device.
void sl_info_rx_callback(const uint8_t* data, size_t size, void* context) {
    auto* sl_info = static_cast<SlInfo*>(context);
    SlInfoReceivedItem item;
    if (!sl_info_item_read(data, size, &item)) {
        dexi_log_print_format(DexiLogLevelError, kTag, "Dropped a message of %u bytes", static_cast<unsigned>(size));
        return;
    }
    if (sl_info->is_ready.load()) {
        if (sl_info_refresh(sl_info, item)) return;
        dexi_log_print_format(DexiLogLevelError, kTag, "Dropped an item after the last one: %s", item.key);
        return;
    }

    sl_info->items = static_cast<SlInfoItem*>(realloc(sl_info->items, (sl_info->count + 1) * sizeof(SlInfoItem)));
    sl_info->items[sl_info->count] = SlInfoItem{copy_text(item.key), copy_text(item.value)};
    sl_info->count++;
    if (item.is_last) {
        dexi_log_print_format(DexiLogLevelInfo, kTag, "Data ready");
        sl_info->is_ready.store(true, std::memory_order_release);
    }
}

SlInfo* sl_info_alloc() {
    auto* sl_info = new (malloc(sizeof(SlInfo))) SlInfo{nullptr, 0, {false}};
    dexi_log_print_format(DexiLogLevelDebug, kTag, "Waiting for data...");
    return sl_info;
}

}  // namespace

void sl_info_on_system_start(void) {
    SlInfo* sl_info = sl_info_alloc();
    // Published before the link is up: readers get NotReady instead of waiting for the record.
    dexi_record_create(RECORD_SL_INFO, sl_info);
    auto* intercom = static_cast<Intercom*>(dexi_record_open(RECORD_INTERCOM));
    intercom_channel_open(intercom, IntercomChannelIdSlInfo, sl_info_rx_callback, sl_info);
}

SlInfoStatus sl_info_get_value(SlInfo* sl_info, const char* key, const char** value) {
    dexi_check(sl_info != nullptr);
    dexi_check(key != nullptr);
    dexi_check(value != nullptr);
    if (!sl_info->is_ready.load(std::memory_order_acquire)) return SlInfoStatusNotReady;
    for (size_t i = 0; i < sl_info->count; ++i) {
        if (std::strcmp(sl_info->items[i].key, key) == 0) {
            *value = sl_info->items[i].value;
            return SlInfoStatusOk;
        }
    }
    return SlInfoStatusNotFound;
}

SlInfoStatus sl_info_get_values(SlInfo* sl_info, SlInfoValuesCallback callback, void* context) {
    dexi_check(sl_info != nullptr);
    dexi_check(callback != nullptr);
    if (!sl_info->is_ready.load(std::memory_order_acquire)) return SlInfoStatusNotReady;
    for (size_t i = 0; i < sl_info->count; ++i) {
        callback(sl_info->items[i].key, sl_info->items[i].value, i + 1 == sl_info->count, context);
    }
    return SlInfoStatusOk;
}
