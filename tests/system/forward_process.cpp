/*
 * Runs the simulator as a child process, collects what it writes to stderr, and gives tests the
 * socket calls to talk to the device through a forwarded port. The constructor reads the log until
 * a port is announced; later reads append to the same text, so a search also finds what arrived
 * earlier. The child is reaped either when it is found to have ended or when it is stopped, and
 * its process id is cleared both times so that it is never signalled or waited for again. The
 * socket functions keep no state and report failure through their return value.
 */
#include "forward_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

// Never negative, because poll takes a negative time-out as "wait for ever". Part milliseconds are
// cut off: 0.7 ms left gives 0.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

// A failed pipe, a child that ends early and a time-out all leave port_ at 0, so a test must check
// port() before it connects. After a time-out the child is still running, and stop() or the
// destructor ends it.
ForwardedSim::ForwardedSim(const std::string& binary, const std::vector<std::string>& arguments, int timeout_ms) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(pipe_fds[1], STDERR_FILENO);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        close(pipe_fds[0]);
        signal(SIGPIPE, SIG_DFL);  // as from a shell, whatever the test process does with it
        // execv wants a list of non-const pointers closed by a null one. It does not change the
        // strings, so casting away const is harmless.
        std::vector<char*> argv{const_cast<char*>(binary.c_str())};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    // The parent must give up its copy of the writing end; otherwise read would never see the end
    // of the pipe after the child exits.
    close(pipe_fds[1]);
    log_fd_ = pipe_fds[0];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    constexpr char kMarker[] = "forwarding 127.0.0.1:";
    while (port_ == 0) {
        pollfd descriptor{log_fd_, POLLIN, 0};
        if (poll(&descriptor, 1, remaining_ms(deadline)) <= 0) break;
        char buffer[4096];
        const ssize_t got = read(log_fd_, buffer, sizeof buffer);
        if (got <= 0) break;
        log_.append(buffer, static_cast<size_t>(got));
        const size_t at = log_.find(kMarker);
        // sizeof counts the closing zero byte, hence the - 1: the marker is 21 characters long and
        // the port starts right behind it. atoi stops at the first character that is not a digit.
        if (at != std::string::npos) port_ = static_cast<uint16_t>(std::atoi(log_.c_str() + at + sizeof kMarker - 1));
    }
}

ForwardedSim::~ForwardedSim() { stop(); }

uint16_t ForwardedSim::port_to(uint16_t device_port, int timeout_ms) {
    // The line break is part of the search, so asking for port 80 does not match a line about port
    // 8070.
    const std::string ending = " to device port " + std::to_string(device_port) + "\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const size_t end = log_.find(ending);
        if (end != std::string::npos) {
            const size_t colon = log_.rfind(':', end);
            return colon == std::string::npos ? 0 : static_cast<uint16_t>(std::atoi(log_.c_str() + colon + 1));
        }
        pollfd descriptor{log_fd_, POLLIN, 0};
        if (log_fd_ < 0 || poll(&descriptor, 1, remaining_ms(deadline)) <= 0) return 0;
        read_log();
    }
}

void ForwardedSim::read_log() {
    if (log_fd_ < 0) return;
    char buffer[4096];
    // Without this the loop would block once the pipe is empty. The descriptor stays non-blocking
    // from here on; the child's writing end is not affected.
    fcntl(log_fd_, F_SETFL, O_NONBLOCK);
    ssize_t got;
    while ((got = read(log_fd_, buffer, sizeof buffer)) > 0) log_.append(buffer, static_cast<size_t>(got));
}

bool ForwardedSim::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    // A child ended by SIGTERM, signal 15, gives 128 + 15 = 143.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return false;
}

// Can be called more than once, and the destructor does so after a test's own call: each half runs
// only while its process or descriptor is still there.
void ForwardedSim::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    // Comes after the wait, so the last lines the program printed while ending are still
    // collected.
    if (log_fd_ >= 0) {
        char buffer[4096];
        fcntl(log_fd_, F_SETFL, O_NONBLOCK);
        ssize_t got;
        while ((got = read(log_fd_, buffer, sizeof buffer)) > 0) log_.append(buffer, static_cast<size_t>(got));
        close(log_fd_);
        log_fd_ = -1;
    }
}

int connect_local(uint16_t port, int timeout_ms) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Splits the limit into seconds and microseconds: 2500 ms become 2 and 500000. It holds for
    // each later blocking send and receive on the socket, which the caller has to close.
    timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string echo_through(int fd, const std::string& data, int timeout_ms) {
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return; without it SIGPIPE
    // could end the test process. The time limit below starts only after everything is sent.
    if (send(fd, data.data(), data.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(data.size())) return "";
    std::string back;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (back.size() < data.size()) {
        pollfd descriptor{fd, POLLIN, 0};
        if (poll(&descriptor, 1, remaining_ms(deadline)) <= 0) break;
        char buffer[65536];
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        back.append(buffer, static_cast<size_t>(got));
    }
    return back;
}

std::string read_until(int fd, const std::string& marker, int timeout_ms) {
    std::string text;
    // Time is counted in rounds of 10 ms, including rounds that read something, so the limit is
    // approximate. The text may lack the marker or run past it, and callers have to look for it
    // themselves.
    for (int waited = 0; waited < timeout_ms && text.find(marker) == std::string::npos; waited += 10) {
        char buffer[512];
        const ssize_t got = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got > 0) text.append(buffer, static_cast<size_t>(got));
        else if (got == 0) break;
        else usleep(10000);
    }
    return text;
}

// The forward listens before the device's console does, so an early connection is closed and
// tried again.
int open_session(uint16_t port) {
    // Pauses a quarter of a second after each failure, 10 seconds over 40 attempts, besides up to
    // 2 seconds waiting for each prompt. On success the prompt has already been read and the open
    // descriptor belongs to the caller.
    for (int attempt = 0; attempt < 40; ++attempt) {
        const int fd = connect_local(port, 10000);
        if (fd >= 0 && read_until(fd, ">: ", 2000).find(">: ") != std::string::npos) return fd;
        if (fd >= 0) close(fd);
        usleep(250000);
    }
    return -1;
}
