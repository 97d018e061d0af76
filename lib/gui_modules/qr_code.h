// The QR code card: a QR code on a white rounded card in the back display's look. No application
// creates one yet; the data and the code's size are set here. GUI lock held for every call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gui/widget.h"

struct QRCode;

extern const TkClass qr_code_card_lvgl_class;

#ifdef __cplusplus
extern "C" {
#endif

QRCode* qr_code_alloc(Widget* parent);
void qr_code_free(QRCode* qr_code);
Widget* qr_code_get_base(QRCode* qr_code);
// The side of the code in pixels (the card adds its padding).
void qr_code_set_size(QRCode* qr_code, int32_t size);
// False (the previous code stays) when the data does not fit in a QR code.
bool qr_code_set_data(QRCode* qr_code, const void* data, size_t length);

#ifdef __cplusplus
}
#endif
