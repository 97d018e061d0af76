// The co-processor's ROM boot loader, as it answers on the serial line after a reset with the
// boot-select line low.
//
// At 115200 baud it answers any byte with "Enter 'U'" (once per 100 ms at most), and "U" with its menu (its version line
// "BootLoader Version 1.2.0", the commands, "Enter Next Command"). "b" lists the line speeds
// ("0 9600" ... "5 115200"); a speed's character switches the line to it, and on that speed it
// echoes "U" until three have come, then says "Baud Rate was updated successfully!" and shows the
// menu again. "B" (a network-processor image) asks "Enter Wireless Image No(0-f)", "4" (an
// application image) "Enter M4 Image No(1-f)"; a slot then gets "Send NWP firmware(*.rps) " or
// "Send MCU firmware(*.rps)" and a Kermit receiver takes the file. After the installation time it
// says "Upgradation Successful" or "Upgradation Failed". An image is installed when it holds at
// least the 64-byte header and names the co-processor's chip; a network-processor image's header
// version becomes the firmware's version from the next boot of the firmware on (the co-processor
// reports it as "sl_nwp_firmware").
//
// Runs under the serial lock, in model events and in calls from tests and the HAL.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "kernel/machine.h"
#include "models/coprocessor/kermit_receiver.h"

class Coprocessor;
struct CoprocessorFirmwareVersion;

// One image the boot loader took, whether it installed it or not.
struct CoprocessorBootLoaderImage {
    bool network = false;  // the network processor's (radio stack) image, else the application's
    char slot = 0;
    std::vector<uint8_t> image;
    bool installed = false;
};

class CoprocessorBootLoader {
public:
    static constexpr const char* kVersionLine = "BootLoader Version 1.2.0";
    static constexpr size_t kImageHeaderSize = 64;

    explicit CoprocessorBootLoader(Coprocessor& chip) : chip_(chip) {}

    // The chip came out of reset with boot-select low / went into reset.
    void start();
    void stop();
    bool running() const { return state_ != State::Off; }

    // ---- Faults ----
    // Every installation fails ("Upgradation Failed").
    void set_refuse(bool refuse) { refuse_ = refuse; }
    // It answers nothing at all.
    void set_silent(bool silent) { silent_ = silent; }
    // The next Kermit acknowledgement carries a wrong sequence number.
    void break_next_sequence() { break_sequence_ = true; }
    // How long an installation takes (default 2 s).
    void set_install_time(MachineTime install_time_us) { install_time_us_ = install_time_us; }

    // ---- Record ----
    const std::vector<CoprocessorBootLoaderImage>& images() const { return images_; }
    // The line speed it listens at now.
    uint32_t baud_rate() const;
    // Why the latest Kermit transfer failed (empty when none did).
    const std::string& kermit_error() const { return kermit_error_; }
    // The longest packet (data and check) it was sent, over all transfers.
    size_t longest_packet() const { return longest_packet_; }

private:
    // TransferFailed: a refused Kermit transfer; the rest of what the sender had on the way is not
    // taken for menu commands, until the next reset.
    enum class State { Off, WaitLeader, Menu, RateChoice, RateLeader, SlotChoice, Kermit, TransferFailed, Installing };

    void arm();
    void on_bytes(size_t count);
    void on_menu_byte(uint8_t byte);
    void on_kermit_byte(uint8_t byte);
    void say(const std::string& text);
    void send(std::vector<uint8_t> bytes);
    void transmit_next();
    void show_menu();
    void finish_transfer();
    void install();

    Coprocessor& chip_;
    State state_ = State::Off;
    uint64_t generation_ = 0;
    uint8_t rx_[kKermitReceiverLongLength + 16] = {};
    std::deque<std::vector<uint8_t>> tx_queue_;
    bool tx_busy_ = false;
    int leaders_ = 0;
    MachineTime next_prompt_at_ = 0;
    bool network_ = false;
    char slot_ = 0;
    KermitPacketParser parser_;
    KermitFileReceiver receiver_;
    size_t longest_packet_ = 0;
    std::string kermit_error_;
    std::vector<CoprocessorBootLoaderImage> images_;
    bool refuse_ = false;
    bool silent_ = false;
    bool break_sequence_ = false;
    MachineTime install_time_us_ = 2'000'000;
};

// The version an image's header holds (offsets 12 and 44); none when the image is shorter.
bool coprocessor_image_version(const std::vector<uint8_t>& image, CoprocessorFirmwareVersion* version);
