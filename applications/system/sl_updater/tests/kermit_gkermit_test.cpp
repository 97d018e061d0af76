// The Kermit sender against another receiver: Debian's gkermit ("gkermit -r") on a pseudo-terminal.
//
// gkermit answers the init packet with every parameter it supports (22 bytes: checkpointing,
// attributes and more after the 13 of the boot loader), and the sender takes only the boot
// loader's exact 13-byte acknowledgement. So the transfer ends right there, with the sender's
// reason; the packet it sent was one gkermit understood, as its answer shows.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "firmware_test.h"
#include "sl_updater/kermit.h"

namespace {

constexpr const char* kGkermit = "/usr/bin/gkermit";

struct Pty {
    int master = -1;
    std::string slave;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = ptsname(master);
        termios raw{};
        tcgetattr(master, &raw);
        cfmakeraw(&raw);
        tcsetattr(master, TCSANOW, &raw);
    }
    ~Pty() {
        if (master >= 0) close(master);
    }
};

// gkermit receiving into `folder` on the pty's other end.
pid_t start_gkermit(const std::string& slave, const std::string& folder) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setsid();
    const int fd = open(slave.c_str(), O_RDWR);
    termios raw{};
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
    dup2(fd, 0);
    dup2(fd, 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    if (chdir(folder.c_str()) != 0) _exit(127);
    execl(kGkermit, kGkermit, "-r", static_cast<char*>(nullptr));
    _exit(127);
}

std::vector<uint8_t> read_answer(int fd, int timeout_ms) {
    std::vector<uint8_t> answer;
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, answer.empty() ? timeout_ms : 200) <= 0) return answer;
        uint8_t chunk[512];
        const ssize_t size = read(fd, chunk, sizeof chunk);
        if (size <= 0) return answer;
        answer.insert(answer.end(), chunk, chunk + size);
        if (answer.back() == kKermitEnd) return answer;
    }
}

TEST(KermitSenderAndGkermit, GkermitsLongerInitAnswerIsRefused) {
    ASSERT_EQ(access(kGkermit, X_OK), 0) << "gkermit is missing: scripts/setup installs it";
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("orvex-gkermit-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    Pty pty;
    ASSERT_GE(pty.master, 0);
    const pid_t receiver = start_gkermit(pty.slave, folder.string());
    ASSERT_GT(receiver, 0);

    std::vector<uint8_t> answer;
    bool accepted = true;
    firmware_test_run([&] {
        const kermit_io_t io{[](void*, uint8_t*, size_t) -> int32_t { return 0; },
                             [](void* context, const uint8_t* data, size_t length) -> size_t {
                                 const ssize_t written = write(*static_cast<int*>(context), data, length);
                                 return written > 0 ? static_cast<size_t>(written) : 0;
                             }};
        kermit_t* kermit = kermit_alloc(&io, &pty.master);
        kermit_start(kermit, 2);
        answer = read_answer(pty.master, 5000);
        accepted = kermit_feed_serial_data(kermit, answer.data(), answer.size());
        kermit_free(kermit);
    });
    kill(receiver, SIGTERM);
    waitpid(receiver, nullptr, 0);
    std::filesystem::remove_all(folder);

    // gkermit took the init packet: it answered "Y" for sequence 0, with 22 parameters.
    ASSERT_GE(answer.size(), 6u) << "gkermit did not answer";
    EXPECT_EQ(answer[0], kKermitMark);
    EXPECT_EQ(answer[2], 32);   // sequence 0
    EXPECT_EQ(answer[3], 'Y');
    EXPECT_EQ(answer[1] - 32 - 3, 22);
    EXPECT_FALSE(accepted);
    EXPECT_NE(firmware_test_log().find("Invalid ACK packet size: 22"), std::string::npos) << firmware_test_log();
}

}  // namespace
