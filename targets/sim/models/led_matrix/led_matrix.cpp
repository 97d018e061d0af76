// The front LED matrix model: the chain's decoder, the chips' registers and frame memory, the scan
// and the power line. One lock guards all of it; interrupts are raised after the state changed.
#include "models/led_matrix/led_matrix.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "models/log_port.h"

namespace {

constexpr int kChipOutputs = 16;
constexpr int kWordBits = 16;
constexpr int kGroupClocks = kLedMatrixChips * kWordBits;  // one word per chip
constexpr double kChainClockMhz = 20.0;                    // 160 MHz / 8
constexpr int kClocksPerByte = 4;
constexpr MachineTime kScanLineUs = 18;                     // 180 ticks at 10 MHz
constexpr MachineTime kScanCompareUs = 17;                  // tick 170
constexpr MachineTime kScanCycleUs = kScanLineUs * kLedMatrixScanLines;
constexpr uint8_t kScanByteBlank = 0x20;
constexpr size_t kWordBytes = kWordBits / kClocksPerByte;
constexpr size_t kGroupBytes = kLedMatrixChips * kWordBytes;

// A stream byte's two lines apart: its data bits (6, 4, 2, 0) as a nibble in bits 0..3, its latch
// enable bits (7, 5, 3, 1) as a nibble in bits 16..19, the first clock highest in each.
constexpr std::array<uint32_t, 256> kSpread = [] {
    std::array<uint32_t, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        uint32_t data = 0, latch = 0;
        for (int pair = 3; pair >= 0; --pair) {
            data = (data << 1) | ((byte >> (2 * pair)) & 1);
            latch = (latch << 1) | ((byte >> (2 * pair + 1)) & 1);
        }
        table[byte] = data | (latch << 16);
    }
    return table;
}();

// Commands: the number of clocks latch enable stays high at the end of a word.
enum Command : int {
    DataLatch = 1,
    WriteCfg5Dbg = 2,
    Vsync = 3,
    WriteCfg1 = 4,
    WriteCfg4 = 10,
    EnOp = 12,
    DisOp = 13,
    Preactive = 14,
    Mbist = 15,
};

// The eight data bits of two stream bytes (the first byte's highest), for the groups of a frame.
const std::array<uint8_t, 65536>& pair_data() {
    static const auto table = [] {
        auto bits = std::make_unique<std::array<uint8_t, 65536>>();
        for (int pair = 0; pair < 65536; ++pair) {
            (*bits)[pair] = static_cast<uint8_t>((kSpread[pair >> 8] & 0x0F) << 4 | (kSpread[pair & 0xFF] & 0x0F));
        }
        return bits;
    }();
    return *table;
}

// The chain of chips as the stream leaves it.
struct Chain {
    // Bits enter at the highest index and move down, so after 144 clocks the first word sent sits
    // in shift[0] and the last one in shift[8].
    std::array<uint16_t, kLedMatrixChips> shift{};  // [0] farthest from the input
    int latch_run = 0;                              // clocks latch enable has been high
    uint64_t clocks_since_command = 0;
    int last_command = 0;
    bool preactive = false;
    bool operating = false;
    std::array<std::array<uint16_t, 4>, kLedMatrixChips> cfg{};
    // [scan line][output][chip]
    std::array<std::array<std::array<uint16_t, kLedMatrixChips>, kChipOutputs>, kLedMatrixScanLines> memory{};
    // Stays within 0..383, because the wrap in execute uses at most 24 lines of 16 outputs.
    int position = 0;  // the chips' write position: scan line x 16 + output
    uint64_t data_latches = 0;
    uint64_t vsyncs = 0;
    uint64_t refused = 0;
    std::vector<std::string> complaints;

    // The line count less one sits in bits 8 to 12 of the first chip's register 1, so a chain
    // without configuration scans one line. The field can ask for up to 32 lines; the cap keeps
    // the write position inside memory.
    int scan_lines() const {
        const int lines = ((cfg[0][0] >> 8) & 0x1F) + 1;
        return lines > kLedMatrixScanLines ? kLedMatrixScanLines : lines;
    }

    // Every refusal is counted, but only the first eight texts are kept until a caller swaps the
    // list out, so a long broken stream cannot flood the log.
    void refuse(const std::string& why) {
        ++refused;
        if (complaints.size() < 8) complaints.push_back(why);
    }

