// Backup domain model. The clock is kept as an offset from device time; across process restarts
// it goes on from the saved value plus the host time that passed while the device was "off" in
// real time, and from the saved value alone in virtual time (so runs are reproducible).
#include "backup_domain.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "kernel/machine.h"

namespace {

// Keeps a small memory block and a clock in two files of one folder. The block is read as soon as
// the folder is set, but the clock file waits for the first call that needs the clock, because its
// result depends on device time at that moment. Nothing ticks: the clock is an offset added to
// device time on each read. Changes are written out at once, and the functions that touch the
// block or the clock hold one lock throughout.
struct RtcFile {
    uint32_t marker;
    uint32_t reserved;
    uint64_t epoch_ms;
    uint64_t host_wall_ms;
};

std::mutex domain_lock;
// Allocated once and never freed, so it outlives the destruction of static objects at exit.
std::string* folder = new std::string;
uint8_t sram[kBackupSramSize];
bool rtc_loaded = false;
int64_t rtc_offset_ms = 0;  // epoch ms = offset + device ms
uint32_t rtc_marker = 0;

uint64_t host_wall_ms() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::string path_of(const char* name) { return *folder + "/" + name; }

bool read_file(const std::string& path, void* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    const bool ok = std::fread(data, 1, size, file) == size;
    std::fclose(file);
    return ok;
}

// Written to a temporary name and renamed, so a crash of the host never leaves half a file.
void write_file(const std::string& path, const void* data, size_t size) {
    // With an empty folder the path would point into the root directory, so the state stays in
    // memory.
    if (folder->empty()) return;
    const std::string temporary = path + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) return;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    std::rename(temporary.c_str(), path.c_str());
}

uint64_t device_ms() { return machine_now() / 1000; }

void load_rtc() {
    if (rtc_loaded) return;
    // Set before the file is tried, so a missing or short file leaves offset 0 and marker 0 and is
    // not tried again.
    rtc_loaded = true;
    RtcFile saved{};
    if (folder->empty() || !read_file(path_of("rtc.bin"), &saved, sizeof saved)) return;
    uint64_t epoch = saved.epoch_ms;
    // The comparison keeps the unsigned subtraction from wrapping when the host clock went back.
    if (machine_clock() == MachineClock::Real && host_wall_ms() > saved.host_wall_ms) {
        epoch += host_wall_ms() - saved.host_wall_ms;
    }
    rtc_marker = saved.marker;
    // Epoch 5000 loaded at device ms 200 gives offset 4800, so at device ms 300 the clock reads
    // 5100.
    rtc_offset_ms = static_cast<int64_t>(epoch) - static_cast<int64_t>(device_ms());
}

void save_rtc_locked() {
    // Stores the clock's value, not the offset, which has meaning only against this run's device
    // time.
    const RtcFile saved{rtc_marker, 0, static_cast<uint64_t>(rtc_offset_ms + static_cast<int64_t>(device_ms())),
                        host_wall_ms()};
    write_file(path_of("rtc.bin"), &saved, sizeof saved);
}

}  // namespace

void backup_domain_set_folder(const std::string& path) {
    std::lock_guard<std::mutex> guard(domain_lock);
    *folder = path;
    // Its parents too: a data folder in a folder still to be made must hold the card from the start.
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
    std::memset(sram, 0, sizeof sram);
    read_file(path_of("nvm.bin"), sram, sizeof sram);
    rtc_loaded = false;
    rtc_offset_ms = 0;
    rtc_marker = 0;
}

const std::string& backup_domain_folder() { return *folder; }

void backup_domain_read_sram(uint8_t* out) {
    std::lock_guard<std::mutex> guard(domain_lock);
    std::memcpy(out, sram, sizeof sram);
}

void backup_domain_write_sram(const uint8_t* data) {
    std::lock_guard<std::mutex> guard(domain_lock);
    std::memcpy(sram, data, sizeof sram);
    write_file(path_of("nvm.bin"), sram, sizeof sram);
}

uint64_t backup_domain_rtc_now_ms() {
    std::lock_guard<std::mutex> guard(domain_lock);
    load_rtc();
    return static_cast<uint64_t>(rtc_offset_ms + static_cast<int64_t>(device_ms()));
}

void backup_domain_rtc_set_ms(uint64_t epoch_ms) {
    std::lock_guard<std::mutex> guard(domain_lock);
    // Needed although the offset is replaced: the save also writes the marker, and an unloaded one
    // would overwrite the stored value with 0.
    load_rtc();
    rtc_offset_ms = static_cast<int64_t>(epoch_ms) - static_cast<int64_t>(device_ms());
    save_rtc_locked();
}

uint32_t backup_domain_rtc_marker() {
    std::lock_guard<std::mutex> guard(domain_lock);
    load_rtc();
    return rtc_marker;
}

void backup_domain_rtc_set_marker(uint32_t value) {
    std::lock_guard<std::mutex> guard(domain_lock);
    load_rtc();
    rtc_marker = value;
    save_rtc_locked();
}

void backup_domain_save() {
    std::lock_guard<std::mutex> guard(domain_lock);
    // Saving a clock that was never loaded would overwrite the stored time.
    if (rtc_loaded) save_rtc_locked();
}

void backup_domain_power_loss() {
    std::lock_guard<std::mutex> guard(domain_lock);
    std::memset(sram, 0, sizeof sram);
    write_file(path_of("nvm.bin"), sram, sizeof sram);
    // Keeps a later call from bringing the old time back from the file.
    rtc_loaded = true;
    rtc_marker = 0;
    // Makes the clock read 0 at this moment: at device ms 700 the offset is -700.
    rtc_offset_ms = -static_cast<int64_t>(device_ms());
    save_rtc_locked();
}
