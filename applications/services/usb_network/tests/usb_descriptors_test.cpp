// What the computer reads during enumeration, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dexi_hal/version.h"
#include "models/otp.h"
#include "usb_network/tests/usb_network_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps the low byte of each two-byte unit and drops the high one, so it suits ASCII text only.
// `count` is in characters: 20 of them span 40 bytes, which the caller must know to exist.
std::string utf16(const Bytes& bytes, size_t from, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text.push_back(static_cast<char>(bytes[from + 2 * i]));
    return text;
}

// Both speeds share this layout; only the descriptor type and the bulk packet size differ. The
// total in bytes 2 and 3 is the sum of the blocks' leading lengths, 9+8+9+5+5+13+6+7+9+9+7+7 = 94,
// so adding or resizing a block changes it too.
Bytes configuration(uint8_t type, uint16_t bulk) {
    const auto lo = static_cast<uint8_t>(bulk & 0xFF), hi = static_cast<uint8_t>(bulk >> 8);
    return {9, type, 94, 0, 2, 1, 0, 0x80, 250,
            8, 0x0B, 0, 2, 0x02, 0x0D, 0x00, 0,
            9, 0x04, 0, 0, 1, 0x02, 0x0D, 0x00, 4,
            5, 0x24, 0x00, 0x10, 0x01,
            5, 0x24, 0x06, 0, 1,
            13, 0x24, 0x0F, 5, 0, 0, 0, 0, 0xEA, 0x05, 0, 0, 0,
            6, 0x24, 0x1A, 0x00, 0x01, 0x00,
            7, 0x05, 0x81, 0x03, 64, 0, 50,
            9, 0x04, 1, 0, 0, 0x0A, 0x00, 0x01, 0,
            9, 0x04, 1, 1, 2, 0x0A, 0x00, 0x01, 0,
            7, 0x05, 0x82, 0x02, lo, hi, 0,
            7, 0x05, 0x02, 0x02, lo, hi, 0};
}

