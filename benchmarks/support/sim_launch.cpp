/*
 * Launches a program as a child process with its own temporary folder, and gives the host-side
 * helpers for connecting to it and reading CPU time. The constructor picks host ports, builds the
 * argument list, then forks and execs; it returns without waiting for the child to listen, so
 * callers must retry their first connection. The pid it stores is what the CPU reading and the
 * stop work on.
 */
#include "sim_launch.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

uint16_t free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in the address makes the kernel choose an unused port, which getsockname then
    // reports.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

}  // namespace

BenchSim::BenchSim(const std::string& binary, const std::string& clock, const std::vector<uint16_t>& device_ports,
                   const std::vector<std::string>& wrapper) {
    folder_ = (std::filesystem::temp_directory_path() / ("orvex_bench_" + std::to_string(getpid()))).string();
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    // The wrapper comes first, so when present it becomes argv[0] and receives the program as an
    // argument.
    std::vector<std::string> arguments = wrapper;
    arguments.insert(arguments.end(), {binary, "--data", folder_ + "/data", "--time", clock, "--stop-after", "86400000",
                                       "--log", folder_ + "/log.txt"});
    for (uint16_t device_port : device_ports) {
        // Ports are kept in the order of `device_ports`, so host_port(0) belongs to the first one;
        // host port 40001 for device port 80 gives "40001:80".
        host_ports_.push_back(free_port());
        arguments.push_back("--forward");
        arguments.push_back(std::to_string(host_ports_.back()) + ":" + std::to_string(device_port));
    }
    pid_ = fork();
    if (pid_ == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only if execvp fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
}

BenchSim::~BenchSim() {
    stop();
    std::filesystem::remove_all(folder_);
}

double BenchSim::cpu_seconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name (which may hold spaces) start after its closing parenthesis.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    // The first field after the parenthesis is number 3; 14 and 15 are user and system time in
    // clock ticks, so 150 + 50 ticks at 100 per second give 2.0 s.
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) user = std::stoull(field);
        if (index == 15) {
            system = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void BenchSim::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Makes a second call, such as the destructor's after an explicit stop, return early; kill
    // with -1 would signal every process it may.
    pid_ = -1;
}

int bench_connect(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

double bench_own_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
