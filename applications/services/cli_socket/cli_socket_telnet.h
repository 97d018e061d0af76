// The telnet side of the network console: a stock telnet client negotiates options and may send
// commands inside its stream; a raw client (nc) sends plain bytes. The filter takes what the peer
// sends, passes the typed bytes on, and answers the negotiation: it offers to echo and to suppress
// go-ahead (the character-at-a-time mode a shell with its own line editor wants) and refuses every
// other option. A client that opens with a telnet command (as a stock client on the telnet port
// does) speaks telnet for the whole session; any other client is raw, and every byte it sends,
// 0xFF included, is data: raw clients pass through unchanged.
// Pure and without allocation: it runs in the TCP/IP thread on bytes as they come, in any split.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cli_socket_telnet {

constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kInterruptProcess = 244;
constexpr uint8_t kSe = 240;
constexpr uint8_t kOptionEcho = 1;
constexpr uint8_t kOptionSuppressGoAhead = 3;

enum class State : uint8_t {
    Data,
    Iac,           // after IAC
    Negotiation,   // after IAC and WILL, WONT, DO or DONT: the option comes next
    Subnegotiation,
    SubnegotiationIac,
    AfterCr,       // a NUL or LF after a CR belongs to the line end
};

enum class Peer : uint8_t { Undecided, Telnet, Raw };

struct Filter {
    State state;
    Peer peer;
    uint8_t verb;       // WILL, WONT, DO or DONT being read
    bool we_echo;       // our options that are on
    bool we_suppress_go_ahead;
    bool peer_suppresses_go_ahead;
};

// Where the filter's answers go (three bytes per answer, the offer six).
typedef void (*Reply)(void* context, const uint8_t* bytes, size_t size);

// Filters `size` bytes from the peer into `data` (room for `size` bytes); returns how many data
// bytes it wrote. Answers go to `reply` as they arise.
size_t filter_bytes(Filter* filter, const uint8_t* input, size_t size, uint8_t* data, Reply reply, void* context);

}  // namespace cli_socket_telnet