    // The chips take the shift registers into the frame memory at their write position.
    void store_group() {
        memory[position / kChipOutputs][position % kChipOutputs] = shift;
        position = (position + 1) % (scan_lines() * kChipOutputs);
        ++data_latches;
    }

    void execute(int command) {
        // The common case first: the next whole group of a frame.
        if (command == DataLatch && last_command == DataLatch && operating && clocks_since_command == kGroupClocks) {
            clocks_since_command = 0;
            preactive = false;
            return store_group();
        }
        execute_checked(command);
    }

    void execute_checked(int command) {
        const uint64_t clocks = clocks_since_command;
        const int previous = last_command;
        const bool was_preactive = preactive;
        clocks_since_command = 0;
        last_command = command;
        preactive = false;
        char why[160];
        if (command == DataLatch) {
            const bool whole_group = previous == DataLatch ? clocks == kGroupClocks : clocks >= kGroupClocks;
            if (!operating) return refuse("data latch while the chips are not operating");
            if (!whole_group) {
                std::snprintf(why, sizeof why, "data latch after %llu clocks, not a whole group of %d words",
                              static_cast<unsigned long long>(clocks), kLedMatrixChips);
                return refuse(why);
            }
            store_group();
        } else if (command == Vsync) {
            position = 0;
            ++vsyncs;
        } else if (command == Preactive) {
            preactive = true;
        } else if (command == WriteCfg5Dbg || (command >= WriteCfg1 && command <= WriteCfg4 && command % 2 == 0)) {
            if (!was_preactive || previous != Preactive || clocks != kGroupClocks) {
                std::snprintf(why, sizeof why, "register write %d without a preactive word and %d data words", command,
                              kLedMatrixChips);
                return refuse(why);
            }
            if (command == WriteCfg5Dbg) return;
            const int index = (command - WriteCfg1) / 2;
            for (int chip = 0; chip < kLedMatrixChips; ++chip) cfg[chip][index] = shift[chip];
        } else if (command == EnOp) {
            operating = true;
        } else if (command == DisOp) {
            operating = false;
        } else if (command > Mbist) {
            std::snprintf(why, sizeof why, "unknown command of %d latch clocks", command);
            refuse(why);
        }
        // Register reads and the memory self-test leave the chips as they are.
    }

    // Shifts `count` clocks (1 to 16) of serial data into the chain; `bits` holds them, the first
    // clock's bit highest.
    void shift_in(int count, uint16_t bits) {
        if (count == kWordBits) {
            std::memmove(&shift[0], &shift[1], (kLedMatrixChips - 1) * sizeof shift[0]);
            shift[kLedMatrixChips - 1] = bits;
            return;
        }
        for (int chip = 0; chip < kLedMatrixChips - 1; ++chip) {
            shift[chip] = static_cast<uint16_t>((shift[chip] << count) | (shift[chip + 1] >> (kWordBits - count)));
        }
        shift[kLedMatrixChips - 1] = static_cast<uint16_t>((shift[kLedMatrixChips - 1] << count) | bits);
    }

    // `count` clocks with latch enable steady at `latch_enable`. A command runs at the first clock
    // with latch enable low after it was high, before that clock shifts.
    void clocks(int count, bool latch_enable, uint16_t bits) {
        if (!latch_enable && latch_run > 0) {
            execute(latch_run);
            latch_run = 0;
        }
        shift_in(count, bits);
        if (latch_enable) latch_run += count;
        clocks_since_command += count;
    }

    // `count` clocks (up to 16) whose latch enable and data lines are `latch` and `data`, the first
    // clock's bits highest: split into runs of a steady latch enable.
    void clock_run(int count, uint16_t latch, uint16_t data) {
        int done = 0;
        while (done < count) {
            const int top = count - 1 - done;
            const bool level = ((latch >> top) & 1) != 0;
            int length = 1;
            while (length <= top && (((latch >> (top - length)) & 1) != 0) == level) ++length;
            const uint16_t bits = static_cast<uint16_t>((data >> (top + 1 - length)) & ((1u << length) - 1));
            clocks(length, level, bits);
            done += length;
        }
    }

