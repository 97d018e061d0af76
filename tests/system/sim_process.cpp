// Launches the simulator binary with pipes on its standard streams.
#include "sim_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kFolderPrefix[] = "orvex-test-";

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void close_fd(int* fd) {
    if (*fd < 0) return;
    close(*fd);
    *fd = -1;
}

// ---- Temporary folders -------------------------------------------------------------------------

// The folder that holds every folder of one test process.
fs::path folder_root(pid_t pid) { return fs::temp_directory_path() / (kFolderPrefix + std::to_string(pid)); }

// A test process killed by ctest's time limit never reaches its clean-up: the next one removes
// what such processes left (folders named after a process that no longer exists).
void remove_folders_of_ended_processes() {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::temp_directory_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(kFolderPrefix)) continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + sizeof kFolderPrefix - 1, &end, 10);
        if (end == name.c_str() + sizeof kFolderPrefix - 1 || (*end != '\0' && *end != '-') || pid <= 0) continue;
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        fs::remove_all(entry.path(), error);
    }
}

// Removes this process's folders when it exits normally. The root is named after the process that
// exits, so a forked child cleans its own folders and not its parent's.
struct FolderCleanUp {
    FolderCleanUp() { remove_folders_of_ended_processes(); }
    ~FolderCleanUp() {
        std::error_code error;
        fs::remove_all(folder_root(getpid()), error);
    }
};

// ---- The child ---------------------------------------------------------------------------------

// Pipes for the child's standard input, output and error: [stream][0 read end, 1 write end].
struct Pipes {
    int fds[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    bool open() {
        for (auto& pair : fds) {
            if (pipe2(pair, O_CLOEXEC) != 0) return false;
        }
        return true;
    }
    void close_all() {
        for (auto& pair : fds) {
            close_fd(&pair[0]);
            close_fd(&pair[1]);
        }
    }
};

[[noreturn]] void exec_simulator(Pipes& pipes, const std::string& image, const std::vector<std::string>& arguments) {
    dup2(pipes.fds[0][0], STDIN_FILENO);
    dup2(pipes.fds[1][1], STDOUT_FILENO);
    dup2(pipes.fds[2][1], STDERR_FILENO);
    // The parent ignores SIGPIPE to survive a child that stops reading; the child starts as a shell
    // would start it.
    signal(SIGPIPE, SIG_DFL);
    std::vector<char*> argv;
    std::string binary = image;
    argv.push_back(binary.data());
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
}

// Writes what fits of the rest of `input`; closes the pipe when all is written or the child no
// longer reads.
void feed(int* fd, const std::string& input, size_t* written) {
    const ssize_t put = write(*fd, input.data() + *written, input.size() - *written);
    if (put > 0) *written += static_cast<size_t>(put);
    if ((put < 0 && errno != EAGAIN && errno != EINTR) || *written == input.size()) close_fd(fd);
}

// Appends what is readable; closes the pipe at its end.
void drain(int* fd, std::string* into) {
    char buffer[4096];
    const ssize_t got = read(*fd, buffer, sizeof buffer);
    if (got > 0) {
        into->append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        close_fd(fd);
    }
}

// Waits for the child's end until `deadline`; false if it is still running then.
bool wait_for_exit(pid_t child, Clock::time_point deadline, int* status) {
    for (;;) {
        const pid_t ended = waitpid(child, status, WNOHANG);
        if (ended == child) return true;
        if (ended < 0 && errno != EINTR) return true;
        if (remaining_ms(deadline) == 0) return false;
        usleep(1000);
    }
}

std::string describe(const std::vector<std::string>& arguments) {
    std::string text = "orvex_sim";
    for (const std::string& argument : arguments) text += " " + argument;
    return text;
}

std::string tail_of(const std::string& text, size_t size) {
    return text.size() <= size ? text : "..." + text.substr(text.size() - size);
}

}  // namespace

SimRun run_sim(const std::vector<std::string>& arguments, const std::string& input) {
    return run_sim(arguments, input, kSimRunTimeLimit);
}

SimRun run_sim(const std::vector<std::string>& arguments, const std::string& input,
               std::chrono::milliseconds time_limit) {
    return run_sim_image(ORVEX_SIM_BINARY, arguments, input, time_limit);
}

SimRun run_sim_image(const std::string& image, const std::vector<std::string>& arguments, const std::string& input,
                     std::chrono::milliseconds time_limit) {
    SimRun run;
    signal(SIGPIPE, SIG_IGN);
    Pipes pipes;
    if (!pipes.open()) {
        pipes.close_all();
        ADD_FAILURE() << "cannot make the pipes to start " << describe(arguments);
        return run;
    }
    const Clock::time_point deadline = Clock::now() + time_limit;
    const pid_t child = fork();
    if (child == 0) exec_simulator(pipes, image, arguments);
    close_fd(&pipes.fds[0][0]);
    close_fd(&pipes.fds[1][1]);
    close_fd(&pipes.fds[2][1]);
    if (child < 0) {
        pipes.close_all();
        ADD_FAILURE() << "cannot start " << describe(arguments);
        return run;
    }

    int& to_child = pipes.fds[0][1];
    int& from_console = pipes.fds[1][0];
    int& from_log = pipes.fds[2][0];
    for (int fd : {to_child, from_console, from_log}) fcntl(fd, F_SETFL, O_NONBLOCK);
    size_t written = 0;
    if (input.empty()) close_fd(&to_child);
    while (from_console >= 0 || from_log >= 0) {
        const int wait_ms = remaining_ms(deadline);
        if (wait_ms == 0) {
            run.timed_out = true;
            break;
        }
        pollfd fds[3] = {{to_child, POLLOUT, 0}, {from_console, POLLIN, 0}, {from_log, POLLIN, 0}};
        const int ready = poll(fds, 3, wait_ms);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (fds[0].revents != 0) feed(&to_child, input, &written);
        if (fds[1].revents != 0) drain(&from_console, &run.console);
        if (fds[2].revents != 0) drain(&from_log, &run.log);
    }
    pipes.close_all();

    int status = 0;
    if (!run.timed_out && !wait_for_exit(child, deadline, &status)) run.timed_out = true;
    if (run.timed_out) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        ADD_FAILURE() << describe(arguments) << " did not end within " << time_limit.count()
                      << " ms of host time and was killed (a hang, or a stop time it never reaches).\n"
                      << "The end of its log:\n"
                      << tail_of(run.log, 2000) << "\nThe end of its console:\n"
                      << tail_of(run.console, 2000);
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::string fresh_folder(const std::string& name) {
    static FolderCleanUp clean_up;
    const fs::path folder = folder_root(getpid()) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder.string();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string answer_to(const std::string& console, const std::string& command, size_t nth) {
    size_t start = 0;
    for (size_t i = 0; i <= nth; ++i) {
        start = console.find(">: " + command + "\r\n", start);
        if (start == std::string::npos) return "<no answer to " + command + ">";
        start += 3 + command.size() + 2;
    }
    const size_t end = console.find("\r\n>: ", start);
    std::string answer = console.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Lines printed whole end in "\r\n" before the prompt's own.
    if (answer.size() >= 2 && answer.compare(answer.size() - 2, 2, "\r\n") == 0) answer.resize(answer.size() - 2);
    return answer;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
