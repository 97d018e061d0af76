// The SSD1320 model: a command parser fed byte by byte (commands may span transfers), the display
// memory, and the frame signal. One lock guards it; interrupts and listeners run after it is left.
#include "models/oled/ssd1320.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>
#include <cstdio>
#include <mutex>
#include <string>

#include "models/log_port.h"

namespace {

// Turns a stream of SPI bytes into a picture. Command bytes collect in Controller until the opcode
// has its arguments and then change its settings, while data bytes go into memory at a cursor that
// moves inside the address window. After each transfer the image is computed afresh, and only a
// difference raises the version and calls the listener. While the supply is on, a chain of
// scheduled events raises the frame interrupt; a new supply_generation ends the old chain.
constexpr int kMemoryRows = 160;
constexpr int kMemoryColumns = 80;  // bytes: two pixels each
constexpr uint8_t kWiredOffset = 0x78;
constexpr int kGrayLevels = 15;
constexpr double kPulseMax = 63.0;

// Arguments each command takes (the ones the panel's driver and a careful reader would use).
int argument_count(uint8_t opcode) {
    switch (opcode) {
    case 0x20: case 0x81: case 0xA2: case 0xA8: case 0xD3: case 0xD5: case 0xDA:
    case 0xBC: case 0xD9: case 0xDB: case 0xAD:
        return 1;
    case 0x21: case 0x22:
        return 2;
    case 0xD8:
        return 3;
    case 0xBE:
        return kGrayLevels;
    case 0xA0: case 0xA1: case 0xA4: case 0xA5: case 0xA6: case 0xA7: case 0xAE: case 0xAF:
    case 0xC0: case 0xC8: case 0xBF: case 0xE3:
        return 0;
    default:
        return -1;
    }
}

struct Controller {
    std::array<std::array<uint8_t, kMemoryColumns>, kMemoryRows> memory{};
    std::vector<uint8_t> command;  // opcode and the arguments received so far
    bool display_on = false;
    bool vertical_addressing = false;
    // Both window ends are inclusive.
    uint8_t column_start = 0, column_end = kMemoryColumns - 1, row_start = 0, row_end = kMemoryRows - 1;
    uint8_t column = 0, row = 0;
    uint8_t contrast = 0x7F;
    uint8_t start_line = 0;
    uint8_t offset = 0;
    // Holds one less than the number of rows: 0x9F is 159, for 160 rows.
    uint8_t mux = 0x9F;
    uint8_t clock = 0x41;
    uint8_t precharge = 0x22;
    bool segment_remap = false;
    bool com_remap = false;
    uint8_t display_mode = 0xA4;  // A4 RAM, A5 all on
    bool inverse = false;
    std::array<uint8_t, kGrayLevels> gray_table{};
    uint64_t unknown = 0;
    std::vector<std::string> complaints;

    Controller() {
        // Level 0 is dark and has no entry, so index 0 belongs to level 1. The defaults run 4, 8
        // and so on up to 60.
        for (int level = 0; level < kGrayLevels; ++level) gray_table[level] = static_cast<uint8_t>(level * 4 + 4);
    }