    // Nine words with latch enable low but for the last clock of the last: a frame's group, the
    // shape of nearly every word of the stream.
    static bool is_data_group(const uint8_t* bytes) {
        uint64_t latch = 0;
        for (size_t at = 0; at + sizeof(uint64_t) <= kGroupBytes - kWordBytes; at += sizeof(uint64_t)) {
            uint64_t eight;
            std::memcpy(&eight, bytes + at, sizeof eight);
            latch |= eight;
        }
        uint32_t last;
        std::memcpy(&last, bytes + kGroupBytes - kWordBytes, sizeof last);
        return (latch & 0xAAAAAAAAAAAAAAAAull) == 0 && (last & 0xAAAAAAAAu) == 0x02000000u;
    }

    // Such a group in one step: what clocking it word by word gives (the command still pending
    // runs at its first clock; the shift registers end holding its nine words; latch enable is
    // high for its last clock).
    void take_data_group(const uint8_t* bytes) {
        if (latch_run > 0) {
            execute(latch_run);
            latch_run = 0;
        }
        const auto& data_of = pair_data();
        for (int chip = 0; chip < kLedMatrixChips; ++chip) {
            const uint8_t* word = bytes + chip * kWordBytes;
            shift[chip] = static_cast<uint16_t>(data_of[word[0] << 8 | word[1]] << 8 | data_of[word[2] << 8 | word[3]]);
        }
        latch_run = 1;
        clocks_since_command += kGroupClocks;
    }

    // Bits 7, 5, 3, 1 are latch enable and 6, 4, 2, 0 data, in time order. The line idles low
    // after the stream, which ends a command still in progress. Four bytes are one word's time:
    // a word whose latch enable rises at most once (the shape of every data and command word) is
    // taken in one step, anything else run by run.
    void feed(const uint8_t* bytes, size_t size) {
        size_t i = 0;
        for (; i + kWordBytes <= size; i += kWordBytes) {
            if (i + kGroupBytes <= size && is_data_group(bytes + i)) {
                take_data_group(bytes + i);
                i += kGroupBytes - kWordBytes;
                continue;
            }
            const uint32_t lines = (kSpread[bytes[i]] << 12) | (kSpread[bytes[i + 1]] << 8) |
                                   (kSpread[bytes[i + 2]] << 4) | kSpread[bytes[i + 3]];
            const auto data = static_cast<uint16_t>(lines);
            const auto latch = static_cast<uint16_t>(lines >> 16);
            if ((latch & (latch + 1)) != 0) {
                clock_run(kWordBits, latch, data);
                continue;
            }
            // Low for the word's first clocks, then high for the last `high` of them.
            const int high = latch == 0 ? 0 : std::bit_width(latch);
            if (high < kWordBits && latch_run > 0) {
                execute(latch_run);
                latch_run = 0;
            }
            shift_in(kWordBits, data);
            latch_run += high;
            clocks_since_command += kWordBits;
        }
        for (; i < size; ++i) {
            const uint32_t lines = kSpread[bytes[i]];
            clock_run(kClocksPerByte, static_cast<uint16_t>(lines >> 16), static_cast<uint16_t>(lines & 0x0F));
        }
        if (latch_run > 0) {
            execute(latch_run);
            latch_run = 0;
        }
    }
};

// What the LEDs show is a function of these, taken when the scan shows them.
struct ShownInputs {
    bool lit = false;
    int scan_lines = 0;
    std::array<uint8_t, 3> gain{};
    std::array<uint8_t, kLedMatrixScanLines> scan_table{};
    decltype(Chain::memory) memory{};
};

struct Panel {
    std::mutex lock;
    Chain chain;
    bool chain_port = false;
    // DMA of the chain
    bool dma_busy = false;
    bool dma_complete = false;
    bool dma_interrupt = false;
    bool stalled = false;
    uint64_t transfers = 0;
    // Scan
    bool scan_timer_configured = false;
    bool scan_running = false;
    MachineTime scan_start = 0;
    bool grayscale = false;
    bool scan_spi = false;
    const uint8_t* scan_table = nullptr;
    size_t scan_table_size = 0;
    bool scan_complete_interrupt = false;
    bool compare_interrupt = false;
    uint64_t scan_generation = 0;
    uint64_t compare_generation = 0;
    // The scan timer's compare of a scan's first line has fired and no transfer started since:
    // the one point of the scan cycle where a frame transfer may start.
    bool at_sync_point = false;
    // Power line
    bool driven_low = false;
    bool held_low = false;
    bool line_interrupt = false;
    // Picture
    LedMatrixImage image;
    uint64_t image_version = 0;
    // Without a listener nobody needs the picture at once: the inputs are kept and the picture is
    // built from them when it is read.
    ShownInputs shown;
    bool image_stale = false;
    std::function<void()> listener;
    uint64_t epoch = 0;  // bumped by reset: events of an earlier panel do nothing

