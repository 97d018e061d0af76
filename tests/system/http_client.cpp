// curl from the host against the device's forwarded web server, for the system tests.
#include "http_client.h"

#include <unistd.h>

#include <array>
#include <cstdio>

std::string run_command(const std::string& command) {
    std::string output;
    // If the shell cannot be started, the result is empty, just as for a command that printed
    // nothing.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 512> chunk;
        size_t read = 0;
        while ((read = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) output.append(chunk.data(), read);
        pclose(pipe);
    }
    return output;
}

std::string curl(const std::string& arguments, int max_seconds) {
    return run_command("curl -s --max-time " + std::to_string(max_seconds) + " " + arguments);
}

// curl writes 000 when no response came, so a refused connection still gives a string to compare.
std::string curl_status(const std::string& arguments) { return curl("-o /dev/null -w '%{http_code}' " + arguments); }

void wait_for_server(uint16_t port) {
    // 80 pauses of 250 ms make 20 s, plus curl's own time; running out returns silently.
    for (int attempt = 0; attempt < 80; attempt++) {
        if (curl_status("http://127.0.0.1:" + std::to_string(port) + "/api/version") == "200") return;
        usleep(250 * 1000);
    }
}
