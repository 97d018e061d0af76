// The co-processor's boot loader: its menu on the serial line, the line speeds, and the Kermit
// reception and installation of an image.
#include "models/coprocessor/boot_loader.h"

#include <cstring>

#include "models/coprocessor/coprocessor.h"

namespace {

// Received bytes drive one state machine: arm() asks the port for bytes, on_bytes() hands each to
// the menu or the Kermit side according to state_, then arms again. Replies are queued by send()
// and leave one at a time, the next starting when the completion of the one before runs. start()
// and stop() raise generation_, so a port completion or installation timer from an earlier run
// finds a different number and does nothing. A finished transfer passes through finish_transfer()
// to install(), which returns to the menu.
constexpr uint32_t kMenuBaudRate = 115200;
constexpr int kLeadersToConfirm = 3;
constexpr MachineTime kPromptIntervalUs = 100'000;
constexpr size_t kVersionOffset = 12;     // build, security, minor, major
constexpr size_t kExtVersionOffset = 44;  // patch, customer id, ROM id, chip id

struct LineSpeed {
    char choice;
    uint32_t rate;
};
// Both the list shown after 'b' and the lookup of the chosen character read this table, so an
// entry added here appears in both.
constexpr LineSpeed kLineSpeeds[] = {
    {'0', 9600}, {'1', 38400}, {'2', 230400}, {'3', 460800}, {'4', 921600}, {'5', 115200},
};

constexpr const char* kMenu =
    "\r\n1 Load Default Image\r\n4 Select M4 Image\r\nB Select Wireless Image\r\nb Change UART Baud Rate\r\n"
    "\r\nEnter Next Command\r\n";

// Letters count in lower case only, so 'A' to 'F' are refused; '0' passes only for wireless
// images.
bool hex_digit(char c, bool allow_zero) {
    if (c == '0') return allow_zero;
    return (c >= '1' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

bool coprocessor_image_version(const std::vector<uint8_t>& image, CoprocessorFirmwareVersion* version) {
    // The last byte read is at offset 47, so 48 bytes are enough; a shorter image leaves *version
    // untouched.
    if (image.size() < kExtVersionOffset + 4) return false;
    const uint8_t* v = image.data() + kVersionOffset;
    const uint8_t* x = image.data() + kExtVersionOffset;
    version->build = v[0];
    version->security = v[1];
    version->minor = v[2];
    version->major = v[3];
    version->patch = x[0];
    version->customer_id = x[1];
    version->rom_id = x[2];
    version->chip_id = x[3];
    return true;
}

// ---- Life ----------------------------------------------------------------------------------------

void CoprocessorBootLoader::start() {
    ++generation_;
    state_ = State::WaitLeader;
    next_prompt_at_ = 0;
    tx_queue_.clear();
    tx_busy_ = false;
    chip_.port().set_baud_rate(kMenuBaudRate);
    arm();
}

void CoprocessorBootLoader::stop() {
    // A transmit completion that comes late must see a new number, or it would pop from the queue
    // emptied below.
    ++generation_;
    state_ = State::Off;
    tx_queue_.clear();
    tx_busy_ = false;
}

uint32_t CoprocessorBootLoader::baud_rate() const { return chip_.port().baud_rate(); }

// ---- Line ----------------------------------------------------------------------------------------

void CoprocessorBootLoader::arm() {
    if (state_ == State::Off || chip_.port().receive_armed()) return;
    // Menu characters are acted on singly, while Kermit takes as many bytes as the parser wants
    // next; the count must fit in rx_.
    const size_t count = state_ == State::Kermit ? parser_.wanted() : 1;
    const uint64_t generation = generation_;
    chip_.port().receive(rx_, count, [this, generation, count] {
        if (generation == generation_) on_bytes(count);
    });
}

void CoprocessorBootLoader::on_bytes(size_t count) {
    // state_ is read afresh for each byte, since the byte before may have moved it, for example
    // from Kermit to Installing.
    for (size_t i = 0; i < count && state_ != State::Off; ++i) {
        if (state_ == State::Kermit) {
            on_kermit_byte(rx_[i]);
        } else {
            on_menu_byte(rx_[i]);
        }
    }
    arm();
}

void CoprocessorBootLoader::say(const std::string& text) { send(std::vector<uint8_t>(text.begin(), text.end())); }

void CoprocessorBootLoader::send(std::vector<uint8_t> bytes) {
    // Silence drops new replies only: the states still advance, and replies already queued still
    // go out.
    if (silent_ || bytes.empty()) return;
    tx_queue_.push_back(std::move(bytes));
    transmit_next();
}

void CoprocessorBootLoader::transmit_next() {
    if (tx_busy_ || tx_queue_.empty()) return;
    tx_busy_ = true;
    const uint64_t generation = generation_;
    // The port gets a pointer into the front entry, so that entry is popped only on completion.
    // Adding to the back of a deque leaves its other elements in place, so send() may queue more
    // meanwhile.
    chip_.port().transmit(tx_queue_.front().data(), tx_queue_.front().size(), [this, generation] {
        if (generation != generation_) return;
        tx_busy_ = false;
        tx_queue_.pop_front();
        transmit_next();
    });
}

// ---- Menu ----------------------------------------------------------------------------------------

void CoprocessorBootLoader::show_menu() {
    state_ = State::Menu;
    say(std::string("\r\n") + kVersionLine + "\r\n" + kMenu);
}

void CoprocessorBootLoader::on_menu_byte(uint8_t byte) {
    const char c = static_cast<char>(byte);
    // What a UART at the wrong rate reads (top bit set), and line ends, mean nothing here.
    if (byte >= 0x80 || c == '\r' || c == '\n') return;
    switch (state_) {
    case State::WaitLeader:
        if (c == 'U') {
            show_menu();
        } else if (machine_now() >= next_prompt_at_) {
            // Once per 100 ms at most: a sender at another speed sends nothing but garbage.
            next_prompt_at_ = machine_now() + kPromptIntervalUs;
            say("\r\nEnter 'U' to continue\r\n");
        }
        return;
    case State::Menu:
        if (c == 'b') {
            state_ = State::RateChoice;
            std::string list = "\r\n";
            for (const LineSpeed& speed : kLineSpeeds) list += std::string(1, speed.choice) + " " + std::to_string(speed.rate) + "\r\n";
            say(list);
        } else if (c == 'B' || c == '4') {
            // Kept for the whole transfer: it decides whether slot 0 is allowed, which prompt
            // follows and whether install() changes the firmware version.
            network_ = c == 'B';
            state_ = State::SlotChoice;
            say(network_ ? "\r\nEnter Wireless Image No(0-f)\r\n" : "\r\nEnter M4 Image No(1-f)\r\n");
        } else if (c != 'U' && byte != 0) {
            say("\r\nInvalid command\r\nEnter Next Command\r\n");
        }
        return;
    case State::RateChoice:
        for (const LineSpeed& speed : kLineSpeeds) {
            if (speed.choice != c) continue;
            // '3' switches to 460800 without a reply; the 'U' exchange in RateLeader then confirms
            // the speed. A character outside the table leaves the speed alone and brings the menu
            // back.
            chip_.port().set_baud_rate(speed.rate);
            leaders_ = 0;
            state_ = State::RateLeader;
            return;
        }
        show_menu();
        return;
    case State::RateLeader:
        // Other bytes are not echoed and do not reset the count, so the three leaders need not be
        // adjacent. On the third, leaders_ goes from 2 to 3 and the test below lets it through.
        if (c != 'U') return;
        say("U");
        if (++leaders_ < kLeadersToConfirm) return;
        say("\r\nBaud Rate was updated successfully!\r\n");
        show_menu();
        return;
    case State::SlotChoice:
        if (!hex_digit(c, network_)) {
            state_ = State::Menu;
            say("\r\nInvalid image number\r\nEnter Next Command\r\n");
            return;
        }
        slot_ = c;
        parser_.reset();
        receiver_ = KermitFileReceiver{};
        // The request may come long before a transfer, so it waits in break_sequence_ and is
        // passed on once, after the receiver was replaced; handed over earlier, it would be lost
        // with the old receiver.
        if (break_sequence_) {
            break_sequence_ = false;
            receiver_.break_next_sequence();
        }
        kermit_error_.clear();
        state_ = State::Kermit;
        say(network_ ? "\r\nSend NWP firmware(*.rps) \r\n" : "\r\nSend MCU firmware(*.rps)\r\n");
        return;
    default:
        return;
    }
}

// ---- Kermit and installation ---------------------------------------------------------------------

void CoprocessorBootLoader::on_kermit_byte(uint8_t byte) {
    switch (parser_.feed(byte)) {
    case KermitPacketParser::Step::More:
        return;
    case KermitPacketParser::Step::Error:
        send(receiver_.refuse(parser_.error()));
        break;
    case KermitPacketParser::Step::Packet: {
        const KermitPacket& packet = parser_.packet();
        // One is added for the check, so 10 data bytes count as 11.
        if (packet.data.size() + 1 > longest_packet_) longest_packet_ = packet.data.size() + 1;
        send(receiver_.take(packet));
        break;
    }
    }
    if (receiver_.state() == KermitFileReceiver::State::Failed) {
        kermit_error_ = receiver_.error();
        state_ = State::TransferFailed;
    } else if (receiver_.state() == KermitFileReceiver::State::Done) {
        finish_transfer();
    }
}

void CoprocessorBootLoader::finish_transfer() {
    // Bytes that arrive in this state reach the default case of on_menu_byte() and are dropped.
    state_ = State::Installing;
    // Recorded before the outcome is known; after a reset during the installation the entry stays
    // marked as not installed.
    images_.push_back({network_, slot_, receiver_.file(), false});
    const uint64_t generation = generation_;
    chip_.schedule_in(install_time_us_, [this, generation] {
        if (generation == generation_) install();
    });
}

void CoprocessorBootLoader::install() {
    CoprocessorBootLoaderImage& image = images_.back();
    CoprocessorFirmwareVersion version;
    // The version is filled only when this is true, so the chip comparison must come after it. A
    // 50-byte image holds all version fields but still fails, being shorter than the header.
    const bool readable = image.image.size() >= kImageHeaderSize && coprocessor_image_version(image.image, &version);
    image.installed = !refuse_ && readable && version.chip_id == chip_.config().firmware_version.chip_id;
    if (image.installed && image.network) chip_.install_firmware_version(version);
    say(image.installed ? "\r\nUpgradation Successful\r\n" : "\r\nUpgradation Failed\r\n");
    state_ = State::Menu;
    say("\r\nEnter Next Command\r\n");
}