    // Two parties can pull the line low; it is high only when neither does.
    bool powered() const { return !driven_low && !held_low; }
};

Panel& panel() {
    static Panel instance;
    return instance;
}

// Takes complaints that were swapped out of the chain, so the log port is written without the
// panel's lock.
void report(const std::vector<std::string>& complaints) {
    for (const std::string& complaint : complaints) {
        const std::string line = "!! LED matrix model: refused " + complaint + "\r\n";
        log_port_write(line.data(), line.size());
    }
}

// The columns of a 24-column block that one scan order byte selects (bit c for column c). The board
// drives the column lines through three 1-of-8 decoders: bits 0, 1 and 6 enable the decoders of
// columns 0-7, 8-15 and 16-23, bits 2, 3 and 4 are the address (bit 2 the highest), and bit 5
// disables every decoder.
uint32_t selected_columns(uint8_t byte) {
    if ((byte & kScanByteBlank) != 0) return 0;
    const int address = ((byte >> 2) & 1) << 2 | ((byte >> 3) & 1) << 1 | ((byte >> 4) & 1);
    uint32_t columns = 0;
    if ((byte & 0x01) != 0) columns |= 1u << address;
    if ((byte & 0x02) != 0) columns |= 1u << (8 + address);
    if ((byte & 0x40) != 0) columns |= 1u << (16 + address);
    return columns;
}

// The columns lit during scan line `line`: the shift register latches the byte sent during the
// line before at that line's end, so line L shows the table's entry L - 1.
uint32_t columns_of_line(const Panel& p, int line) {
    return selected_columns(p.scan_table[(line + kLedMatrixScanLines - 1) % kLedMatrixScanLines]);
}

bool scan_output_on(const Panel& p) {
    if (p.scan_table == nullptr || p.scan_table_size < kLedMatrixScanLines) return false;
    for (int line = 0; line < kLedMatrixScanLines; ++line) {
        if (columns_of_line(p, line) != 0) return true;
    }
    return false;
}

// What the LEDs show now. Lit only with power, operating chips, the grayscale clock and a scan that
// selects columns.
ShownInputs capture_inputs(const Panel& p) {
    ShownInputs inputs;
    const Chain& chain = p.chain;
    inputs.lit = p.powered() && chain.operating && p.grayscale && p.scan_running && p.scan_spi &&
                 p.scan_table != nullptr && p.scan_table_size >= kLedMatrixScanLines;
    if (!inputs.lit) return inputs;
    for (int channel = 0; channel < 3; ++channel) inputs.gain[channel] = (chain.cfg[channel][1] >> 1) & 0xFF;
    inputs.scan_lines = chain.scan_lines();
    std::memcpy(inputs.scan_table.data(), p.scan_table, kLedMatrixScanLines);
    inputs.memory = chain.memory;
    return inputs;
}

