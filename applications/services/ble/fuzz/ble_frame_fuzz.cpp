// Channel 5's frames as the co-processor may send them: the frame check, then the values pack of
// a Service frame against its service's table. A frame that passes names a known source, type,
// command and service and holds exactly its data; a pack that passes holds only the service's
// characteristics, each once, within their sizes and within the frame's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ble/ble_frame.h"

namespace {

void check(bool condition) {
    if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BleFrameView view{};
    if (ble_frame_read(data, size, &view) != BleFrameProblem::None) return 0;
    check(size >= kBleFrameHeaderSize && size < kBleFrameReceivedMax);
    check(view.header.data_size == size - kBleFrameHeaderSize && view.data == data + kBleFrameHeaderSize);
    // What passes is written back the same way.
    uint8_t header[kBleFrameHeaderSize];
    ble_frame_header_write(view.header, header);
    for (size_t i : {0, 1, 2, 4, 5, 8, 9, 10, 11}) check(header[i] == data[i]);
    if (view.header.source != BleIntercomFrameSourceService) {
        check(view.header.command > BleCommandUnknown && view.header.command < BleCommandCount);
        return 0;
    }
    check(view.header.service_index < BleServiceIndexCount);
    const BleServiceDescriptor& service = kBleServices[view.header.service_index];
    uint8_t max_sizes[kBleCharacteristicsMax] = {};
    for (uint8_t i = 0; i < service.char_count; i++) {
        max_sizes[i] = service.chars[i].initial_size != 0 ? service.chars[i].initial_size : 255;
    }
    BleCharacteristicValue values[kBleCharacteristicsMax];
    size_t count = 0;
    const char* problem = nullptr;
    if (!ble_values_pack_read(view.data, view.header.data_size, service, max_sizes, values, &count, &problem)) {
        check(problem != nullptr);
        return 0;
    }
    check(count == view.data[0] && count <= service.char_count);
    bool seen[kBleCharacteristicsMax] = {};
    for (size_t i = 0; i < count; i++) {
        check(values[i].index < service.char_count && !seen[values[i].index]);
        seen[values[i].index] = true;
        check(values[i].size <= max_sizes[values[i].index]);
        check(values[i].data >= view.data && values[i].data + values[i].size <= view.data + view.header.data_size);
    }
    // The pack rebuilt from its entries is the same bytes.
    uint8_t rebuilt[kBleFrameDataMax];
    size_t length = 0;
    for (size_t i = 0; i < count; i++) {
        check(ble_values_pack_add(rebuilt, sizeof rebuilt, &length, values[i].index, values[i].data, values[i].size));
    }
    if (count > 0) check(length == view.header.data_size && std::memcmp(rebuilt, view.data, length) == 0);
    return 0;
}
