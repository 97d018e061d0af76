// Feeds arbitrary received messages to the sink's header and capability parsers, as the port
// controller hands them over (at most 32 bytes), and builds a request from whatever was parsed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "power/power_usb_pd_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kPdMessageMax) size = kPdMessageMax;
    PdHeader header{};
    if (!pd_message_header(data, size, &header)) return 0;
    (void)pd_message_needs_good_crc(header);
    PowerUsbPdCapability caps{};
    pd_parse_source_capabilities(data, size, &caps);
    if (caps.cap_number > kPowerPdCapabilityMax) abort();
    uint8_t previous_position = 0;
    for (uint8_t i = 0; i < caps.cap_number; i++) {
        const PowerPdCapabilityEntry& cap = caps.cap[i];
        // Positions rise and stay within the message; currents are capped at 3 A.
        if (cap.pdo_id <= previous_position || cap.pdo_id > kPdObjectsMax || cap.current_max > 3000) abort();
        if (cap.is_fixed && cap.voltage_min != cap.voltage_max) abort();
        previous_position = cap.pdo_id;
        (void)(cap.is_fixed ? pd_request_object_fixed(cap.pdo_id, cap.current_max)
                            : pd_request_object_programmable(cap.pdo_id, cap.voltage_max, cap.current_max));
    }
    return 0;
}
