// Runs the simulated device's program as a person would, and reads back what it printed.
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct SimRun {
    int status = -1;           // exit status of the process (128 + signal when a signal ended it)
    std::string log;           // the log port (the program's standard error)
    std::string console;       // the program's standard output
    bool timed_out = false;    // it passed its time limit and was killed
};

// How long a run may take on the host before it counts as hung. Scenarios run in virtual time
// take seconds even under the sanitizers; this only has to end a hang well before ctest's limit.
constexpr std::chrono::milliseconds kSimRunTimeLimit{120'000};

// Runs ORVEX_SIM_BINARY with `arguments`, feeding `input` to its standard input while reading
// what it prints, so scripts of any size flow. A run that passes `time_limit` is killed and fails
// the current test with what it printed so far.
SimRun run_sim(const std::vector<std::string>& arguments, const std::string& input = "");
SimRun run_sim(const std::vector<std::string>& arguments, const std::string& input,
               std::chrono::milliseconds time_limit);
// The same with another image of the program (ORVEX_SIM_TEST_BINARY, the test image).
SimRun run_sim_image(const std::string& image, const std::vector<std::string>& arguments, const std::string& input,
                     std::chrono::milliseconds time_limit = kSimRunTimeLimit);

// A fresh, empty folder under the system's temporary folder. Every folder made by this process is
// removed when it exits.
std::string fresh_folder(const std::string& name);

// The lines of `text` (split at "\r\n" or "\n").
std::vector<std::string> lines_of(const std::string& text);

// The console text between the echo of the `nth` (from 0) `command` and the next prompt, or
// "<no answer to COMMAND>" when the command was not echoed.
std::string answer_to(const std::string& console, const std::string& command, size_t nth = 0);

// The whole content of the file at `path` (empty when it cannot be read).
std::string read_file(const std::string& path);
