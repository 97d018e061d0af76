// The stack's state lives in its task; the transmit queue is shared with the TCP/IP thread under a
// mutex. Each outgoing frame travels in a transfer block of its own.
#include "usb_network/usb_stack.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/mutex.h"
#include "dexi_hal/usb_device.h"
#include "usb_network/usb_descriptors.h"
#include "usb_network/usb_ncm.h"

namespace {

// Runs the device side of the USB link: control requests on endpoint 0 and the network function's
// three other endpoints. The interrupt only queues events; the stack's task takes them one at a
// time through serve(), which starts the next transfer or hands received frames to the callback.
// Senders on other threads fill a ring of transmit blocks under tx_lock, and completions on the
// task empty it. usb_stack_init must run before events are served, and frames flow only once the
// computer has selected alternate setting 1 of the data interface.
constexpr const char* kTag = "tUSB";
constexpr uint32_t kEventQueueSize = 64;
constexpr size_t kTransmitBlocks = 8;

// Names the transfer endpoint 0 is waiting for. Reads go DataIn, StatusOut, Idle; writes with data
// go DataOut, StatusIn, Idle; requests without data go straight to StatusIn.
enum class ControlStage : uint8_t { Idle, DataIn, DataOut, StatusIn, StatusOut };

struct Setup {
    uint8_t request_type;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
};

// The single instance behind all functions here. Its buffers are handed to the controller by
// pointer, so they must stay untouched until the matching transfer completes.
struct UsbStack {
    const UsbStackIdentity* identity;
    UsbStackReceiveCallback receive;
    void* receive_context;
    DexiMessageQueue* events;
    // Task state.
    ControlStage stage;
    Setup setup;
    // Zero means that no address change is waiting.
    uint8_t pending_address;
    uint8_t configuration;
    uint8_t data_alternate;
    // Serves both directions of endpoint 0: replies are copied in, and the data of class OUT
    // requests is received here.
    uint8_t ep0_buffer[256];
    uint8_t out_block[kUsbNcmBlockSize];
    uint8_t notification[16];
    bool speed_notification_due;
    // Both flags are atomic because senders read them from other threads without holding the lock.
    std::atomic<bool> suspended;
    std::atomic<bool> network_up;
    // Transmit queue, shared with senders.
    DexiMutex* tx_lock;
    uint8_t tx_blocks[kTransmitBlocks][kUsbNcmBlockSize];
    size_t tx_sizes[kTransmitBlocks];
    // tx_head is the oldest block, and tx_count includes the one being sent. With head 6 and count
    // 3, slots 6, 7 and 0 are in use and the next frame goes to (6 + 3) % 8 = 1.
    size_t tx_head;
    size_t tx_count;
    bool tx_busy;
    uint16_t tx_sequence;
};

UsbStack* stack;

// Puts with a zero timeout, since an interrupt must not wait; the work itself is done on the task.
void on_interrupt(const DexiHalUsbEvent* event, void*) {
    // A full queue drops the event: the host repeats what it does not see answered.
    dexi_message_queue_put(stack->events, event, 0);
}

// ---- Transmit queue ---------------------------------------------------------------------------------

// With tx_lock held.
void tx_kick() {
    // One block is in flight at a time. Whatever is held back here is started by a later call from
    // tx_done, from Resume or from the next transmit.
    if (stack->tx_busy || stack->tx_count == 0 || !stack->network_up.load() || stack->suspended.load()) return;
    stack->tx_busy = true;
    dexi_hal_usb_device_transfer(kUsbEndpointDataIn, stack->tx_blocks[stack->tx_head],
                                 static_cast<uint32_t>(stack->tx_sizes[stack->tx_head]));
}

void tx_done() {
    DexiMutexLock guard(stack->tx_lock);
    // A block leaves the ring only when its transfer is over, so its slot cannot be refilled while
    // being sent. After tx_flush the busy flag is clear, and a late completion then removes
    // nothing.
    if (stack->tx_busy && stack->tx_count > 0) {
        stack->tx_head = (stack->tx_head + 1) % kTransmitBlocks;
        stack->tx_count--;
    }
    stack->tx_busy = false;
    tx_kick();
}

void tx_flush() {
    DexiMutexLock guard(stack->tx_lock);
    stack->tx_head = 0;
    stack->tx_count = 0;
    stack->tx_busy = false;
}

// ---- Network function -------------------------------------------------------------------------------

void arm_receive() { dexi_hal_usb_device_transfer(kUsbEndpointDataOut, stack->out_block, sizeof stack->out_block); }

void network_start() {
    stack->network_up = true;
    arm_receive();
    // The computer learns that the cable is "plugged", then the link's speed.
    usb_ncm_notification_connection(stack->notification, kUsbInterfaceControl, true);
    // Both notifications use the same buffer and endpoint, so the speed one waits for the first to
    // complete; serve() sends it then.
    stack->speed_notification_due = true;
    dexi_hal_usb_device_transfer(kUsbEndpointNotification, stack->notification, 8);
}

void network_stop() {
    // Cleared first, so that tx_kick starts nothing more while the endpoints are closed and the
    // queue is emptied.
    stack->network_up = false;
    dexi_hal_usb_device_close_endpoints();
    tx_flush();
}

void on_block_received(uint32_t length) {
    // The frames handed out lie in out_block, so the callback must finish before the endpoint is
    // armed to overwrite it.
    usb_ncm_parse_block(stack->out_block, length, stack->receive, stack->receive_context);
    // The completion may have been queued before the network was stopped; arming then would use a
    // closed endpoint.
    if (stack->network_up.load()) arm_receive();
}

// ---- Control requests -------------------------------------------------------------------------------

void stall() {
    dexi_hal_usb_device_stall(0x80);
    stack->stage = ControlStage::Idle;
}

// Answers in the data stage. A request that answers with data but names the other direction has
// no such stage: it is refused, as the data would go where the computer expects none.
void reply(const void* data, size_t size) {
    if ((stack->setup.request_type & 0x80) == 0) {
        stall();
        return;
    }
    // The computer gets no more than it asked for: a request for 9 bytes of the 94-byte
    // configuration is answered with just those 9.
    if (size > stack->setup.length) size = stack->setup.length;
    if (size > sizeof stack->ep0_buffer) size = sizeof stack->ep0_buffer;
    // Copying lets callers pass local arrays, which are gone before the transfer ends.
    std::memcpy(stack->ep0_buffer, data, size);
    stack->stage = ControlStage::DataIn;
    dexi_hal_usb_device_transfer(0x80, stack->ep0_buffer, static_cast<uint32_t>(size));
}

// An empty IN transfer is the status stage of a request that carries no answer; on_ep0_complete
// finishes it.
void acknowledge() {
    stack->stage = ControlStage::StatusIn;
    dexi_hal_usb_device_transfer(0x80, nullptr, 0);
}

bool get_descriptor(const Setup& setup) {
    // The high byte selects the type and the low byte the index: 0x0303 asks for string 3, the
    // serial.
    const uint8_t type = static_cast<uint8_t>(setup.value >> 8);
    const uint8_t index = static_cast<uint8_t>(setup.value & 0xFF);
    const bool high_speed = dexi_hal_usb_device_is_high_speed();
    size_t size = 0;
    const uint8_t* data = nullptr;
    // Room for the 2-byte header and 32 UTF-16 characters, 66 bytes in all.
    uint8_t text[2 + 2 * 32];
    switch (type) {
    case 0x01: data = usb_descriptor_device(&size); break;
    case 0x02: data = usb_descriptor_configuration(high_speed, false, &size); break;
    case 0x03:
        size = usb_descriptor_string(index, stack->identity->serial, stack->identity->mac, text, sizeof text);
        data = size > 0 ? text : nullptr;
        break;
    case 0x06: data = usb_descriptor_qualifier(&size); break;
    case 0x07: data = usb_descriptor_configuration(high_speed, true, &size); break;
    case 0x0F: data = usb_descriptor_bos(&size); break;
    default: break;
    }
    if (data == nullptr) return false;
    // True is returned even if reply() refuses the direction, because it has then stalled already
    // and on_setup must not do so again.
    reply(data, size);
    return true;
}

// True means the request has been dealt with, by an answer, an acknowledgement or a stall. False
// leaves the stall to on_setup.
bool standard_request(const Setup& setup) {
    const uint8_t zero[2] = {0, 0};
    switch (setup.request) {
    case 0x00: reply(zero, 2); return true;  // GET_STATUS
    case 0x01: case 0x03: acknowledge(); return true;  // CLEAR_FEATURE, SET_FEATURE
    case 0x05:  // SET_ADDRESS: takes effect after the status stage
        // The status stage must still go out from the old address, so the new one is only noted
        // here and set in on_ep0_complete.
        stack->pending_address = static_cast<uint8_t>(setup.value & 0x7F);
        acknowledge();
        return true;
    case 0x06: return get_descriptor(setup);
    case 0x08: reply(&stack->configuration, 1); return true;
    case 0x09:  // SET_CONFIGURATION
        if (setup.value > 1) return false;
        dexi_log_print_format(DexiLogLevelDebug, kTag, "Set configuration %u", setup.value);
        // A running network belongs to the old configuration. The data interface falls back to
        // alternate 0, so frames flow again only after another SET_INTERFACE.
        if (stack->network_up.load()) network_stop();
        stack->configuration = static_cast<uint8_t>(setup.value);
        stack->data_alternate = 0;
        acknowledge();
        return true;
    case 0x0A: reply(setup.index == kUsbInterfaceData ? &stack->data_alternate : zero, 1); return true;
    case 0x0B:  // SET_INTERFACE
        if (stack->configuration == 0 || setup.index > kUsbInterfaceData || setup.value > 1) return false;
        if (setup.index == kUsbInterfaceData) {
            dexi_log_print_format(DexiLogLevelDebug, kTag, "Data interface alternate %u", setup.value);
            // Selecting alternate 1 while it is already active therefore restarts the network with
            // an empty queue and fresh notifications.
            if (stack->network_up.load()) network_stop();
            stack->data_alternate = static_cast<uint8_t>(setup.value);
            if (setup.value == 1) network_start();
        }
        acknowledge();
        return true;
    default: return false;
    }
}

bool vendor_request(const Setup& setup) {
    size_t size = 0;
    if (setup.request == kUsbVendorCodeWebUsb && setup.index == 2) {
        uint8_t url[255];
        size = usb_descriptor_webusb_url(stack->identity->hostname, url, sizeof url);
        // Without a URL the request is refused, not answered with empty data.
        if (size == 0) return false;
        reply(url, size);
        return true;
    }
    if (setup.request == kUsbVendorCodeMsOs20 && setup.index == 7) {
        const uint8_t* set = usb_descriptor_ms_os_20_set(&size);
        reply(set, size);
        return true;
    }
    return false;
}

void on_setup(const uint8_t raw[8]) {
    Setup& setup = stack->setup;
    // Kept in the stack's state, because reply() checks its direction and length, and a class
    // request with data is served only after a later event.
    setup = Setup{raw[0], raw[1], static_cast<uint16_t>(raw[2] | raw[3] << 8), static_cast<uint16_t>(raw[4] | raw[5] << 8),
                  static_cast<uint16_t>(raw[6] | raw[7] << 8)};
    // A new setup packet abandons whatever control transfer was still under way.
    stack->stage = ControlStage::Idle;
    // Bits 5 and 6 hold the type: 0x80 gives 0 (standard), 0xA1 gives 1 (class) and 0xC0 gives 2
    // (vendor).
    const uint8_t type = (setup.request_type >> 5) & 0x03;
    bool handled = false;
    if (type == 0) {
        handled = standard_request(setup);
    } else if (type == 2) {
        handled = vendor_request(setup);
    } else if (type == 1) {
        if ((setup.request_type & 0x80) == 0 && setup.length > 0) {
            // Data comes first; the request is served once it is in.
            if (setup.length > sizeof stack->ep0_buffer) {
                stall();
                return;
            }
            stack->stage = ControlStage::DataOut;
            dexi_hal_usb_device_transfer(0x00, stack->ep0_buffer, setup.length);
            return;
        }
        size_t size = 0;
        handled = usb_ncm_class_request(setup.request, nullptr, 0, stack->ep0_buffer, &size);
        if (handled) {
            if (setup.request_type & 0x80) reply(stack->ep0_buffer, size);
            else acknowledge();
        }
    }
    if (!handled) stall();
}

// A completion carries no hint of its request, so the stage decides what it means. One from the
// other direction than the stage expects is ignored.
void on_ep0_complete(uint8_t endpoint, uint32_t length) {
    switch (stack->stage) {
    case ControlStage::DataIn:
        if (endpoint != 0x80) return;
        stack->stage = ControlStage::StatusOut;
        // After the answer the computer closes the transfer with an empty OUT packet, which has to
        // be armed here.
        dexi_hal_usb_device_transfer(0x00, nullptr, 0);
        return;
    case ControlStage::DataOut: {
        if (endpoint != 0x00) return;
        size_t size = 0;
        // The computer names the request: whatever it is, its answer must fit.
        uint8_t answer[kUsbNcmClassAnswerSize];
        // Only the verdict counts: an OUT request ends in a bare status stage, so `answer` is
        // never sent.
        if (usb_ncm_class_request(stack->setup.request, stack->ep0_buffer, length, answer, &size)) acknowledge();
        else stall();
        return;
    }
    case ControlStage::StatusIn:
        if (endpoint != 0x80) return;
        if (stack->pending_address != 0) {
            // The status packet has gone out by now, so the address can change without cutting off
            // the acknowledgement.
            dexi_hal_usb_device_set_address(stack->pending_address);
            dexi_log_print_format(DexiLogLevelDebug, kTag, "Address %u", stack->pending_address);
            stack->pending_address = 0;
        }
        stack->stage = ControlStage::Idle;
        return;
    case ControlStage::StatusOut:
    case ControlStage::Idle:
        stack->stage = ControlStage::Idle;
        return;
    }
}

void on_bus_reset() {
    dexi_log_print_format(DexiLogLevelDebug, kTag, "Bus reset");
    // Called whether or not the network is up, so endpoints and queue start afresh after every
    // reset.
    network_stop();
    stack->stage = ControlStage::Idle;
    stack->configuration = 0;
    stack->data_alternate = 0;
    stack->pending_address = 0;
    stack->suspended = false;
    dexi_hal_usb_device_set_address(0);
}

void serve(const DexiHalUsbEvent& event) {
    switch (event.type) {
    case DexiHalUsbEventTypeReset: on_bus_reset(); break;
    case DexiHalUsbEventTypeSetup: on_setup(event.setup); break;
    case DexiHalUsbEventTypeSuspend:
        dexi_log_print_format(DexiLogLevelDebug, kTag, "Suspend");
        stack->suspended = true;
        break;
    case DexiHalUsbEventTypeResume: {
        dexi_log_print_format(DexiLogLevelDebug, kTag, "Resume");
        // Has to come before tx_kick, which starts nothing while the flag is set. The kick sends
        // blocks that were queued before the bus went to sleep.
        stack->suspended = false;
        DexiMutexLock guard(stack->tx_lock);
        tx_kick();
        break;
    }
    case DexiHalUsbEventTypeTransferComplete:
        // Masking the direction bit brings both 0x00 and 0x80 to the control handler.
        if ((event.endpoint & 0x7F) == 0) on_ep0_complete(event.endpoint, event.length);
        else if (event.endpoint == kUsbEndpointDataOut) on_block_received(event.length);
        else if (event.endpoint == kUsbEndpointDataIn) tx_done();
        else if (event.endpoint == kUsbEndpointNotification && stack->speed_notification_due) {
            // Cleared before sending, or the completion of the speed notification would send it
            // again without end.
            stack->speed_notification_due = false;
            usb_ncm_notification_speed(stack->notification, kUsbInterfaceControl);
            dexi_hal_usb_device_transfer(kUsbEndpointNotification, stack->notification, 16);
        }
        break;
    }
}

}  // namespace

