// Drives the USB stack as a computer on the cable would: set-up packets of any content (standard,
// class and vendor requests), the completions of the transfers the stack armed, NCM blocks on the
// bulk endpoint, bus resets, suspends and resumes, and frames sent the other way. The controller
// here is a stand-in that checks what the stack asks of it:
// - every transfer's buffer holds its length (the stand-in reads IN data and writes OUT data in
//   full, so the address sanitizer sees any overrun);
// - the data stage of a control read never sends more than the set-up packet's length allows;
// - an address is at most 127;
// - every frame handed on lies inside the block that was received.
//
// Input: a run of records, each a one-byte operation and its bytes (see the switch below).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/mutex.h"
#include "dexi_hal/usb_device.h"
#include "usb_network/usb_descriptors.h"
#include "usb_network/usb_stack.h"

// ---- The pieces of the core the stack uses --------------------------------------------------------

struct DexiMessageQueue {
    std::deque<DexiHalUsbEvent> events;
    uint32_t capacity;
};

struct DexiMutex {};

DexiMessageQueue* dexi_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    if (msg_size != sizeof(DexiHalUsbEvent)) abort();
    return new DexiMessageQueue{{}, msg_count};
}

DexiStatus dexi_message_queue_put(DexiMessageQueue* queue, const void* msg, uint32_t) {
    if (queue->events.size() >= queue->capacity) return DexiStatusErrorResource;
    queue->events.push_back(*static_cast<const DexiHalUsbEvent*>(msg));
    return DexiStatusOk;
}

DexiStatus dexi_message_queue_get(DexiMessageQueue* queue, void* msg, uint32_t) {
    if (queue->events.empty()) return DexiStatusErrorTimeout;
    *static_cast<DexiHalUsbEvent*>(msg) = queue->events.front();
    queue->events.pop_front();
    return DexiStatusOk;
}

DexiMutex* dexi_mutex_alloc(DexiMutexType) { return new DexiMutex; }
DexiMutexLock::DexiMutexLock(DexiMutex* mutex) : mutex_(mutex) {}
DexiMutexLock::~DexiMutexLock() { mutex_ = nullptr; }  // one task: nothing to release

void dexi_log_print_format(DexiLogLevel, const char*, const char*, ...) {}
extern "C" [[noreturn]] void __dexi_crash_implementation(const char*) { abort(); }

// ---- The controller ------------------------------------------------------------------------------------

namespace {

struct Armed {
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    bool armed = false;
};

struct Controller {
    DexiHalUsbEventCallback callback = nullptr;
    void* context = nullptr;
    Armed endpoints[2][16];  // [IN][number]
    uint16_t setup_length = 0;
    bool data_stage_in = false;  // the last set-up packet asks for data from the device
    uint8_t scratch[65536];
};

Controller controller;

Armed& armed(uint8_t endpoint) { return controller.endpoints[(endpoint & 0x80) ? 1 : 0][endpoint & 0x0F]; }

void deliver(const DexiHalUsbEvent& event) {
    controller.callback(&event, controller.context);
    while (usb_stack_serve_event(0)) {
    }
}

void complete(uint8_t endpoint, uint32_t length) {
    armed(endpoint).armed = false;
    DexiHalUsbEvent event{};
    event.type = DexiHalUsbEventTypeTransferComplete;
    event.endpoint = endpoint;
    event.length = length;
    deliver(event);
}

// The bulk block being received, for the frame check.
const uint8_t* block_start = nullptr;
size_t block_size = 0;

void on_frame(const uint8_t* frame, size_t size, void*) {
    if (size == 0 || frame < block_start || frame + size > block_start + block_size) abort();
}

}  // namespace

void dexi_hal_usb_device_init(DexiHalUsbEventCallback callback, void* context) {
    controller.callback = callback;
    controller.context = context;
}

void dexi_hal_usb_device_connect(bool) {}

void dexi_hal_usb_device_set_address(uint8_t address) {
    if (address > 127) abort();
}

bool dexi_hal_usb_device_is_high_speed(void) { return true; }

