// The simulated device started in the background as a person starts it, with forwards from free
// host ports, for benchmarks that talk to it from the host. The log goes to a file, so a chatty
// device never blocks on a pipe nobody reads.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class BenchSim {
public:
    // `forwards`: device ports; each gets a free host port. `wrapper` (may be empty) is run with the
    // program and its options as its arguments (valgrind, for instance).
    BenchSim(const std::string& binary, const std::string& clock, const std::vector<uint16_t>& device_ports,
             const std::vector<std::string>& wrapper = {});
    ~BenchSim();

    uint16_t host_port(size_t index) const { return host_ports_[index]; }
    pid_t pid() const { return pid_; }
    // Host CPU seconds (user and system) the program has used so far.
    double cpu_seconds() const;
    // Stops the program (SIGTERM) and waits for it.
    void stop();

private:
    pid_t pid_ = -1;
    std::string folder_;
    std::vector<uint16_t> host_ports_;
};

// Connects to 127.0.0.1:`port`; -1 on failure.
int bench_connect(uint16_t port);
// Host CPU seconds this process has used so far.
double bench_own_cpu_seconds();
