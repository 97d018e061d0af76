// Reading an information item off the wire: the texts are cut at their field's end, and the
// is-last byte counts as set whatever non-zero value it holds.
#include "sl_info/sl_info_item.h"

#include <cstring>

namespace {

void read_text(const uint8_t* field, char* text) {
    const size_t length = strnlen(reinterpret_cast<const char*>(field), kSlInfoTextSize);
    std::memcpy(text, field, length);
    text[length] = '\0';
}

}  // namespace

bool sl_info_item_read(const uint8_t* data, size_t size, SlInfoReceivedItem* item) {
    if (size != kSlInfoItemSize) return false;
    read_text(data, item->key);
    read_text(data + kSlInfoTextSize, item->value);
    item->is_last = data[2 * kSlInfoTextSize] != 0;
    return true;
}
