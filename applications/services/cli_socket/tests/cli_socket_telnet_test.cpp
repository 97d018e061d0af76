// The console's telnet filter against what clients send: a stock client's opening negotiation,
// its commands and line ends, and a raw client's bytes, which pass unchanged. Every case also runs
// one byte at a time, as TCP may split it.
#include <gtest/gtest.h>

#include <string>

#include "cli_socket/cli_socket_telnet.h"

namespace {

using namespace cli_socket_telnet;

struct Outcome {
    std::string data;
    std::string answers;
};

void collect(void* context, const uint8_t* bytes, size_t size) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), size);
}

Outcome run_filter(const std::string& input, size_t piece) {
    Filter filter{};
    Outcome outcome;
    for (size_t at = 0; at < input.size(); at += piece) {
        const std::string part = input.substr(at, piece);
        std::string data(part.size(), '\0');
        const size_t written = filter_bytes(&filter, reinterpret_cast<const uint8_t*>(part.data()), part.size(),
                                            reinterpret_cast<uint8_t*>(data.data()), collect, &outcome.answers);
        outcome.data.append(data, 0, written);
    }
    return outcome;
}

const std::string kOffer = "\xff\xfb\x01\xff\xfb\x03";  // WILL ECHO, WILL SUPPRESS-GO-AHEAD

struct TelnetCase {
    const char* name;
    std::string input;
    std::string data;
    std::string answers;
};

const TelnetCase kCases[] = {
    {"raw client bytes pass unchanged, 0xFF included", std::string("uptime\r\n\xff\xfb\x01\xff\xff\r\0x", 15),
     std::string("uptime\r\n\xff\xfb\x01\xff\xff\r\0x", 15), ""},
    // What a stock client sends first on the telnet port, then a command ended by CR NUL.
    {"stock client opening",
     std::string("\xff\xfd\x03\xff\xfb\x18\xff\xfb\x1f\xff\xfb\x22\xff\xfd\x05\xff\xfd\x01uptime\r\0", 26),
     "uptime\r", kOffer + "\xff\xfe\x18\xff\xfe\x1f\xff\xfe\x22\xff\xfc\x05"},
    {"subnegotiation is skipped, escaped 0xFF inside too",
     std::string("\xff\xfa\x1f\x00\x50\xff\xff\x18\xff\xf0help\r\n", 16), "help\r\n", kOffer},
    {"escaped 0xFF is one data byte, interrupt is Ctrl+C, other commands vanish",
     "\xff\xf1" "a\xff\xff" "b\xff\xf4\xff\xf9" "c\xff\xf8", "a\xff" "b\x03" "c", kOffer},
    // Requests to enter a state the option is already in are not answered.
    {"echo turned off and on again, go-ahead accepted once",
     "\xff\xfe\x01\xff\xfe\x01\xff\xfd\x01\xff\xfb\x03\xff\xfb\x03\xff\xfc\x03\xff\xfc\x03",
     "", kOffer + "\xff\xfc\x01\xff\xfb\x01\xff\xfd\x03\xff\xfe\x03"},
    {"unknown options are refused, refusals are not answered",
     "\xff\xfd\x18\xff\xfb\x27\xff\xfe\x18\xff\xfc\x27", "", kOffer + "\xff\xfc\x18\xff\xfe\x27"},
    {"CR NUL and CR LF line ends", std::string("\xff\xf1" "a\r\0b\r\nc\r\r\0", 12), "a\rb\r\nc\r\r", kOffer},
};

TEST(CliSocketTelnet, FiltersAndAnswersWhatClientsSend) {
    for (const TelnetCase& test : kCases) {
        for (size_t piece : {test.input.size(), size_t(1)}) {
            const Outcome outcome = run_filter(test.input, piece);
            EXPECT_EQ(outcome.data, test.data) << test.name << ", pieces of " << piece;
            EXPECT_EQ(outcome.answers, test.answers) << test.name << ", pieces of " << piece;
        }
    }
}

}  // namespace
