// The information store. Items are appended on the intercom receive thread until the last one
// arrives; `is_ready` then publishes them to readers on any thread, and they never change again.
#include "sl_info/sl_info.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "intercom/intercom.h"

namespace {

constexpr const char* kTag = "SlInfo";
constexpr size_t kSlInfoTextSize = 129;

// The wire message of one item.
struct __attribute__((packed)) SlInfoIntercomFrame {
    char key[kSlInfoTextSize];
    char value[kSlInfoTextSize];
    bool is_last;
};
static_assert(sizeof(SlInfoIntercomFrame) == 259);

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

// A copy of a text field that ends at its zero or at the field's end, whichever comes first.
char* copy_field(const char* field) {
    const size_t length = strnlen(field, kSlInfoTextSize);
    auto* copy = static_cast<char*>(malloc(length + 1));
    std::memcpy(copy, field, length);
    copy[length] = '\0';
    return copy;
}

void sl_info_rx_callback(const uint8_t* data, size_t size, void* context) {
    auto* sl_info = static_cast<SlInfo*>(context);
    dexi_check(size == sizeof(SlInfoIntercomFrame));
    dexi_check(!sl_info->is_ready.load());
    SlInfoIntercomFrame frame;
    std::memcpy(&frame, data, sizeof frame);

    sl_info->items = static_cast<SlInfoItem*>(realloc(sl_info->items, (sl_info->count + 1) * sizeof(SlInfoItem)));
    sl_info->items[sl_info->count] = SlInfoItem{copy_field(frame.key), copy_field(frame.value)};
    sl_info->count++;
    if (frame.is_last) {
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
