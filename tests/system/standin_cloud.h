// The stand-in cloud (tools/cloud/cloud: mosquitto and the cloud's own client) as a person runs
// it: commands in, event lines out, and the simulator options that reach it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace standin_cloud {

// The serial of a blank part (its unique id in the OTP area, as the firmware prints it).
const std::string kSerial = "3638333036345113003a0031";

// tools/cloud/cloud as a person runs it: commands in, event lines out.
class StandinCloud {
public:
    // Starts the program on two pipes, hands its output to a reader thread, then blocks until both
    // option lines have been printed, so the option fields are ready when construction ends.
    explicit StandinCloud(const std::string& folder) {
        int to_child[2], from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(to_child[0], 0);
            dup2(from_child[1], 1);
            // Errors share the output pipe, so they too land in the text that waits search.
            dup2(from_child[1], 2);
            // If the child kept this write end of its own input, it would never see end of file
            // there.
            close(to_child[1]);
            close(from_child[0]);
            execl("/usr/bin/python3", "python3", (std::string(ORVEX_SOURCE_DIR) + "/tools/cloud/cloud").c_str(), "--folder", folder.c_str(),
                  "--device", kSerial.c_str(), static_cast<char*>(nullptr));
            // Reached only when exec fails; leaves without running the exit handlers copied from
            // the parent.
            _exit(127);
        }
        close(to_child[0]);
        // The reader sees end of file only once every write end is closed, this copy included.
        close(from_child[1]);
        in_ = to_child[1];
        out_ = from_child[0];
        reader_ = std::thread([this] {
            char buffer[4096];
            for (;;) {
                const ssize_t n = read(out_, buffer, sizeof buffer);
                if (n <= 0) return;
                // Taken after the blocking read, so a quiet child never holds up a caller.
                std::lock_guard<std::mutex> lock(mutex_);
                output_.append(buffer, size_t(n));
            }
        });
        plain_options = words_after(wait_for("simulator options (mqtt://): ", 30000));
        tls_options = words_after(wait_for("simulator options (mqtts://): ", 5000));
    }
    ~StandinCloud() {
        send("quit");
        int status = 0;
        // Up to 50 polls 100 ms apart give the child about 5 s to quit. Once it is reaped, the
        // next waitpid returns -1, not 0, so the kill is skipped.
        for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        close(in_);
        // Joined before out_ is closed, so the descriptor cannot be reused under a pending read.
        if (reader_.joinable()) reader_.join();
        close(out_);
    }
    void send(const std::string& line) {
        const std::string text = line + "\n";
        (void)!write(in_, text.data(), text.size());
    }
    // The first line (after what earlier waits took) holding `text`; empty after the time-out.
    std::string wait_for(const std::string& text, int timeout_ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                const size_t at = output_.find(text, consumed_);
                const size_t end = at == std::string::npos ? at : output_.find('\n', at);
                // A match whose line has no newline yet is left for the next poll.
                if (end != std::string::npos) {
                    const size_t start = output_.rfind('\n', at);
                    // Earlier unmatched lines are passed over too, so waits must follow the order
                    // of printing. With "a\nb x\n" and "x", at is 4 and end is 5: "b x" is
                    // returned and consumed_ becomes 6.
                    consumed_ = end + 1;
                    return output_.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "";
    }
    std::string output() {
        std::lock_guard<std::mutex> lock(mutex_);
        return output_;
    }

    std::vector<std::string> plain_options;
    std::vector<std::string> tls_options;

private:
    static std::vector<std::string> words_after(const std::string& line) {
        std::vector<std::string> words;
        // The "://" inside the marker does not match, as its colon has no space after it.
        const std::string rest = line.substr(line.find(": ") + 2);
        for (size_t at = 0; at < rest.size();) {
            const size_t space = rest.find(' ', at);
            words.push_back(rest.substr(at, space == std::string::npos ? std::string::npos : space - at));
            at = space == std::string::npos ? rest.size() : space + 1;
        }
        return words;
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::thread reader_;
    // Guards output_ and consumed_.
    std::mutex mutex_;
    std::string output_;
    size_t consumed_ = 0;
};


}  // namespace standin_cloud

using standin_cloud::StandinCloud;
