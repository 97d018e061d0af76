// USB Power Delivery messages as the sink reads and writes them: the 16-bit header, data objects,
// and the source's capability list. Pure functions over bytes from the cable (untrusted).
#pragma once

#include <cstddef>
#include <cstdint>

#include "power/power_usb_pd.h"

constexpr size_t kPdMessageMax = 32;
constexpr size_t kPdObjectsMax = 7;

enum PdControlType : uint8_t {
    PdControlGoodCrc = 1,
    PdControlAccept = 3,
    PdControlReject = 4,
    PdControlPsRdy = 6,
    PdControlGetSinkCap = 8,
    PdControlWait = 12,
    PdControlSoftReset = 13,
    PdControlNotSupported = 16,
};

enum PdDataType : uint8_t {
    PdDataSourceCapabilities = 1,
    PdDataRequest = 2,
    PdDataSinkCapabilities = 4,
    PdDataVendorDefined = 15,
};

constexpr uint8_t kPdRevision30 = 2;

struct PdHeader {
    uint8_t type;
    bool data_role_dfp;
    uint8_t revision;
    bool power_role_source;
    uint8_t message_id;
    uint8_t object_count;
    bool extended;
};

PdHeader pd_header_decode(uint16_t raw);
// A header of this sink (power role sink, data role UFP).
uint16_t pd_header_encode_sink(uint8_t type, uint8_t revision, uint8_t message_id, uint8_t object_count);
// The header of a received message; false when fewer than two bytes arrived.
bool pd_message_header(const uint8_t* data, size_t size, PdHeader* header);
// Data object `index`; false when the message is too short to hold it.
bool pd_message_object(const uint8_t* data, size_t size, size_t index, uint32_t* object);
// Whether the protocol wants a GoodCRC for a received SOP message (control 2..24, data 1..12, 15).
bool pd_message_needs_good_crc(const PdHeader& header);

// Fills `capability`'s entries and `cap_number` from a Source_Capabilities message; objects that
// are neither fixed nor programmable supplies are skipped, keeping the positions of the others.
void pd_parse_source_capabilities(const uint8_t* data, size_t size, PowerUsbPdCapability* capability);

// The Request data object for an entry of the list.
uint32_t pd_request_object_fixed(uint8_t position, uint32_t current_ma);
uint32_t pd_request_object_programmable(uint8_t position, uint32_t voltage_mv, uint32_t current_ma);
