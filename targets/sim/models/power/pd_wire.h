// USB Power Delivery message layout as it crosses the cable: a little-endian 16-bit header and
// 32-bit data objects. The model's own copy: models never include firmware headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Packs the values of a PD message into header and object words and takes received bytes apart
// again, holding no state. A sender builds objects with the supply helpers, counts them in
// pd_header and serializes both with pd_encode, whose byte order is the one pd_read_header and
// pd_read_object undo.
constexpr uint8_t kPdControlGoodCrc = 1;
constexpr uint8_t kPdControlAccept = 3;
constexpr uint8_t kPdControlReject = 4;
constexpr uint8_t kPdControlPing = 5;
constexpr uint8_t kPdControlPsRdy = 6;
constexpr uint8_t kPdControlGetSinkCap = 8;
constexpr uint8_t kPdControlWait = 12;
constexpr uint8_t kPdControlSoftReset = 13;
constexpr uint8_t kPdControlNotSupported = 16;
constexpr uint8_t kPdDataSourceCapabilities = 1;
constexpr uint8_t kPdDataRequest = 2;
constexpr uint8_t kPdDataSinkCapabilities = 4;
constexpr uint8_t kPdDataVendorDefined = 15;

// Being source sets both role bits, 5 (data) and 8 (power). Type 1 with 2 objects, id 3, revision
// 2 from a source gives 0x27A1. Ids and counts are cut to three bits, so 8 objects would read as
// 0.
inline uint16_t pd_header(uint8_t type, size_t objects, uint8_t message_id, uint8_t revision, bool source,
                          bool extended) {
    return static_cast<uint16_t>((type & 0x1f) | (source ? 1u << 5 : 0) | (revision & 3u) << 6 |
                                 (source ? 1u << 8 : 0) | (message_id & 7u) << 9 | (objects & 7u) << 12 |
                                 (extended ? 1u << 15 : 0));
}
// The type is ambiguous alone: 1 is GoodCRC with no objects but Source Capabilities with some, so
// check pd_header_objects too.
inline uint8_t pd_header_type(uint16_t header) { return header & 0x1f; }
inline uint8_t pd_header_id(uint16_t header) { return (header >> 9) & 7; }
inline size_t pd_header_objects(uint16_t header) { return (header >> 12) & 7; }
inline bool pd_header_extended(uint16_t header) { return header & 0x8000; }

inline uint16_t pd_read_header(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }
// The buffer must hold 2 + 4 * (index + 1) bytes. The top byte is widened to unsigned before its
// shift, keeping it out of an int's sign bit.
inline uint32_t pd_read_object(const uint8_t* bytes, size_t index) {
    const uint8_t* at = bytes + 2 + 4 * index;
    return static_cast<uint32_t>(at[0] | at[1] << 8 | at[2] << 16) | static_cast<uint32_t>(at[3]) << 24;
}

inline std::vector<uint8_t> pd_encode(uint16_t header, const std::vector<uint32_t>& objects) {
    std::vector<uint8_t> bytes{static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8)};
    for (uint32_t object : objects) {
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(object >> shift));
    }
    return bytes;
}

// A fixed supply object; the first one carries the source's capability bits (USB communications).
inline uint32_t pd_fixed_object(uint32_t mv, uint32_t ma, bool first) {
    // Units are 50 mV and 10 mA, remainders dropped: 9000 mV at 3000 mA becomes 180 << 10 | 300,
    // or 0x2D12C.
    return (first ? 1u << 26 : 0) | (mv / 50 & 0x3ff) << 10 | (ma / 10 & 0x3ff);
}
// A programmable (PPS) augmented supply object.
inline uint32_t pd_pps_object(uint32_t min_mv, uint32_t max_mv, uint32_t ma) {
    // Units here are 100 mV and 50 mA: 3300 to 11000 mV at 3000 mA stores 33, 110 and 60.
    return 3u << 30 | (max_mv / 100 & 0xff) << 17 | (min_mv / 100 & 0xff) << 8 | (ma / 50 & 0x7f);
}
// A variable supply object.
inline uint32_t pd_variable_object(uint32_t min_mv, uint32_t max_mv, uint32_t ma) {
    return 2u << 30 | (max_mv / 50 & 0x3ff) << 20 | (min_mv / 50 & 0x3ff) << 10 | (ma / 10 & 0x3ff);
}
