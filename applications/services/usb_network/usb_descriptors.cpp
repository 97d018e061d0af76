// Descriptor bytes. Multi-byte fields are little-endian.
#include "usb_network/usb_descriptors.h"

#include <cstring>

namespace {

// Supplies the bytes with which the device describes itself to a USB host. Fixed descriptors are
// constant tables, handed out as a pointer and a size, while strings and the WebUSB address are
// built in the caller's buffer, with 0 returned when nothing was written. The tables refer to each
// other: string numbers in the device and configuration tables are resolved by the string builder,
// and the BOS table carries the vendor request codes and the size of the Microsoft set. A change
// in one table therefore often needs a matching change elsewhere.
#define U16(value) static_cast<uint8_t>((value) & 0xFF), static_cast<uint8_t>(((value) >> 8) & 0xFF)

// U16 puts the low byte first, so 0x0210 becomes 0x10, 0x02. A host reads the BOS descriptor only
// from devices that report a version above 2.0.
constexpr uint8_t kDevice[] = {
    18, 0x01, U16(0x0210),  // USB 2.1 (BOS descriptors)
    0xEF, 0x02, 0x01,       // miscellaneous class, interface association
    64,                     // control packet size
    U16(kUsbVendorId), U16(kUsbProductId), U16(0x0101),
    1, 2, 3,                // manufacturer, product, serial strings
    1,                      // configurations
};

// Tells the host how the device would look at the other speed; class and control packet size
// repeat those of the device descriptor.
constexpr uint8_t kQualifier[] = {10, 0x06, U16(0x0210), 0xEF, 0x02, 0x01, 64, 1, 0};

// The configuration with its bulk packet size.
#define CONFIGURATION(type, bulk)                                                                   \
    {9, type, U16(kUsbConfigurationSize), 2, 1, 0, 0x80, 250, /* bus powered, 500 mA */            \
     8, 0x0B, 0, 2, 0x02, 0x0D, 0x00, 0,                       /* association of interfaces 0, 1 */ \
     9, 0x04, 0, 0, 1, 0x02, 0x0D, 0x00, 4,                    /* communication interface */        \
     5, 0x24, 0x00, U16(0x0110),                               /* header */                         \
     5, 0x24, 0x06, 0, 1,                                      /* union */                          \
     13, 0x24, 0x0F, 5, 0, 0, 0, 0, U16(1514), U16(0), 0,      /* Ethernet networking */            \
     6, 0x24, 0x1A, U16(0x0100), 0x00,                         /* NCM */                            \
     7, 0x05, kUsbEndpointNotification, 0x03, U16(64), 50,     /* notification endpoint */          \
     9, 0x04, 1, 0, 0, 0x0A, 0x00, 0x01, 0,                    /* data interface, no endpoints */   \
     9, 0x04, 1, 1, 2, 0x0A, 0x00, 0x01, 0,                    /* data interface, alternate 1 */    \
     7, 0x05, kUsbEndpointDataIn, 0x02, U16(bulk), 0,                                               \
     7, 0x05, kUsbEndpointDataOut, 0x02, U16(bulk), 0}

// USB 2.0 fixes bulk packets at 512 bytes for high speed and allows at most 64 at full speed. The
// data interface has no endpoints in its default setting, so frames can flow only after the host
// selects alternate 1.
constexpr uint8_t kConfigurationHighSpeed[] = CONFIGURATION(0x02, 512);
constexpr uint8_t kConfigurationFullSpeed[] = CONFIGURATION(0x02, 64);
constexpr uint8_t kOtherSpeedHighSpeed[] = CONFIGURATION(0x07, 512);
constexpr uint8_t kOtherSpeedFullSpeed[] = CONFIGURATION(0x07, 64);
// The parts add up to 9+8+9+5+5+13+6+7+9+9+7+7 = 94. One check covers all four tables, because the
// macro's arguments change values and not the number of bytes.
static_assert(sizeof kConfigurationHighSpeed == kUsbConfigurationSize);

// The total is the 5-byte header plus capabilities of 24 and 28 bytes. In each UUID the first
// three groups are stored low byte first and the rest in written order.
constexpr uint8_t kBos[] = {
    5, 0x0F, U16(57), 2,
    // WebUSB platform capability {3408b638-09a9-47a0-8bfd-a0768815b665}
    24, 0x10, 0x05, 0x00,
    0x38, 0xB6, 0x08, 0x34, 0xA9, 0x09, 0xA0, 0x47, 0x8B, 0xFD, 0xA0, 0x76, 0x88, 0x15, 0xB6, 0x65,
    U16(0x0100), kUsbVendorCodeWebUsb, 1,
    // Microsoft OS 2.0 platform capability {D8DD60DF-4589-4CC7-9CD2-659D9E648A9F}
    28, 0x10, 0x05, 0x00,
    0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C, 0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F,
    0x00, 0x00, 0x03, 0x06,  // Windows 8.1 and later
    U16(kUsbMsOs20SetSize), kUsbVendorCodeMsOs20, 0,
};
// The same 57 is written in the table's header, so both must change together.
static_assert(sizeof kBos == 57);

#define W(c) c, 0
// Each subset length counts from its own header to the end: 178 for the set, 168 after the 10-byte
// set header, 160 after the next 8 bytes. The registry property takes 132 bytes: 10 of fixed
// fields, 42 for the name and 80 for the value. Type 7 is a list of strings, hence the two zero
// characters at the end.
constexpr uint8_t kMsOs20Set[] = {
    U16(10), U16(0x0000), 0x00, 0x00, 0x03, 0x06, U16(kUsbMsOs20SetSize),  // set header
    U16(8), U16(0x0001), 0, 0, U16(kUsbMsOs20SetSize - 10),                 // configuration subset
    U16(8), U16(0x0002), kUsbInterfaceControl, 0, U16(kUsbMsOs20SetSize - 18),  // function subset
    U16(20), U16(0x0003), 'W', 'I', 'N', 'N', 'C', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    U16(132), U16(0x0004), U16(7), U16(42),
    W('D'), W('e'), W('v'), W('i'), W('c'), W('e'), W('I'), W('n'), W('t'), W('e'), W('r'), W('f'),
    W('a'), W('c'), W('e'), W('G'), W('U'), W('I'), W('D'), W('s'), W(0),
    U16(80),
    W('{'), W('1'), W('2'), W('3'), W('4'), W('5'), W('6'), W('7'), W('8'), W('-'), W('0'), W('D'),
    W('0'), W('8'), W('-'), W('4'), W('3'), W('F'), W('D'), W('-'), W('8'), W('B'), W('3'), W('E'),
    W('-'), W('1'), W('2'), W('7'), W('C'), W('A'), W('8'), W('A'), W('F'), W('F'), W('F'), W('9'),
    W('D'), W('}'), W(0), W(0),
};
static_assert(sizeof kMsOs20Set == kUsbMsOs20SetSize);

// Keeps the longest string descriptor at 2 + 2 * 32 = 66 bytes, well within its one-byte length
// field.
constexpr size_t kStringMaxCharacters = 32;

}  // namespace

