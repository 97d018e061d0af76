// Bit layouts of the Power Delivery header, supply objects and Request objects.
#include "power/power_usb_pd_message.h"

namespace {

// Turns raw cable bytes into a decoded header, single data objects and a capability list, and
// packs headers and Request objects the other way. The parser reads the header first, then takes
// one 32-bit object at a time through a length-checked reader, so a short message ends the walk.
// Nothing is kept between calls. Multi-byte values are little-endian.
constexpr uint32_t kSupplyTypeFixed = 0;
constexpr uint32_t kSupplyTypeAugmented = 3;
constexpr uint32_t kAugmentedProgrammable = 0;
constexpr uint32_t kFixedCurrentUnitsMax = 300;  // 3 A in 10 mA units
constexpr uint32_t kProgrammableCurrentUnitsMax = 60;  // 3 A in 50 mA units
constexpr uint32_t kCurrentCapMa = 3000;
constexpr uint32_t kUsbCommunicationsCapable = 1u << 25;
constexpr uint32_t kNoUsbSuspend = 1u << 24;

}  // namespace

PdHeader pd_header_decode(uint16_t raw) {
    // For example, 0x31a1 gives type 1, DFP, revision 2, source, message id 0 and three objects.
    return PdHeader{
        static_cast<uint8_t>(raw & 0x1f),
        static_cast<bool>(raw & (1u << 5)),
        static_cast<uint8_t>((raw >> 6) & 3),
        static_cast<bool>(raw & (1u << 8)),
        static_cast<uint8_t>((raw >> 9) & 7),
        static_cast<uint8_t>((raw >> 12) & 7),
        static_cast<bool>(raw & (1u << 15)),
    };
}

uint16_t pd_header_encode_sink(uint8_t type, uint8_t revision, uint8_t message_id, uint8_t object_count) {
    // Bits 5, 8 and 15 stay clear: UFP, sink, not extended.
    return static_cast<uint16_t>((type & 0x1f) | (revision & 3u) << 6 | (message_id & 7u) << 9 | (object_count & 7u) << 12);
}

bool pd_message_header(const uint8_t* data, size_t size, PdHeader* header) {
    if (size < 2) return false;
    *header = pd_header_decode(static_cast<uint16_t>(data[0] | data[1] << 8));
    return true;
}

bool pd_message_object(const uint8_t* data, size_t size, size_t index, uint32_t* object) {
    const size_t at = 2 + 4 * index;
    // In a 10-byte message index 1 ends exactly at byte 10 and passes; index 2 would end at 14 and
    // fails, leaving the output untouched.
    if (at + 4 > size) return false;
    *object = static_cast<uint32_t>(data[at] | data[at + 1] << 8 | data[at + 2] << 16) |
              static_cast<uint32_t>(data[at + 3]) << 24;
    return true;
}

bool pd_message_needs_good_crc(const PdHeader& header) {
    // Type 1 is GoodCRC itself, which must not be acknowledged in turn.
    if (header.object_count == 0) return header.type >= 2 && header.type <= 24;
    return (header.type >= 1 && header.type <= 12) || header.type == 15;
}

void pd_parse_source_capabilities(const uint8_t* data, size_t size, PowerUsbPdCapability* capability) {
    PdHeader header{};
    // Cleared before any check, so an unreadable header leaves an empty list, not the previous
    // source's.
    capability->cap_number = 0;
    if (!pd_message_header(data, size, &header)) return;
    for (uint8_t i = 0; i < header.object_count && i < kPdObjectsMax; i++) {
        uint32_t object = 0;
        if (!pd_message_object(data, size, i, &object)) break;
        PowerPdCapabilityEntry entry{};
        const uint32_t type = object >> 30;
        if (type == kSupplyTypeFixed) {
            const uint32_t units = object & 0x3ff;
            // 0x0002d0c8 holds 180 voltage units and 200 current units: 9000 mV, 2000 mA.
            entry.voltage_min = entry.voltage_max = ((object >> 10) & 0x3ff) * 50;
            entry.current_max = units > kFixedCurrentUnitsMax ? kCurrentCapMa : units * 10;
            entry.is_fixed = true;
        } else if (type == kSupplyTypeAugmented && ((object >> 28) & 3) == kAugmentedProgrammable) {
            const uint32_t units = object & 0x7f;
            entry.voltage_min = ((object >> 8) & 0xff) * 100;
            entry.voltage_max = ((object >> 17) & 0xff) * 100;
            entry.current_max = units > kProgrammableCurrentUnitsMax ? kCurrentCapMa : units * 50;
            entry.is_fixed = false;
        } else {
            continue;
        }
        // A Request names the position in the message, not the index in cap: if object 2 is
        // skipped, the entries carry 1 and 3.
        entry.pdo_id = static_cast<uint8_t>(i + 1);
        capability->cap[capability->cap_number++] = entry;
    }
}

uint32_t pd_request_object_fixed(uint8_t position, uint32_t current_ma) {
    // Division rounds down, so 2009 mA asks for 2000 mA; the same units fill the operating and
    // maximum current fields.
    const uint32_t units = (current_ma / 10) & 0x3ff;
    return static_cast<uint32_t>(position & 0xf) << 28 | kUsbCommunicationsCapable | kNoUsbSuspend | units << 10 | units;
}

uint32_t pd_request_object_programmable(uint8_t position, uint32_t voltage_mv, uint32_t current_ma) {
    // Steps are 20 mV and 50 mA, rounded down: 9000 mV and 3000 mA become 450 and 60.
    return static_cast<uint32_t>(position & 0xf) << 28 | kUsbCommunicationsCapable | kNoUsbSuspend |
           ((voltage_mv / 20) & 0xfff) << 9 | ((current_ma / 50) & 0x7f);
}