// Each scan line's frame memory lights the columns its scan byte selects; a column lit by two lines
// shows the light of both, one lit by none stays dark.
LedMatrixImage compute_image(const ShownInputs& inputs) {
    LedMatrixImage image;
    if (!inputs.lit) return image;
    image.gain = inputs.gain;
    std::array<uint32_t, kLedMatrixScanLines> columns_of{};
    uint32_t lit_once = 0, lit_again = 0;
    for (int line = 0; line < inputs.scan_lines; ++line) {
        columns_of[line] = selected_columns(inputs.scan_table[(line + kLedMatrixScanLines - 1) % kLedMatrixScanLines]);
        lit_again |= lit_once & columns_of[line];
        lit_once |= columns_of[line];
    }
    for (int line = 0; line < inputs.scan_lines; ++line) {
        const auto& memory = inputs.memory[line];
        for (uint32_t columns = columns_of[line]; columns != 0; columns &= columns - 1) {
            const int column = std::countr_zero(columns);
            const bool shared = (lit_again >> column & 1) != 0;
            for (int y = 0; y < kLedMatrixHeight; ++y) {
                const auto& words = memory[y >= 8 ? 15 - y : y + 8];
                for (int block = 0; block < 3; ++block) {
                    auto& pixel = image.pwm[y * kLedMatrixWidth + block * kLedMatrixScanLines + column];
                    const uint16_t* light = &words[3 * (2 - block)];
                    if (!shared) {
                        std::memcpy(pixel.data(), light, sizeof pixel);
                        continue;
                    }
                    for (int channel = 0; channel < 3; ++channel) {
                        const uint32_t sum = pixel[channel] + light[channel];
                        pixel[channel] = static_cast<uint16_t>(sum > 0xFFFF ? 0xFFFF : sum);
                    }
                }
            }
        }
    }
    return image;
}

// Builds the picture from the kept inputs; true when it changed. Called with the lock held.
bool update_image_locked(Panel& p) {
    p.image_stale = false;
    LedMatrixImage image = compute_image(p.shown);
    if (std::memcmp(image.pwm.data(), p.image.pwm.data(), sizeof image.pwm) == 0 && image.gain == p.image.gain) {
        return false;
    }
    p.image = image;
    ++p.image_version;
    return true;
}

// Recomputes the picture; tells the listener when it changed.
void refresh_image() {
    Panel& p = panel();
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        p.shown = capture_inputs(p);
        if (!p.listener) {
            p.image_stale = true;
            return;
        }
        if (!update_image_locked(p)) return;
        listener = p.listener;
    }
    if (listener) listener();
}

// The scan shows new memory or a new table at its next pass.
void refresh_image_after_a_scan() {
    const uint64_t epoch = panel().epoch;
    machine_schedule_in(kScanCycleUs, [epoch] {
        if (panel().epoch == epoch) refresh_image();
    });
}

// Registers, frame memory and the operating state all go, so the chips must be configured and
// enabled again after power returns.
void lose_power(Chain& chain) { chain = Chain{}; }

// The first moment strictly after now at which the period reaches the offset. With start 0, period
// 18 and offset 17, now = 16 gives 17 and now = 17 gives 35. Being strict, it never makes an event
// reschedule itself for the same instant. The early return keeps the subtraction below from going
// under zero.
MachineTime next_after(MachineTime now, MachineTime start, MachineTime period, MachineTime offset) {
    if (now < start + offset) return start + offset;
    const MachineTime periods = (now - start - offset) / period + 1;
    return start + offset + periods * period;
}

void arm_scan_complete();
void arm_compare();

// The caller must hold the lock; taking it here would deadlock, as the mutex is not recursive.
// With offset 0, the first event comes one full pass (432 us) after the scan starts, not at the
// start itself.
void arm_scan_complete() {
    Panel& p = panel();
    const MachineTime when = next_after(machine_now(), p.scan_start, kScanCycleUs, 0);
    const uint64_t generation = ++p.scan_generation;
    machine_schedule_at(when, [generation] {
        Panel& q = panel();
        {
            std::lock_guard<std::mutex> guard(q.lock);
            if (generation != q.scan_generation || !q.scan_complete_interrupt || !q.scan_running ||
                q.scan_table == nullptr)
                return;
            arm_scan_complete();  // again at the next scan, unless the handler disables it
        }
        // Raised outside the lock, so whatever it sets off can call back into the model.
        machine_irq_raise(kLedMatrixIrqScanDma);
    });
}

void arm_compare() {
    Panel& p = panel();
    const MachineTime when = next_after(machine_now(), p.scan_start, kScanLineUs, kScanCompareUs);
    const bool first_line = (when - p.scan_start) / kScanLineUs % kLedMatrixScanLines == 0;
    const uint64_t generation = ++p.compare_generation;
    machine_schedule_at(when, [generation, first_line] {
        Panel& q = panel();
        {
            std::lock_guard<std::mutex> guard(q.lock);
            if (generation != q.compare_generation || !q.compare_interrupt || !q.scan_running) return;
            q.at_sync_point = first_line;
            arm_compare();
        }
        machine_irq_raise(kLedMatrixIrqScanTimer);
    });
}

}  // namespace

