// Channel 5's wire format. Everything the peer sends is checked here before the service uses it:
// a frame or a values pack that breaks the format is refused with a reason, never trusted.
#include "ble/ble_frame.h"

#include <cstring>

namespace {

// A characteristic that carries commands or HTTP needs an encrypted, bonded link. The
// co-processor's GATT database enforces it; the descriptors say which ones.
constexpr uint8_t kOpen = 0;
constexpr uint8_t kBonded = 1;

constexpr BleCharacteristicDescriptor kDeviceInfoChars[] = {
    {0, 0, kOpen, "Serial Number"},
    {1, 0, kOpen, "Hardware Revision"},
    {2, 0, kOpen, "Software Revision"},
};
constexpr BleCharacteristicDescriptor kBatteryChars[] = {
    {0, 1, kOpen, "Battery Level"},
    {1, 3, kOpen, "Battery Status"},
};
constexpr BleCharacteristicDescriptor kNordicUartChars[] = {
    {0, 237, kBonded, "Uart Rx"},
    {1, 237, kBonded, "Uart Tx"},
    {2, 4, kBonded, "Uart Cnt"},
};
constexpr BleCharacteristicDescriptor kHm10UartChars[] = {
    {0, 100, kBonded, "HM10 Rx"},
    {1, 100, kBonded, "HM10 Tx"},
};
constexpr BleCharacteristicDescriptor kDeviceEventsChars[] = {
    {0, 4, kBonded, "Event Flags"},
};

uint16_t read_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t read_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

const BleServiceDescriptor kBleServices[BleServiceIndexCount] = {
    {BleServiceIndexDeviceInfo, 3, kDeviceInfoChars, "Device Information"},
    {BleServiceIndexBattery, 2, kBatteryChars, "Battery Service"},
    {BleServiceIndexNordicUart, 3, kNordicUartChars, "Nordic UART"},
    {BleServiceIndexHm10Uart, 2, kHm10UartChars, "HM10 UART"},
    {BleServiceIndexDeviceEvents, 1, kDeviceEventsChars, "Device Events"},
};

void ble_frame_header_write(const BleIntercomFrameHeader& header, uint8_t out[kBleFrameHeaderSize]) {
    out[0] = header.source;
    out[1] = header.frame_type;
    out[2] = header.command;
    out[3] = 0;
    out[4] = static_cast<uint8_t>(header.service_index);
    out[5] = static_cast<uint8_t>(header.service_index >> 8);
    out[6] = header.result ? 1 : 0;
    out[7] = 0;
    for (int i = 0; i < 4; i++) out[8 + i] = static_cast<uint8_t>(header.data_size >> (8 * i));
}

const char* ble_frame_problem_text(BleFrameProblem problem) {
    switch (problem) {
    case BleFrameProblem::None: return "none";
    case BleFrameProblem::TooShort: return "shorter than a header";
    case BleFrameProblem::TooLong: return "500 bytes or more";
    case BleFrameProblem::SizeMismatch: return "data size does not match";
    case BleFrameProblem::BadSource: return "unknown source";
    case BleFrameProblem::BadType: return "unknown frame type";
    case BleFrameProblem::BadCommand: return "unknown command";
    case BleFrameProblem::BadServiceIndex: return "unknown service index";
    }
    return "?";
}

BleFrameProblem ble_frame_read(const uint8_t* data, size_t size, BleFrameView* view) {
    if (size < kBleFrameHeaderSize) return BleFrameProblem::TooShort;
    if (size >= kBleFrameReceivedMax) return BleFrameProblem::TooLong;
    BleIntercomFrameHeader header{};
    header.source = data[0];
    header.frame_type = data[1];
    header.command = data[2];
    header.service_index = read_u16(data + 4);
    header.result = data[6] != 0;
    header.data_size = read_u32(data + 8);
    if (header.data_size != size - kBleFrameHeaderSize) return BleFrameProblem::SizeMismatch;
    if (header.source != BleIntercomFrameSourceSystem && header.source != BleIntercomFrameSourceService) {
        return BleFrameProblem::BadSource;
    }
    if (header.frame_type != BleIntercomFrameTypeRequest && header.frame_type != BleIntercomFrameTypeResponse) {
        return BleFrameProblem::BadType;
    }
    if (header.source == BleIntercomFrameSourceSystem) {
        if (header.command == BleCommandUnknown || header.command >= BleCommandCount) return BleFrameProblem::BadCommand;
    } else {
        if (header.command != BleServiceCommandInit && header.command != BleServiceCommandUpdate) {
            return BleFrameProblem::BadCommand;
        }
        if (header.service_index >= BleServiceIndexCount) return BleFrameProblem::BadServiceIndex;
    }
    view->header = header;
    view->data = data + kBleFrameHeaderSize;
    return BleFrameProblem::None;
}

bool ble_values_pack_read(const uint8_t* data, size_t size, const BleServiceDescriptor& service,
                          const uint8_t* max_sizes, BleCharacteristicValue* values, size_t* count,
                          const char** problem) {
    *count = 0;
    if (size == 0) {
        *problem = "empty pack";
        return false;
    }
    const size_t entries = data[0];
    size_t offset = 1;
    bool seen[kBleCharacteristicsMax] = {};
    for (size_t i = 0; i < entries; i++) {
        if (size - offset < 2) {
            *problem = "entry runs past the pack";
            return false;
        }
        const uint8_t index = data[offset];
        const uint8_t value_size = data[offset + 1];
        offset += 2;
        if (index >= service.char_count) {
            *problem = "characteristic index outside the service";
            return false;
        }
        if (seen[index]) {
            *problem = "characteristic given twice";
            return false;
        }
        seen[index] = true;
        if (value_size > max_sizes[index]) {
            *problem = "value larger than its characteristic";
            return false;
        }
        if (size - offset < value_size) {
            *problem = "value runs past the pack";
            return false;
        }
        values[(*count)++] = {index, value_size, data + offset};
        offset += value_size;
    }
    if (offset != size) {
        *problem = "bytes after the last entry";
        return false;
    }
    return true;
}

bool ble_values_pack_add(uint8_t* out, size_t capacity, size_t* length, uint8_t index, const uint8_t* data,
                         uint8_t size) {
    if (*length == 0) {
        if (capacity == 0) return false;
        out[0] = 0;
        *length = 1;
    }
    if (capacity - *length < 2u + size) return false;
    out[*length] = index;
    out[*length + 1] = size;
    if (size > 0) std::memcpy(out + *length + 2, data, size);
    *length += 2u + size;
    out[0]++;
    return true;
}
