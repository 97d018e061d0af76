// Enumeration follows the order of a common operating system: device descriptor (first 8 bytes,
// then whole) after a reset, SET_ADDRESS, qualifier, configuration (header, then whole), BOS, the
// strings, SET_CONFIGURATION, the vendor requests the BOS announces, then SET_INTERFACE.
#include "models/usb_host/usb_host.h"

#include <cstring>

namespace {

constexpr uint8_t kToDevice = 0x00;
constexpr uint8_t kFromDevice = 0x80;
constexpr uint8_t kFromDeviceVendor = 0xC0;
constexpr uint8_t kToInterface = 0x01;
constexpr uint8_t kClassFromInterface = 0xA1;

// Reads the low byte first, so the bytes 0x0C 0x00 give 12. Bounds are the caller's job.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) { return get16(p) | static_cast<uint32_t>(get16(p + 2)) << 16; }
void put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    put16(v, at, static_cast<uint16_t>(x));
    put16(v, at + 2, static_cast<uint16_t>(x >> 16));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// Follows a chain of frame tables, each naming the next; offsets count from the start of the
// block. A short block or a wrong signature gives no frames, while damage met later ends that
// table or the chain and keeps the frames already found.
std::vector<std::vector<uint8_t>> usb_host_parse_block(const std::vector<uint8_t>& block) {
    std::vector<std::vector<uint8_t>> frames;
    if (block.size() < 12 || get32(block.data()) != 0x484D434E) return frames;
    // A block may announce more bytes than arrived, so the smaller size bounds the reads below.
    const size_t length = std::min<size_t>(get16(block.data() + 8), block.size());
    size_t ndp = get16(block.data() + 10);
    size_t previous = 0;
    // Each table must lie further on than the one before, so a chain that links back ends instead
    // of looping. The 16 bytes are the table's 8-byte head and two 4-byte entries.
    while (ndp != 0 && ndp > previous && ndp + 16 <= length && get32(block.data() + ndp) == 0x304D434E) {
        const size_t ndp_length = get16(block.data() + ndp + 4);
        for (size_t entry = ndp + 8; entry + 4 <= ndp + ndp_length && entry + 4 <= length; entry += 4) {
            const size_t offset = get16(block.data() + entry);
            const size_t size = get16(block.data() + entry + 2);
            // A zero entry closes the table. An entry reaching past the block also stops this
            // table, but the next one is still tried.
            if (offset == 0 || size == 0 || offset + size > length) break;
            frames.emplace_back(block.begin() + static_cast<long>(offset), block.begin() + static_cast<long>(offset + size));
        }
        previous = ndp;
        ndp = get16(block.data() + ndp + 6);
    }
    return frames;
}

// Lays out a 12-byte header, a 16-byte table at 12 and the frame at 28. A 60-byte frame gives an
// 88-byte block whose first entry is (28, 60); the second entry, at 24, keeps the vector's zeros
// and so ends the table for a reader.
std::vector<uint8_t> usb_host_build_block(uint16_t sequence, const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> block(28 + frame.size());
    put32(block, 0, 0x484D434E);
    put16(block, 4, 12);
    put16(block, 6, sequence);
    put16(block, 8, static_cast<uint16_t>(block.size()));
    put16(block, 10, 12);
    put32(block, 12, 0x304D434E);
    put16(block, 16, 16);
    put16(block, 18, 0);
    put16(block, 20, 28);
    put16(block, 22, static_cast<uint16_t>(frame.size()));
    std::memcpy(block.data() + 28, frame.data(), frame.size());
    return block;
}

UsbControlResult UsbHost::control(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                                  std::vector<uint8_t>* data) {
    const uint8_t setup[8] = {request_type,
                              request,
                              static_cast<uint8_t>(value),
                              static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(index),
                              static_cast<uint8_t>(index >> 8),
                              static_cast<uint8_t>(length),
                              static_cast<uint8_t>(length >> 8)};
    std::vector<uint8_t> none;
    // The port writes the answer of an IN request through this pointer, so a caller that passes
    // null still needs a vector behind it.
    return port_.host_control(setup, data != nullptr ? data : &none);
}

bool UsbHost::read_descriptor(uint8_t type, uint8_t index, uint16_t language, std::vector<uint8_t>* out) {
    out->clear();
    // The type goes in the high byte of the value and the index in the low one: configuration 0 is
    // 0x0200. 255 bytes cover any descriptor whose length is a single byte.
    if (control(kFromDevice, 0x06, static_cast<uint16_t>(type << 8 | index), language, 255, out) != UsbControlResult::Ok) {
        return false;
    }
    // Long descriptors give their whole length in their header: read again with it.
    if ((type == 0x02 || type == 0x07 || type == 0x0F) && out->size() >= 4) {
        const uint16_t total = get16(out->data() + 2);
        // A configuration of 300 bytes comes back as 255 at first and is read again with 300; the
        // second answer replaces the first. One that fitted needs no second request.
        if (total > out->size() &&
            control(kFromDevice, 0x06, static_cast<uint16_t>(type << 8 | index), language, total, out) != UsbControlResult::Ok) {
            return false;
        }
    }
    return !out->empty();
}

// Stops at the first step the device cannot do without and returns its text; what was read until
// then stays in `device`.
std::string UsbHost::enumerate(UsbHostDevice* device, int attach_timeout_ms) {
    if (!port_.host_wait_connected(attach_timeout_ms)) return "the device did not attach";
    port_.host_reset();
    std::vector<uint8_t> data;
    if (control(kFromDevice, 0x06, 0x0100, 0, 8, &data) != UsbControlResult::Ok || data.size() != 8) {
        return "no device descriptor";
    }
    if (control(kToDevice, 0x05, 5, 0, 0, nullptr) != UsbControlResult::Ok) return "SET_ADDRESS refused";
    if (!read_descriptor(0x01, 0, 0, &device->device)) return "no device descriptor";
    // The result is ignored here and for the other-speed and BOS descriptors: a device without
    // them is still enumerated, with those fields empty.
    read_descriptor(0x06, 0, 0, &device->qualifier);
    if (!read_descriptor(0x02, 0, 0, &device->configuration)) return "no configuration descriptor";
    read_descriptor(0x07, 0, 0, &device->other_speed);
    read_descriptor(0x0F, 0, 0, &device->bos);
    std::vector<uint8_t> languages;
    // String 0 holds language codes after its 2-byte head, so 4 bytes are needed for the first
    // code, which the other strings are then asked for in.
    if (read_descriptor(0x03, 0, 0, &languages) && languages.size() >= 4) {
        const uint16_t language = get16(languages.data() + 2);
        for (uint8_t index = 1; index <= 5; ++index) {
            std::vector<uint8_t> text;
            if (!read_descriptor(0x03, index, language, &text) || text.size() < 2) continue;
            std::string ascii;
            // Keeps the low byte of each UTF-16 unit, starting after the 2-byte head. The bound
            // leaves out an odd last byte.
            for (size_t at = 2; at + 1 < text.size(); at += 2) ascii.push_back(static_cast<char>(text[at]));
            device->strings[index] = ascii;
        }
    }
    const std::string& mac = device->strings[5];
    // Two digits make one byte: "1A" gives 1 << 4 | 10 = 26. A text that is not 12 characters long
    // leaves the MAC as it was.
    for (size_t i = 0; i < 6 && mac.size() == 12; ++i) {
        device->mac[i] = static_cast<uint8_t>(hex_value(mac[2 * i]) << 4 | hex_value(mac[2 * i + 1]));
    }
    if (control(kToDevice, 0x09, 1, 0, 0, nullptr) != UsbControlResult::Ok) return "SET_CONFIGURATION refused";
    // The vendor requests announced by the BOS: WebUSB's landing page and Windows' descriptor set.
    if (device->bos.size() >= 57) {
        control(kFromDeviceVendor, device->bos[27], device->bos[28], 2, 255, &device->webusb_url);
        control(kFromDeviceVendor, device->bos[55], 0, 7, get16(device->bos.data() + 53), &device->ms_os_20_set);
    }
    std::vector<uint8_t> parameters;
    if (control(kClassFromInterface, 0x80, 0, 0, 28, &parameters) != UsbControlResult::Ok) return "no NTB parameters";
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!listening_) port_.host_on_in([this](uint8_t endpoint, std::vector<uint8_t> block) { on_in(endpoint, std::move(block)); });
        listening_ = true;
    }
    // Comes after the callback is registered, because the port drops IN data of non-control
    // endpoints while it has no callback.
    if (control(kToInterface, 0x0B, 1, 1, 0, nullptr) != UsbControlResult::Ok) return "SET_INTERFACE refused";
    return "";
}