// ---- Chain port ----

void led_matrix_chain_power(bool on) {
    Panel& p = panel();
    std::lock_guard<std::mutex> guard(p.lock);
    p.chain_port = on;
    if (!on) {
        // A completion event that finds the transfer no longer busy returns without feeding its
        // bytes or setting the flag.
        p.dma_busy = false;
        p.dma_complete = false;
        p.dma_interrupt = false;
    }
}

void led_matrix_chain_write_byte(uint8_t byte) {
    std::vector<std::string> complaints;
    {
        Panel& p = panel();
        std::lock_guard<std::mutex> guard(p.lock);
        // Without the port or the power the byte is lost; it is not kept for later.
        if (!p.chain_port || !p.powered()) return;
        p.chain.feed(&byte, 1);
        complaints.swap(p.chain.complaints);
    }
    report(complaints);
}

void led_matrix_chain_dma_start(const uint8_t* data, size_t size) {
    Panel& p = panel();
    auto copy = std::make_shared<std::vector<uint8_t>>(data, data + size);
    uint64_t epoch;
    std::vector<std::string> refused;
    bool stalled;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        if (!p.chain_port) return;
        // Once the scan runs, a transfer that starts anywhere else in the scan cycle tears the
        // frame memory the scan is showing. Judged in virtual time only: there an interrupt is
        // served at the device time it is raised, as on the chip; in real time a busy host serves
        // it late (the CPU thread enters the kernel when the host lets it), which says nothing
        // about the firmware.
        if (p.scan_running && !p.at_sync_point && p.powered() && machine_clock() == MachineClock::Virtual) {
            p.chain.refuse("frame transfer started outside the scan synchronisation (the compare of a scan's first line)");
        }
        p.at_sync_point = false;
        p.dma_busy = true;
        p.dma_complete = false;
        epoch = p.epoch;
        stalled = p.stalled;
        refused.swap(p.chain.complaints);
    }
    report(refused);
    if (stalled) return;
    const auto duration = static_cast<MachineTime>(std::ceil(size * kClocksPerByte / kChainClockMhz));
    machine_schedule_in(duration, [copy, epoch] {
        Panel& q = panel();
        std::vector<std::string> complaints;
        bool interrupt;
        {
            std::lock_guard<std::mutex> guard(q.lock);
            if (q.epoch != epoch || !q.dma_busy) return;
            if (q.powered()) q.chain.feed(copy->data(), copy->size());
            complaints.swap(q.chain.complaints);
            q.dma_busy = false;
            q.dma_complete = true;
            ++q.transfers;
            interrupt = q.dma_interrupt;
        }
        report(complaints);
        refresh_image_after_a_scan();
        if (interrupt) machine_irq_raise(kLedMatrixIrqChainDma);
    });
}

bool led_matrix_chain_dma_complete_flag() {
    Panel& p = panel();
    std::lock_guard<std::mutex> guard(p.lock);
    return p.dma_complete;
}

void led_matrix_chain_dma_clear_complete_flag() {
    Panel& p = panel();
    std::lock_guard<std::mutex> guard(p.lock);
    p.dma_complete = false;
}

void led_matrix_chain_dma_interrupt_enable(bool enable) {
    bool pend;
    {
        Panel& p = panel();
        std::lock_guard<std::mutex> guard(p.lock);
        // If a transfer completed while the interrupt was off, enabling it raises the interrupt at
        // once. Enabling it again while it is on raises nothing.
        pend = enable && !p.dma_interrupt && p.dma_complete;
        p.dma_interrupt = enable;
    }
    if (pend) machine_irq_raise(kLedMatrixIrqChainDma);
}

bool led_matrix_chain_dma_interrupt_enabled() {
    Panel& p = panel();
    std::lock_guard<std::mutex> guard(p.lock);
    return p.dma_interrupt;
}

// ---- Scan ----

void led_matrix_scan_timer_configure(bool configured) {
    {
        Panel& p = panel();
        std::lock_guard<std::mutex> guard(p.lock);
        p.scan_timer_configured = configured;
        if (!configured) {
            p.scan_running = false;
            p.compare_interrupt = false;
            p.at_sync_point = false;
        }
    }
    refresh_image();
}

