// Boot loader fault scripts and the co-processor's flash in the data folder: the simulator's way
// to rehearse a boot loader that refuses an image, says nothing, or breaks the Kermit sequence,
// and to keep an installed radio firmware across runs as the chip's flash does.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "models/coprocessor/boot_loader.h"
#include "models/coprocessor/boot_loader_fault_script.h"
#include "models/coprocessor/coprocessor.h"

namespace {

// Connects fault scripts and a stored firmware version to the attached co-processor. A script is
// parsed whole before its first step is scheduled; each step then runs as a model event that takes
// the serial lock and passes its fault through inject() to the boot loader. The version file is
// read once when the path is set and rewritten from a hook, with reader and writer keeping the
// same order of eight numbers.
void inject(CoprocessorBootLoader& boot_loader, BootLoaderFault fault) {
    switch (fault) {
    case BootLoaderFault::RefuseOn: boot_loader.set_refuse(true); return;
    case BootLoaderFault::RefuseOff: boot_loader.set_refuse(false); return;
    case BootLoaderFault::SilentOn: boot_loader.set_silent(true); return;
    case BootLoaderFault::SilentOff: boot_loader.set_silent(false); return;
    case BootLoaderFault::BadSequence: boot_loader.break_next_sequence(); return;
    }
}

// "chip rom major minor security patch customer build" in decimal.
bool read_version(const std::string& path, CoprocessorFirmwareVersion* version) {
    std::ifstream file(path);
    unsigned fields[8];
    for (unsigned& field : fields) {
        // Read as unsigned because extraction into a uint8_t would take a single character, '1'
        // from "17". A missing file, a non-number or a value above 255 leaves *version untouched.
        if (!(file >> field) || field > 0xFF) return false;
    }
    *version = CoprocessorFirmwareVersion{static_cast<uint8_t>(fields[0]), static_cast<uint8_t>(fields[1]),
                                          static_cast<uint8_t>(fields[2]), static_cast<uint8_t>(fields[3]),
                                          static_cast<uint8_t>(fields[4]), static_cast<uint8_t>(fields[5]),
                                          static_cast<uint8_t>(fields[6]), static_cast<uint8_t>(fields[7])};
    return true;
}

void write_version(const std::string& path, const CoprocessorFirmwareVersion& v) {
    // The old file is replaced by a rename, so a write that fails midway leaves it as it was. The
    // block below closes the stream, and so flushes it, before the rename.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::trunc);
        file << unsigned(v.chip_id) << ' ' << unsigned(v.rom_id) << ' ' << unsigned(v.major) << ' ' << unsigned(v.minor)
             << ' ' << unsigned(v.security) << ' ' << unsigned(v.patch) << ' ' << unsigned(v.customer_id) << ' '
             << unsigned(v.build) << '\n';
        if (!file) return;
    }
    std::rename(temporary.c_str(), path.c_str());
}

}  // namespace

std::string coprocessor_schedule_boot_loader_faults(const std::string& script) {
    std::vector<BootLoaderFaultStep> steps;
    const std::string problem = boot_loader_fault_script_parse(script, &steps);
    if (!problem.empty()) return problem;
    for (const BootLoaderFaultStep& step : steps) {
        machine_schedule_at(step.when_us, [step] {
            std::lock_guard<std::recursive_mutex> guard(uart_lock());
            // Looked up when the step fires, not when it is scheduled; with no co-processor
            // attached then, the step does nothing.
            if (Coprocessor* attached = coprocessor()) inject(attached->boot_loader(), step.fault);
        });
    }
    return "";
}

void coprocessor_keep_firmware_in(const std::string& path) {
    std::lock_guard<std::recursive_mutex> guard(uart_lock());
    Coprocessor* attached = coprocessor();
    if (attached == nullptr) return;
    CoprocessorFirmwareVersion version;
    // Applied before the hook is set, so loading cannot write the same values back through it.
    // Without a readable file the chip keeps the version it has.
    if (read_version(path, &version)) attached->install_firmware_version(version);
    attached->set_firmware_installed_hook([path](const CoprocessorFirmwareVersion& installed) { write_version(path, installed); });
}