// The returned table is static: the caller must not free it, and the pointer stays valid.
const uint8_t* usb_descriptor_device(size_t* size) {
    *size = sizeof kDevice;
    return kDevice;
}

const uint8_t* usb_descriptor_qualifier(size_t* size) {
    *size = sizeof kQualifier;
    return kQualifier;
}

const uint8_t* usb_descriptor_configuration(bool high_speed, bool other_speed, size_t* size) {
    *size = kUsbConfigurationSize;
    // Here high_speed is the speed in use, and the answer describes the opposite one: a link at
    // high speed gets the table with 64-byte bulk packets.
    if (other_speed) return high_speed ? kOtherSpeedFullSpeed : kOtherSpeedHighSpeed;
    return high_speed ? kConfigurationHighSpeed : kConfigurationFullSpeed;
}

const uint8_t* usb_descriptor_bos(size_t* size) {
    *size = sizeof kBos;
    return kBos;
}

const uint8_t* usb_descriptor_ms_os_20_set(size_t* size) {
    *size = sizeof kMsOs20Set;
    return kMsOs20Set;
}

size_t usb_descriptor_string(uint8_t index, const char* serial, const char* mac, uint8_t* out, size_t out_size) {
    if (index == 0) {
        // String 0 is the list of supported languages, here only US English.
        const uint8_t language[] = {4, 0x03, U16(0x0409)};
        if (out_size < sizeof language) return 0;
        std::memcpy(out, language, sizeof language);
        return sizeof language;
    }
    // The serial and mac arguments are read only for strings 3 and 5, where they must be
    // terminated texts.
    const char* text = nullptr;
    switch (index) {
    case 1: text = "KUVO"; break;
    case 2: text = "KUVO Bar USB Ethernet"; break;
    case 3: text = serial; break;
    case 4: text = "Network Interface"; break;
    case 5: text = mac; break;
    default: return 0;
    }
    size_t characters = std::strlen(text);
    if (characters > kStringMaxCharacters) characters = kStringMaxCharacters;
    const size_t length = 2 + 2 * characters;
    // The size is checked before the first write, so a short buffer stays untouched.
    if (out_size < length) return 0;
    out[0] = static_cast<uint8_t>(length);
    out[1] = 0x03;
    // Widening a byte with a zero high byte gives correct UTF-16 for ASCII text. A 12-digit MAC
    // text becomes 26 bytes.
    for (size_t i = 0; i < characters; ++i) {
        out[2 + 2 * i] = static_cast<uint8_t>(text[i]);
        out[3 + 2 * i] = 0;
    }
    return length;
}

size_t usb_descriptor_webusb_url(const char* hostname, uint8_t* out, size_t out_size) {
    constexpr char kSuffix[] = ".local";
    const size_t host_length = std::strlen(hostname);
    const size_t length = 3 + host_length + sizeof kSuffix - 1;
    // The length must fit one byte, which limits the host name to 246 characters. For "desk" it is
    // 3 + 4 + 6 = 13; the suffix is copied without its terminator.
    if (length > 255 || out_size < length) return 0;
    out[0] = static_cast<uint8_t>(length);
    out[1] = 3;  // URL descriptor
    out[2] = 0;  // "http://"
    std::memcpy(out + 3, hostname, host_length);
    std::memcpy(out + 3 + host_length, kSuffix, sizeof kSuffix - 1);
    return length;
}