void led_matrix_scan_timer_start() {
    Panel& p = panel();
    std::lock_guard<std::mutex> guard(p.lock);
    // A second start is ignored, so the running scan keeps its time base.
    if (!p.scan_timer_configured || p.scan_running) return;
    p.scan_running = true;
    p.scan_start = machine_now();
    // Interrupts enabled before the start have no event yet, as the enable calls arm one only
    // while the scan runs.
    if (p.scan_complete_interrupt) arm_scan_complete();
    if (p.compare_interrupt) arm_compare();
}

void led_matrix_scan_compare_interrupt_enable(bool enable) {
    Panel& p = panel();
    std::lock_guard<std::mutex> guard(p.lock);
    const bool was = p.compare_interrupt;
    p.compare_interrupt = enable;
    // Arms only on the change from off to on. While the scan is stopped,
    // led_matrix_scan_timer_start does it instead.
    if (enable && !was && p.scan_running) arm_compare();
}

void led_matrix_grayscale_clock_configure(bool configured) {
    {
        Panel& p = panel();
        std::lock_guard<std::mutex> guard(p.lock);
        p.grayscale = configured;
    }
    refresh_image();
}

void led_matrix_scan_spi_configure(bool configured) {
    {
        Panel& p = panel();
        std::lock_guard<std::mutex> guard(p.lock);
        p.scan_spi = configured;
    }
    refresh_image();
}

void led_matrix_scan_dma_configure(const uint8_t* table, size_t size) {
    {
        Panel& p = panel();
        std::lock_guard<std::mutex> guard(p.lock);
        p.scan_table = table;
        p.scan_table_size = table == nullptr ? 0 : size;
        // Detaching the table also switches this interrupt off; it must be enabled again after a
        // new table is set.
        if (table == nullptr) p.scan_complete_interrupt = false;
    }
    refresh_image();
}

void led_matrix_scan_complete_interrupt_enable(bool enable) {
    Panel& p = panel();
    std::lock_guard<std::mutex> guard(p.lock);
    const bool was = p.scan_complete_interrupt;
    p.scan_complete_interrupt = enable;
    if (enable && !was && p.scan_running) arm_scan_complete();
}

// ---- Power line ----

namespace {

// Applies one change to the line's inputs and handles the edge it causes. The callback runs with
// the lock held, so it must not call functions that take it.
void change_line(const std::function<void(Panel&)>& change) {
    Panel& p = panel();
    bool edge;
    bool interrupt;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        const bool before = p.powered();
        change(p);
        // Only the resulting level counts: driving low a line that is already held low is no edge,
        // and so causes no interrupt.
        edge = before != p.powered();
        if (edge && !p.powered()) lose_power(p.chain);
        interrupt = edge && p.line_interrupt;
    }
    // The picture is brought up to date before the interrupt, which both rising and falling edges
    // raise.
    if (edge) refresh_image();
    if (interrupt) machine_irq_raise(kLedMatrixIrqPowerLine);
}

}  // namespace

void led_matrix_power_line_drive_low(bool low) {
    change_line([low](Panel& p) { p.driven_low = low; });
}

void led_matrix_power_line_hold_low(bool hold) {
    change_line([hold](Panel& p) { p.held_low = hold; });
}

bool led_matrix_power_line_level() {
    Panel& p = panel();
    std::lock_guard<std::mutex> guard(p.lock);
    return p.powered();
}

void led_matrix_power_line_interrupt_enable(bool enable) {
    Panel& p = panel();
    std::lock_guard<std::mutex> guard(p.lock);
    p.line_interrupt = enable;
}

// ---- Simulator and tests ----

void led_matrix_reset() {
    Panel& p = panel();
    std::lock_guard<std::mutex> guard(p.lock);
    const uint64_t epoch = p.epoch + 1;
    const uint64_t version = p.image_version + 1;
    auto listener = p.listener;
    p.chain = Chain{};
    p.chain_port = p.dma_busy = p.dma_complete = p.dma_interrupt = p.stalled = false;
    p.transfers = 0;
    p.scan_timer_configured = p.scan_running = p.grayscale = p.scan_spi = false;
    p.scan_table = nullptr;
    p.scan_table_size = 0;
    p.scan_complete_interrupt = p.compare_interrupt = p.at_sync_point = false;
    p.driven_low = p.held_low = p.line_interrupt = false;
    p.image = LedMatrixImage{};
    p.image_version = version;
    p.shown = ShownInputs{};
    p.image_stale = false;
    p.listener = listener;
    p.epoch = epoch;
}