    // Runs only when the command holds its full argument count, so the reads through a need no
    // length check. For an opcode without arguments, a points just past the end and is not read.
    void execute() {
        const uint8_t* a = command.data() + 1;
        switch (command[0]) {
        case 0x20: vertical_addressing = (a[0] & 1) != 0; break;
        // Setting a window also moves the cursor to its start. The modulo keeps positions inside
        // the memory (85 becomes 5), which data_byte relies on because it indexes without a check.
        case 0x21: column_start = column = a[0] % kMemoryColumns; column_end = a[1] % kMemoryColumns; break;
        case 0x22: row_start = row = a[0] % kMemoryRows; row_end = a[1] % kMemoryRows; break;
        case 0x81: contrast = a[0]; break;
        case 0xA2: start_line = a[0] % kMemoryRows; break;
        case 0xA8: mux = a[0]; break;
        case 0xD3: offset = a[0] % kMemoryRows; break;
        case 0xD5: clock = a[0]; break;
        case 0xD9: precharge = a[0]; break;
        case 0xBE: for (int i = 0; i < kGrayLevels; ++i) gray_table[i] = a[i]; break;
        case 0xBF: reset_gray(); break;
        case 0xA0: segment_remap = false; break;
        case 0xA1: segment_remap = true; break;
        case 0xC0: com_remap = false; break;
        case 0xC8: com_remap = true; break;
        case 0xA4: case 0xA5: display_mode = command[0]; break;
        case 0xA6: inverse = false; break;
        case 0xA7: inverse = true; break;
        case 0xAE: display_on = false; break;
        case 0xAF: display_on = true; break;
        default: break;  // accepted, no effect on the picture
        }
    }

    void reset_gray() {
        for (int level = 0; level < kGrayLevels; ++level) gray_table[level] = static_cast<uint8_t>(level * 4 + 4);
    }

    void command_byte(uint8_t byte) {
        // An opcode is looked up only when no command is pending. In the middle of a command any
        // byte value is an argument.
        if (command.empty() && argument_count(byte) < 0) {
            ++unknown;
            char why[64];
            std::snprintf(why, sizeof why, "unknown command 0x%02X", byte);
            // The text list is capped at 8 per transfer, since oled_spi_write empties it each
            // time; the counter above still counts each unknown byte.
            if (complaints.size() < 8) complaints.emplace_back(why);
            return;
        }
        command.push_back(byte);
        // The extra one is the opcode itself: 0x21 takes two arguments and runs at its third byte.
        if (static_cast<int>(command.size()) == argument_count(command[0]) + 1) {
            execute();
            command.clear();
        }
    }

    // Display data: in horizontal addressing whole runs up to the window's right edge at a time.
    void data_bytes(const uint8_t* bytes, size_t size) {
        size_t i = 0;
        while (i < size) {
            if (vertical_addressing || column > column_end) {
                data_byte(bytes[i++]);
                continue;
            }
            const size_t run = std::min<size_t>(size - i, column_end - column + 1u);
            std::memcpy(&memory[row][column], bytes + i, run);
            i += run;
            column = static_cast<uint8_t>(column + run);
            if (column > column_end) {
                column = column_start;
                row = row >= row_end ? row_start : row + 1;
            }
        }
    }

    void data_byte(uint8_t byte) {
        // The byte is stored before the cursor moves. At the window's end the inner coordinate
        // returns to its start and the outer one advances or wraps, so with the full 80-column
        // window column 79 is followed by column 0 of the next row.
        memory[row][column] = byte;
        if (vertical_addressing) {
            if (row++ >= row_end) {
                row = row_start;
                column = column >= column_end ? column_start : column + 1;
            }
        } else if (column++ >= column_end) {
            column = column_start;
            row = row >= row_end ? row_start : row + 1;
        }
    }

    // Glass row `y` into `out` (160 levels): one memory row, read as whole column bytes.
    void row_of_glass(int y, uint8_t* out) const {
        const int rows = mux + 1 < kOledHeight ? mux + 1 : kOledHeight;
        if (y >= rows) {
            std::memset(out, 0, kOledWidth);
            return;
        }
        const int shown_y = com_remap ? kOledHeight - 1 - y : y;
        const int memory_row = (shown_y + start_line + kMemoryRows + kWiredOffset - offset) % kMemoryRows;
        const uint8_t* bytes = memory[memory_row].data();
        const uint8_t flip = inverse ? 0x0F : 0x00;
        if (display_mode == 0xA5) {
            std::memset(out, 15 ^ flip, kOledWidth);
            return;
        }
        // Memory x is glass x with segment remap on, mirrored without it; the left pixel of a
        // column byte is its low nibble.
        for (int at = 0; at < kOledWidth / 2; ++at) {
            const uint8_t byte = bytes[at];
            const uint8_t left = (byte & 0x0F) ^ flip;
            const uint8_t right = (byte >> 4) ^ flip;
            if (segment_remap) {
                out[2 * at] = left;
                out[2 * at + 1] = right;
            } else {
                out[kOledWidth - 1 - 2 * at] = left;
                out[kOledWidth - 2 - 2 * at] = right;
            }
        }
    }

