// What every information item read off the wire must be, for the fuzz targets that reach the
// information channel: only a message of exactly one item's size is one, and its texts are the
// fields' bytes up to their zero, never longer than a field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "sl_info/sl_info_item.h"

inline void check_sl_info_item(const uint8_t* data, size_t size) {
    SlInfoReceivedItem item;
    const bool read = sl_info_item_read(data, size, &item);
    if (read != (size == kSlInfoItemSize)) abort();
    if (!read) return;
    for (const auto& [text, field] : {std::pair{item.key, data}, std::pair{item.value, data + kSlInfoTextSize}}) {
        const size_t length = strnlen(text, kSlInfoTextSize + 1);
        if (length > kSlInfoTextSize || std::memcmp(text, field, length) != 0) abort();
        if (length < kSlInfoTextSize && field[length] != 0) abort();
    }
    if (item.is_last != (data[kSlInfoItemSize - 1] != 0)) abort();
}