void led_matrix_set_chain_stalled(bool stalled) {
    Panel& p = panel();
    std::lock_guard<std::mutex> guard(p.lock);
    // Affects transfers started from now on; one already scheduled still completes.
    p.stalled = stalled;
}

LedMatrixImage led_matrix_image() {
    Panel& p = panel();
    std::lock_guard<std::mutex> guard(p.lock);
    if (p.image_stale) update_image_locked(p);
    return p.image;
}

uint64_t led_matrix_image_version() {
    Panel& p = panel();
    std::lock_guard<std::mutex> guard(p.lock);
    if (p.image_stale) update_image_locked(p);
    return p.image_version;
}

std::vector<uint8_t> led_matrix_image_rgb() { return led_matrix_rgb_of(led_matrix_image()); }

namespace {

// Light is linear in the PWM level and the current gain; a screen wants sRGB.
uint8_t srgb_of(uint16_t pwm, uint8_t gain) {
    const double light = pwm / 65535.0 * gain / 255.0;
    const double encoded = light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1 / 2.4) - 0.055;
    return static_cast<uint8_t>(std::lround(encoded * 255));
}

// The sRGB level of every PWM level at one gain, made once per gain that shows (the chips' gain is
// set at start and rarely changes).
const std::array<uint8_t, 65536>& srgb_table(uint8_t gain) {
    static std::mutex lock;
    static std::array<std::unique_ptr<std::array<uint8_t, 65536>>, 256> tables;
    std::lock_guard<std::mutex> guard(lock);
    auto& table = tables[gain];
    if (!table) {
        table = std::make_unique<std::array<uint8_t, 65536>>();
        for (int pwm = 0; pwm < 65536; ++pwm) (*table)[pwm] = srgb_of(static_cast<uint16_t>(pwm), gain);
    }
    return *table;
}

}  // namespace

std::vector<uint8_t> led_matrix_rgb_of(const LedMatrixImage& image) {
    std::vector<uint8_t> rgb(kLedMatrixWidth * kLedMatrixHeight * 3);
    for (int channel = 0; channel < 3; ++channel) {
        const auto& table = srgb_table(image.gain[channel]);
        for (size_t pixel = 0; pixel < image.pwm.size(); ++pixel) {
            rgb[pixel * 3 + (2 - channel)] = table[image.pwm[pixel][channel]];
        }
    }
    return rgb;
}

void led_matrix_set_change_listener(std::function<void()> listener) {
    Panel& p = panel();
    std::lock_guard<std::mutex> guard(p.lock);
    if (p.image_stale) update_image_locked(p);  // a new listener hears of changes from the picture shown now
    p.listener = std::move(listener);
}

LedMatrixCounters led_matrix_counters() {
    Panel& p = panel();
    std::lock_guard<std::mutex> guard(p.lock);
    LedMatrixCounters counters;
    counters.transfers = p.transfers;
    counters.data_latches = p.chain.data_latches;
    counters.vsyncs = p.chain.vsyncs;
    counters.refused = p.chain.refused;
    counters.operating = p.powered() && p.chain.operating;
    // Looks at the table alone, so it can be true while the scan is stopped.
    counters.scan_output_on = scan_output_on(p);
    return counters;
}

std::array<std::array<uint16_t, 4>, kLedMatrixChips> led_matrix_chip_registers() {
    Panel& p = panel();
    std::lock_guard<std::mutex> guard(p.lock);
    return p.chain.cfg;
}

LedMatrixDecodeResult led_matrix_decode_standalone(const uint8_t* data, size_t size) {
    Chain chain;
    // The stream is taken to start on enabled chips, so it needs no enable command of its own.
    chain.operating = true;
    // Bits 8 to 12 hold 0x17 = 23, which makes scan_lines return 24, so latches run through the
    // whole frame memory before they wrap.
    chain.cfg[0][0] = 0x1730;
    chain.feed(data, size);
    // The complaint texts are dropped with the local chain; only their number is returned.
    return {chain.data_latches, chain.refused};
}
