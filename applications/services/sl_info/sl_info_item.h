// One item of the co-processor information store as the co-processor sends it on its channel:
// exactly 259 bytes, a key and a value text field of 129 bytes each (ended by a zero, or by the
// field's end) and an is-last byte.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kSlInfoTextSize = 129;
constexpr size_t kSlInfoItemSize = 2 * kSlInfoTextSize + 1;

// An item as received: both texts ended by a zero.
struct SlInfoReceivedItem {
    char key[kSlInfoTextSize + 1];
    char value[kSlInfoTextSize + 1];
    bool is_last;
};

// False for a message that is not one item (any other size).
bool sl_info_item_read(const uint8_t* data, size_t size, SlInfoReceivedItem* item);
