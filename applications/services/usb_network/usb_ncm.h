// NCM with 16-bit transfer blocks: the class requests, the block format and the notifications.
#pragma once

#include <cstddef>
#include <cstdint>

// Largest transfer block either way.
constexpr size_t kUsbNcmBlockSize = 2048;

// The longest answer of a class request (the NTB parameters).
constexpr size_t kUsbNcmClassAnswerSize = 28;

// Serves class request `request`. OUT requests pass their data; IN requests write their answer
// into `answer` (kUsbNcmClassAnswerSize bytes) and its size. False for a request this function
// refuses.
bool usb_ncm_class_request(uint8_t request, const uint8_t* data, size_t size, uint8_t* answer, size_t* answer_size);

// Calls `frame` for every datagram of a received block; malformed blocks and datagrams that point
// outside the block are dropped whole.
void usb_ncm_parse_block(const uint8_t* block, size_t size,
                         void (*frame)(const uint8_t* data, size_t size, void* context), void* context);

// Writes a block holding one datagram; its size, or 0 when the frame does not fit.
size_t usb_ncm_build_block(uint8_t* block, size_t capacity, uint16_t sequence, const void* frame, size_t size);

// NETWORK_CONNECTION (8 bytes) and CONNECTION_SPEED_CHANGE (16 bytes) notifications.
void usb_ncm_notification_connection(uint8_t* out, uint8_t interface, bool connected);
void usb_ncm_notification_speed(uint8_t* out, uint8_t interface);
