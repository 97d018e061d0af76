// Runs the simulated device's program as a person would, and reads back what it printed.
#pragma once

#include <string>
#include <vector>

struct SimRun {
    int status = -1;           // exit status of the process
    std::string log;           // the log port (the program's standard error)
    std::string console;       // the program's standard output
};

// Runs ORVEX_SIM_BINARY with `arguments`, feeding `input` to its standard input.
SimRun run_sim(const std::vector<std::string>& arguments, const std::string& input = "");

// A fresh, empty folder under the system's temporary folder.
std::string fresh_folder(const std::string& name);

// The lines of `text` (split at "\r\n" or "\n").
std::vector<std::string> lines_of(const std::string& text);