    // What changes how the memory is shown (not where data goes): a command that touches it
    // needs the picture rebuilt.
    auto shown_settings() const {
        return std::make_tuple(display_on, contrast, start_line, offset, mux, segment_remap, com_remap, display_mode,
                               inverse);
    }
};

struct Panel {
    std::mutex lock;
    Controller controller;
    bool supply = false;
    OledImage image;
    uint64_t image_version = 0;
    // Without a listener the picture is built when it is read: the controller keeps everything it
    // is built from until the next change, which comes through here again.
    bool image_stale = false;
    uint64_t data_bytes = 0;
    uint64_t frame_signals = 0;
    uint64_t frame_writes = 0;
    uint64_t supply_generation = 0;
    std::function<void()> listener;
};

Panel& panel() {
    static Panel instance;
    return instance;
}

OledImage compute_image(const Panel& p) {
    OledImage image;
    image.contrast = p.controller.contrast;
    image.lit = p.supply && p.controller.display_on;
    if (!image.lit) return image;
    for (int y = 0; y < kOledHeight; ++y) p.controller.row_of_glass(y, &image.gray[y * kOledWidth]);
    return image;
}

// Builds the picture; true when it changed. Called with the lock held.
bool update_image_locked(Panel& p) {
    p.image_stale = false;
    OledImage image = compute_image(p);
    if (image.gray == p.image.gray && image.contrast == p.image.contrast && image.lit == p.image.lit) return false;
    p.image = image;
    ++p.image_version;
    return true;
}

// Called with the lock held; returns the listener to call after leaving it, if the image changed.
std::function<void()> refresh_locked(Panel& p) {
    if (!p.listener) {
        p.image_stale = true;
        return nullptr;
    }
    return update_image_locked(p) ? p.listener : nullptr;
}

MachineTime frame_period_locked(const Controller& c) {
    const double divide = (c.clock & 0x0F) + 1;
    const double oscillator_hz = 850000.0 + 75000.0 * (c.clock >> 4);
    const double phases = (c.precharge & 0x0F) + (c.precharge >> 4) + 50;
    const double lines = c.mux + 1;
    return static_cast<MachineTime>(1e6 * divide * phases * lines / oscillator_hz);
}

void arm_frame_signal(uint64_t generation);

// Must be called with the panel lock held, as it reads the controller. The period is computed at
// each arming, so a new clock or multiplex setting takes effect after the event already scheduled.
void arm_frame_signal(uint64_t generation) {
    Panel& p = panel();
    const MachineTime period = frame_period_locked(p.controller);
    machine_schedule_in(period, [generation] {
        Panel& q = panel();
        {
            std::lock_guard<std::mutex> guard(q.lock);
            // An event left over from an earlier supply period ends here. Without the generation
            // test, switching off and on quickly would leave two chains running and double the
            // signal rate.
            if (generation != q.supply_generation || !q.supply) return;
            ++q.frame_signals;
            arm_frame_signal(generation);
        }
        machine_irq_raise(kOledIrqFrameSignal);
    });
}

void report(const std::vector<std::string>& complaints) {
    for (const std::string& complaint : complaints) {
        const std::string line = "!! SSD1320 model: " + complaint + "\r\n";
        log_port_write(line.data(), line.size());
    }
}

}  // namespace

