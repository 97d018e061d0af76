// Starting the stage from SRAM: the bytes go into an anonymous memory file that is executed in
// place of this process (fexecve), after the board's non-volatile state reached the data folder.
#include "models/stage_launch.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "models/backup_domain.h"
#include "models/console.h"
#include "models/log_port.h"

extern char** environ;

namespace {

std::vector<uint8_t>& sram() {
    static std::vector<uint8_t> area(kStageSramSize);
    return area;
}

uint64_t power_cut_write = 0;

void log_line(const std::string& text) {
    const std::string line = "[board] " + text + "\r\n";
    log_port_write(line.data(), line.size());
}

}  // namespace

uint8_t* stage_launch_sram(size_t* size) {
    *size = sram().size();
    return sram().data();
}

void stage_launch_set_power_cut(uint64_t write_number) { power_cut_write = write_number; }

void stage_launch_run() {
    backup_domain_save();
    const int fd = memfd_create("orvex_stage", MFD_CLOEXEC);
    size_t written = 0;
    while (fd >= 0 && written < sram().size()) {
        const ssize_t n = write(fd, sram().data() + written, sram().size() - written);
        if (n <= 0) break;
        written += size_t(n);
    }
    if (fd < 0 || written != sram().size()) {
        log_line("cannot hold the stage program");
        return;
    }
    std::vector<std::string> arguments = {"orvex_stage", "--data", backup_domain_folder()};
    if (power_cut_write != 0) {
        arguments.push_back("--power-cut");
        arguments.push_back(std::to_string(power_cut_write));
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    log_port_flush();
    console_model_detach();
    fexecve(fd, argv.data(), environ);
    log_line("the stage program does not start");
    close(fd);
}
