// A program on the host (a test's time or update server) started for a scenario: it prints
// "... 127.0.0.1:PORT" once it listens, and ends with the scenario.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// A program on the host that prints "... 127.0.0.1:PORT" once it listens (or listens on
// `known_port`); ended with the test.
class HostServer {
public:
    explicit HostServer(const std::vector<std::string>& command, int known_port = 0) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            std::vector<char*> argv;
            std::vector<std::string> copies = command;
            for (std::string& argument : copies) argv.push_back(argument.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        fd_ = out[0];
        port_ = known_port;
        if (known_port != 0) return;
        std::string text;
        char buffer[256];
        pollfd item{fd_, POLLIN, 0};
        while (text.find('\n') == std::string::npos && poll(&item, 1, 10000) > 0) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, size_t(n));
        }
        const size_t at = text.find("127.0.0.1:");
        if (at != std::string::npos) port_ = std::stoi(text.substr(at + 10));
    }
    ~HostServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    int port_ = 0;
};
