// Channel 5's wire format: the 12-byte frame header, the system commands, the service commands,
// the characteristic values pack, and the table of the GATT services this side declares. Pure
// code (no kernel), so the fuzz target runs it alone.
#pragma once

#include <cstddef>
#include <cstdint>

enum BleIntercomFrameSource : uint8_t {
    BleIntercomFrameSourceUnknown = 0,
    BleIntercomFrameSourceSystem = 1,
    BleIntercomFrameSourceService = 2,
};

enum BleIntercomFrameType : uint8_t {
    BleIntercomFrameTypeUnknown = 0,
    BleIntercomFrameTypeRequest = 1,
    BleIntercomFrameTypeResponse = 2,
};

enum BleSystemCommand : uint8_t {
    BleCommandUnknown = 0,
    BleCommandInit = 1,
    BleCommandEnable = 2,
    BleCommandDisable = 3,
    BleCommandGetStatus = 4,
    BleCommandSetStatus = 5,
    BleCommandForgetPairing = 6,
    BleCommandSetDeviceName = 7,
    BleCommandCount = 8,
};

enum BleServiceCommandEnum : uint8_t {
    BleServiceCommandUnknown = 0,
    BleServiceCommandInit = 1,
    BleServiceCommandRun = 2,  // local only, never sent
    BleServiceCommandUpdate = 3,
    BleServiceCommandCount = 4,
};

enum BleServiceIndex : uint16_t {
    BleServiceIndexDeviceInfo = 0,
    BleServiceIndexBattery = 1,
    BleServiceIndexNordicUart = 2,
    BleServiceIndexHm10Uart = 3,
    BleServiceIndexDeviceEvents = 4,
    BleServiceIndexCount = 5,
};

constexpr size_t kBleFrameHeaderSize = 12;
constexpr size_t kBleFrameDataMax = 500;
// A received frame is shorter than this.
constexpr size_t kBleFrameReceivedMax = 500;
constexpr size_t kBleCharacteristicsMax = 3;

// The header as values (the wire layout is written and read byte by byte).
struct BleIntercomFrameHeader {
    uint8_t source;
    uint8_t frame_type;
    uint8_t command;
    uint16_t service_index;
    bool result;
    uint32_t data_size;
};

void ble_frame_header_write(const BleIntercomFrameHeader& header, uint8_t out[kBleFrameHeaderSize]);

// A frame as the peer sent it; `data` points into the received bytes.
struct BleFrameView {
    BleIntercomFrameHeader header;
    const uint8_t* data;
};

enum class BleFrameProblem : uint8_t {
    None,
    TooShort,        // less than a header
    TooLong,         // 500 bytes or more
    SizeMismatch,    // data_size is not what follows the header
    BadSource,       // unknown (0) or beyond Service
    BadType,         // unknown (0) or beyond Response
    BadCommand,      // beyond the source's command table
    BadServiceIndex, // a Service frame for a service beyond the table
};
const char* ble_frame_problem_text(BleFrameProblem problem);

// Checks what the peer sent; fills `view` when the problem is None.
BleFrameProblem ble_frame_read(const uint8_t* data, size_t size, BleFrameView* view);

// The GATT services this side declares.
struct BleCharacteristicDescriptor {
    uint8_t index;
    uint8_t initial_size;  // 0: set at initialisation
    uint8_t security_permissions;
    const char* name;
};

struct BleServiceDescriptor {
    BleServiceIndex index;
    uint8_t char_count;
    const BleCharacteristicDescriptor* chars;
    const char* name;
};

extern const BleServiceDescriptor kBleServices[BleServiceIndexCount];

// One entry of a values pack.
struct BleCharacteristicValue {
    uint8_t index;
    uint8_t size;
    const uint8_t* data;
};

// Reads a values pack for `service` (char_count, then index, size and bytes per entry) into
// `values` (room for kBleCharacteristicsMax). False (with the reason) when the pack runs past its
// bytes, has bytes left over, names a characteristic the service does not have, holds one more
// than once, or a value larger than the characteristic's buffer (`max_sizes`).
bool ble_values_pack_read(const uint8_t* data, size_t size, const BleServiceDescriptor& service,
                          const uint8_t* max_sizes, BleCharacteristicValue* values, size_t* count,
                          const char** problem);
// Appends one entry to a pack being built in `out` (of `capacity` bytes; the count byte is
// out[0]); false when it does not fit.
bool ble_values_pack_add(uint8_t* out, size_t capacity, size_t* length, uint8_t index, const uint8_t* data,
                         uint8_t size);