void oled_spi_write(const uint8_t* data, size_t size, bool data_line) {
    Panel& p = panel();
    std::function<void()> listener;
    std::vector<std::string> complaints;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        Controller& c = p.controller;
        // The picture is rebuilt once per transfer of display data, and after commands only when
        // they changed how the memory is shown (address windows, the usual commands of a frame,
        // never do).
        bool rebuild = data_line;
        if (data_line) {
            c.data_bytes(data, size);
            p.data_bytes += size;
            if (size >= static_cast<size_t>(kOledWidth * kOledHeight / 2)) ++p.frame_writes;
        } else {
            const auto shown = c.shown_settings();
            for (size_t i = 0; i < size; ++i) c.command_byte(data[i]);
            rebuild = shown != c.shown_settings();
        }
        complaints.swap(c.complaints);
        if (rebuild) listener = refresh_locked(p);
    }
    report(complaints);
    if (listener) listener();
}

void oled_supply(bool on) {
    Panel& p = panel();
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        // A repeated "on" must stop here, or it would start a second chain of frame events.
        if (p.supply == on) return;
        p.supply = on;
        const uint64_t generation = ++p.supply_generation;
        if (on) arm_frame_signal(generation);
        listener = refresh_locked(p);
    }
    if (listener) listener();
}

bool oled_supply_on() {
    Panel& p = panel();
    std::lock_guard<std::mutex> guard(p.lock);
    return p.supply;
}

void oled_reset() {
    Panel& p = panel();
    std::lock_guard<std::mutex> guard(p.lock);
    p.controller = Controller{};
    p.supply = false;
    ++p.supply_generation;
    p.image = OledImage{};
    ++p.image_version;
    p.image_stale = false;
    p.data_bytes = p.frame_signals = p.frame_writes = 0;
}

OledImage oled_image() {
    Panel& p = panel();
    std::lock_guard<std::mutex> guard(p.lock);
    if (p.image_stale) update_image_locked(p);
    return p.image;
}

uint64_t oled_image_version() {
    Panel& p = panel();
    std::lock_guard<std::mutex> guard(p.lock);
    if (p.image_stale) update_image_locked(p);
    return p.image_version;
}

std::vector<uint8_t> oled_image_gray8() {
    const OledImage image = oled_image();
    return oled_gray8_of(image, oled_gray_table());
}

std::array<uint8_t, kOledGrayLevels> oled_gray_table() {
    Panel& p = panel();
    std::lock_guard<std::mutex> guard(p.lock);
    return p.controller.gray_table;
}

std::vector<uint8_t> oled_gray8_of(const OledImage& image, const std::array<uint8_t, kOledGrayLevels>& gray_table) {
    std::vector<uint8_t> out(image.gray.size(), 0);
    if (!image.lit) return out;
    // Light follows the pulse width and the drive current; the eye adapts to a dim panel, which the
    // square root of the current's share stands for. Sixteen levels: one conversion each.
    const double current = std::sqrt(image.contrast / 255.0);
    std::array<uint8_t, 16> shown{};
    for (int level = 1; level < 16; ++level) {
        const double light = std::min(1.0, gray_table[level - 1] / kPulseMax) * current;
        const double encoded = light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1 / 2.4) - 0.055;
        shown[level] = static_cast<uint8_t>(std::lround(encoded * 255));
    }
    for (size_t i = 0; i < image.gray.size(); ++i) out[i] = shown[image.gray[i] & 0x0F];
    return out;
}

void oled_set_change_listener(std::function<void()> listener) {
    Panel& p = panel();
    std::lock_guard<std::mutex> guard(p.lock);
    if (p.image_stale) update_image_locked(p);  // a new listener hears of changes from the picture shown now
    p.listener = std::move(listener);
}

OledCounters oled_counters() {
    Panel& p = panel();
    std::lock_guard<std::mutex> guard(p.lock);
    return {p.data_bytes, p.frame_signals, p.controller.unknown, p.frame_writes};
}

MachineTime oled_frame_period_us() {
    Panel& p = panel();
    std::lock_guard<std::mutex> guard(p.lock);
    return frame_period_locked(p.controller);
}