TEST_F(UsbNetworkScenario, EnumerationReadsTheTabledDescriptors) {
    run_with_computer([](UsbHost& host) {
        const UsbHostDevice device = enumerate(host);
        // The version, 2.10 (0x10, 0x02), matters: a BOS descriptor goes with 2.01 or later. The
        // 1, 2, 3 near the end are indexes of strings checked below.
        EXPECT_EQ(device.device, (Bytes{18, 1, 0x10, 0x02, 0xEF, 0x02, 0x01, 64, 0x09, 0x12, 0x01, 0x00, 0x01, 0x01, 1, 2, 3, 1}));
        EXPECT_EQ(device.qualifier, (Bytes{10, 6, 0x10, 0x02, 0xEF, 0x02, 0x01, 64, 1, 0}));
        EXPECT_EQ(device.configuration, configuration(0x02, 512));
        EXPECT_EQ(device.other_speed, configuration(0x07, 64));

        // Guards the fixed offsets that follow; a failed ASSERT leaves only this lambda, so the
        // computer's thread still finishes. The 57 bytes are a 5-byte header and capabilities of
        // 24 and 28 bytes.
        ASSERT_EQ(device.bos.size(), 57u);
        EXPECT_EQ(Bytes(device.bos.begin(), device.bos.begin() + 9), (Bytes{5, 0x0F, 57, 0, 2, 24, 0x10, 0x05, 0x00}));
        EXPECT_EQ(Bytes(device.bos.begin() + 25, device.bos.begin() + 29), (Bytes{0x00, 0x01, 1, 1}));  // WebUSB 1.0, code 1, page 1
        // The second capability starts at 29; its first 20 bytes, header and UUID, are not
        // compared. 178 is the size of the set asserted below, and 2 the vendor code that fetches
        // it.
        EXPECT_EQ(Bytes(device.bos.begin() + 49, device.bos.end()), (Bytes{0x00, 0x00, 0x03, 0x06, 178, 0, 2, 0}));

        EXPECT_EQ(device.webusb_url, (Bytes{16, 3, 0, 'k', 'u', 'v', 'o', 'b', 'a', 'r', '.', 'l', 'o', 'c', 'a', 'l'}));

        const Bytes& set = device.ms_os_20_set;
        ASSERT_EQ(set.size(), 178u);
        // Each nested length runs to the end of the set: 178 less the 10-byte header is 168, and
        // less another 8 is 160.
        EXPECT_EQ(Bytes(set.begin(), set.begin() + 26),
                  (Bytes{10, 0, 0, 0, 0, 0, 3, 6, 178, 0, 8, 0, 1, 0, 0, 0, 168, 0, 8, 0, 2, 0, 0, 0, 160, 0}));
        EXPECT_EQ(Bytes(set.begin() + 26, set.begin() + 46),
                  (Bytes{20, 0, 3, 0, 'W', 'I', 'N', 'N', 'C', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        // 132 is 8 bytes of header, 42 of name, 2 of data length and 80 of data. The name is 20
        // characters and a terminator, two bytes each: 42.
        EXPECT_EQ(Bytes(set.begin() + 46, set.begin() + 54), (Bytes{132, 0, 4, 0, 7, 0, 42, 0}));
        EXPECT_EQ(utf16(set, 54, 20), "DeviceInterfaceGUIDs");
        EXPECT_EQ(Bytes(set.begin() + 96, set.begin() + 98), (Bytes{80, 0}));
        EXPECT_EQ(utf16(set, 98, 38), "{12345678-0D08-43FD-8B3E-127CA8AFFF9D}");
        // Property type 7 is a list of strings, so the data ends in two UTF-16 zeros: 38 * 2 + 4 =
        // 80.
        EXPECT_EQ(Bytes(set.end() - 4, set.end()), (Bytes{0, 0, 0, 0}));

        EXPECT_EQ(device.strings.at(1), "KUVO");
        EXPECT_EQ(device.strings.at(2), "KUVO Bar USB Ethernet");
        EXPECT_EQ(device.strings.at(3), "3638333036345113003A0031");  // the blank part's unique id
        EXPECT_EQ(device.strings.at(4), "Network Interface");
        EXPECT_EQ(device.strings.at(5), "024B563A3134");  // derived from it
    });
}

// A part whose factory programmed OTP1 gives the computer OTP1's MAC address.
TEST_F(UsbNetworkScenario, TheComputerSeesTheMacAddressOfTheBoardsIdentity) {
    // Bytes past the copied block stay 0xFF. The expected MAC address is the six bytes from offset
    // 8.
    std::vector<uint8_t> image(0x200, 0xFF);
    const uint8_t otp1[] = {0x13, 0x37, 1, 1, 0x00, 0x00, 0x7A, 0x69, 0x02, 0x11, 0x22, 0x33, 0x44,
                            0x55, 'K',  'V', 'B', '-', '0', '0', '0', '1', 1, 7, 2, 3};
    std::copy(std::begin(otp1), std::end(otp1), image.begin());
    otp_set_image(image.data(), image.size());
    // The second lambda runs before the service starts, and the image has to be in place by then.
    run_with_computer([](UsbHost& host) { EXPECT_EQ(enumerate(host).strings.at(5), "021122334455"); },
                      [](Storage*) { dexi_hal_version_init(); });
    otp_set_image(nullptr, 0);
}

TEST_F(UsbNetworkScenario, UnknownRequestsAreRefused) {
    run_with_computer([](UsbHost& host) {
        enumerate(host);
        struct Request {
            uint8_t type, request;
            uint16_t value, index, length;
        };
        // The high byte of a descriptor request's value is the type, the low byte the index:
        // 0x0306 is string 6, one past the five strings checked during enumeration.
        for (const Request& r : {Request{0x80, 0x06, 0x0306, 0x0409, 255},  // string 6
                                 Request{0x80, 0x06, 0x0400, 0, 9},         // interface descriptor
                                 Request{0xC0, 0x02, 0, 6, 255},            // MS OS 2.0 with another index
                                 Request{0xC0, 0x03, 0, 7, 255},            // another vendor code
                                 Request{0xA1, 0x99, 0, 0, 4}}) {           // unknown class request
            Bytes data;
            EXPECT_EQ(host.control(r.type, r.request, r.value, r.index, r.length, &data), UsbControlResult::Stall)
                << int(r.request) << " " << r.value;
        }
        // Requests that answer with data, sent with the direction to the device: no data stage
        // for the answer, so they are refused too.
        for (const Request& r : {Request{0x00, 0x00, 0, 0, 0},        // GET_STATUS
                                 Request{0x00, 0x06, 0x0100, 0, 0},   // GET_DESCRIPTOR
                                 Request{0x01, 0x0A, 0, 1, 0},        // GET_INTERFACE
                                 Request{0x40, 0x02, 0, 7, 0}}) {     // the MS OS 2.0 set
            Bytes data;
            EXPECT_EQ(host.control(r.type, r.request, r.value, r.index, r.length, &data), UsbControlResult::Stall)
                << int(r.type) << " " << int(r.request);
        }
        // A request to the device whose code is that of the longest answer (the NTB parameters)
        // is served like any other, without writing past the answer's room.
        Bytes parameters(8, 0x5A);
        // 0x21 is 0xA1 without the direction bit 0x80, so these 8 bytes travel to the device.
        EXPECT_EQ(host.control(0x21, 0x80, 0, 0, 8, &parameters), UsbControlResult::Ok);
        // The device still answers afterwards.
        Bytes status;
        EXPECT_EQ(host.control(0x80, 0x00, 0, 0, 2, &status), UsbControlResult::Ok);
        // Neither self-powered nor remote wake-up, in line with the configuration's attributes
        // byte, 0x80.
        EXPECT_EQ(status, (Bytes{0, 0}));
    });
}

}  // namespace
