// The device's USB descriptors: a network adapter (NCM) with WebUSB and Microsoft OS 2.0 support.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t kUsbVendorId = 0x1209;
constexpr uint16_t kUsbProductId = 0x0001;
constexpr uint8_t kUsbVendorCodeWebUsb = 1;
constexpr uint8_t kUsbVendorCodeMsOs20 = 2;
constexpr size_t kUsbConfigurationSize = 94;
constexpr size_t kUsbMsOs20SetSize = 178;

constexpr uint8_t kUsbEndpointNotification = 0x81;
constexpr uint8_t kUsbEndpointDataIn = 0x82;
constexpr uint8_t kUsbEndpointDataOut = 0x02;
constexpr uint8_t kUsbInterfaceControl = 0;
constexpr uint8_t kUsbInterfaceData = 1;

const uint8_t* usb_descriptor_device(size_t* size);
const uint8_t* usb_descriptor_qualifier(size_t* size);
// The configuration at high or full speed; `other_speed` gives it with descriptor type 7.
const uint8_t* usb_descriptor_configuration(bool high_speed, bool other_speed, size_t* size);
const uint8_t* usb_descriptor_bos(size_t* size);
const uint8_t* usb_descriptor_ms_os_20_set(size_t* size);

// String descriptor `index` into `out` (UTF-16LE, cut to 32 characters); 0 when there is none.
// `serial` and `mac` are the texts of strings 3 and 5.
size_t usb_descriptor_string(uint8_t index, const char* serial, const char* mac, uint8_t* out, size_t out_size);
// The WebUSB URL descriptor for "http://<host>.local".
size_t usb_descriptor_webusb_url(const char* hostname, uint8_t* out, size_t out_size);