void usb_stack_init(const UsbStackIdentity* identity, UsbStackReceiveCallback receive, void* context) {
    // Initialising twice is a programming error, as is leaving out the identity or the callback.
    dexi_check(stack == nullptr && identity != nullptr && receive != nullptr);
    // The braces zero every plain field, and placement new constructs the atomics, which bare
    // malloc would not.
    stack = new (malloc(sizeof(UsbStack))) UsbStack{};
    stack->identity = identity;
    stack->receive = receive;
    stack->receive_context = context;
    stack->events = dexi_message_queue_alloc(kEventQueueSize, sizeof(DexiHalUsbEvent));
    stack->tx_lock = dexi_mutex_alloc(DexiMutexTypeNormal);
    // The queue and mutex must exist by now, as events can arrive once the interrupt is routed.
    // Attaching to the bus comes last.
    dexi_hal_usb_device_init(on_interrupt, nullptr);
    dexi_hal_usb_device_connect(true);
}

void usb_stack_task_loop(void) {
    for (;;) usb_stack_serve_event(DexiWaitForever);
}

bool usb_stack_serve_event(uint32_t timeout) {
    DexiHalUsbEvent event;
    if (dexi_message_queue_get(stack->events, &event, timeout) != DexiStatusOk) return false;
    serve(event);
    return true;
}

// May be called before usb_stack_init; it then reports false.
bool usb_stack_network_up(void) { return stack != nullptr && stack->network_up.load() && !stack->suspended.load(); }

bool usb_stack_transmit(const void* frame, size_t size) {
    // A quick test without the lock. The network may still go down right after it, which is why
    // tx_kick looks at the flags again.
    if (!usb_stack_network_up() || size == 0) return false;
    DexiMutexLock guard(stack->tx_lock);
    if (stack->tx_count == kTransmitBlocks) return false;
    const size_t slot = (stack->tx_head + stack->tx_count) % kTransmitBlocks;
    // The block is built straight in its ring slot. On failure neither count nor sequence has
    // moved, so the slot simply stays free.
    const size_t block = usb_ncm_build_block(stack->tx_blocks[slot], sizeof stack->tx_blocks[slot], stack->tx_sequence, frame, size);
    if (block == 0) return false;
    stack->tx_sequence++;
    stack->tx_sizes[slot] = block;
    stack->tx_count++;
    // Starts the block at once if the endpoint is idle; otherwise tx_done reaches it in turn.
    tx_kick();
    return true;
}
