// QR codes through libqrcodegen: an object of a given size drawing the code's modules in dark and
// light colours, scaled by whole pixels and centred.
#pragma once

#include <cstddef>

#include "toolkit/object.h"

extern const TkClass tk_qrcode_class;

TkObject* tk_qrcode_create(TkObject* parent, TkCoord size, TkColor dark, TkColor light);
// Encodes the data (binary mode, lowest error correction that fits, boosted); false when too long.
bool tk_qrcode_update(TkObject* qrcode, const void* data, size_t length);
// Modules per side of the current code (0 without one).
int tk_qrcode_get_modules(const TkObject* qrcode);