UsbHost::~UsbHost() {
    bool listening;
    {
        // The lock is given up before host_on_in, which waits for a running delivery; that
        // delivery needs this same lock in on_in, so holding it would block both.
        std::lock_guard<std::mutex> guard(lock_);
        listening = listening_;
    }
    if (listening) port_.host_on_in(nullptr);
}

void UsbHost::on_in(uint8_t endpoint, std::vector<uint8_t> block) {
    if (endpoint != 0x82) return;  // notifications carry nothing this computer needs
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& frame : usb_host_parse_block(block)) frames_.push_back(std::move(frame));
        // A copy is called after the lock is released, so the listener may call receive_frame. It
        // also means that a listener just replaced can still be called once.
        listener = frame_listener_;
    }
    if (listener) listener();
}

void UsbHost::set_frame_listener(std::function<void()> listener) {
    std::lock_guard<std::mutex> guard(lock_);
    frame_listener_ = std::move(listener);
}

void UsbHost::send_frame(const std::vector<uint8_t>& frame) {
    uint16_t sequence;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Taken under the lock so that concurrent senders get different numbers; after 65535 it
        // wraps to 0.
        sequence = sequence_++;
    }
    port_.host_write(0x02, usb_host_build_block(sequence, frame));
}

bool UsbHost::receive_frame(std::vector<uint8_t>* frame, int timeout_ms) {
    // The condition runs with the port's lock held and takes this object's lock inside it. On a
    // timeout `frame` is left untouched.
    if (!port_.host_wait([this] { return frames_waiting() > 0; }, timeout_ms)) return false;
    std::lock_guard<std::mutex> guard(lock_);
    *frame = std::move(frames_.front());
    frames_.pop_front();
    return true;
}

size_t UsbHost::frames_waiting() {
    std::lock_guard<std::mutex> guard(lock_);
    return frames_.size();
}