void dexi_hal_usb_device_transfer(uint8_t endpoint, void* buffer, uint32_t length) {
    if (buffer == nullptr && length > 0) abort();
    if (length > sizeof controller.scratch) abort();
    auto* bytes = static_cast<uint8_t*>(buffer);
    if (endpoint & 0x80) {
        if (length > 0) std::memcpy(controller.scratch, bytes, length);  // IN data is taken at once
        if ((endpoint & 0x0F) == 0 && length > 0 && (!controller.data_stage_in || length > controller.setup_length)) {
            abort();
        }
    } else if (length > 0) {
        std::memset(bytes, 0xA5, length);  // the whole OUT buffer may be written
    }
    armed(endpoint) = Armed{bytes, length, true};
}

void dexi_hal_usb_device_stall(uint8_t endpoint) { armed(endpoint).armed = false; }

void dexi_hal_usb_device_close_endpoints(void) {
    for (auto& direction : controller.endpoints) {
        for (size_t number = 1; number < 16; ++number) direction[number] = Armed{};
    }
}

// ---- The computer ---------------------------------------------------------------------------------------

namespace {

const UsbStackIdentity kIdentity = {"0123456789AB", "020000000001", "orvex-1234"};

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool take(size_t count, const uint8_t** out) {
        if (size - at < count) return false;
        *out = data + at;
        at += count;
        return true;
    }
    uint8_t byte() { return at < size ? data[at++] : 0; }
};

// The host fills an OUT transfer it was given with up to `wanted` bytes of the input.
uint32_t fill_out(uint8_t endpoint, Input& input, size_t wanted) {
    Armed& transfer = armed(endpoint);
    const size_t count = std::min<size_t>({wanted, transfer.length, input.size - input.at});
    if (count > 0) std::memcpy(transfer.buffer, input.data + input.at, count);
    input.at += count;
    return static_cast<uint32_t>(count);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    usb_stack_init(&kIdentity, on_frame, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input{data, size};
    deliver(DexiHalUsbEvent{DexiHalUsbEventTypeReset, {}, 0, 0});
    while (input.at < input.size) {
        const uint8_t operation = input.byte() % 6;
        const uint8_t* bytes = nullptr;
        switch (operation) {
        case 0: {  // a set-up packet
            if (!input.take(8, &bytes)) return 0;
            controller.setup_length = static_cast<uint16_t>(bytes[6] | bytes[7] << 8);
            controller.data_stage_in = (bytes[0] & 0x80) != 0;
            DexiHalUsbEvent event{DexiHalUsbEventTypeSetup, {}, 0, 0};
            std::memcpy(event.setup, bytes, 8);
            deliver(event);
            break;
        }
        case 1:  // the armed control IN transfer completes
            if (armed(0x80).armed) complete(0x80, armed(0x80).length);
            break;
        case 2: {  // the armed control OUT transfer completes with up to the next byte's count of data
            if (!armed(0x00).armed) break;
            const uint32_t length = fill_out(0x00, input, input.byte());
            complete(0x00, length);
            break;
        }
        case 3: {  // an NCM block on the bulk endpoint, its length in the next two bytes
            if (!armed(kUsbEndpointDataOut).armed) break;
            const size_t wanted = input.byte() | input.byte() << 8;
            block_start = armed(kUsbEndpointDataOut).buffer;
            block_size = fill_out(kUsbEndpointDataOut, input, wanted);
            complete(kUsbEndpointDataOut, static_cast<uint32_t>(block_size));
            break;
        }
        case 4: {  // a frame to the computer (its length in the next byte), or the IN endpoints done
            const size_t length = std::min<size_t>(input.byte() * 8u, input.size - input.at);
            if (length > 0) usb_stack_transmit(input.data + input.at, length);
            input.at += length;
            for (uint8_t endpoint : {kUsbEndpointDataIn, kUsbEndpointNotification}) {
                if (armed(endpoint).armed) complete(endpoint, armed(endpoint).length);
            }
            break;
        }
        case 5: {  // the bus: reset, suspend or resume
            static constexpr DexiHalUsbEventType kBus[] = {DexiHalUsbEventTypeReset, DexiHalUsbEventTypeSuspend,
                                                          DexiHalUsbEventTypeResume};
            deliver(DexiHalUsbEvent{kBus[input.byte() % 3], {}, 0, 0});
            break;
        }
        }
    }
    return 0;
}
