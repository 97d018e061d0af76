// Telnet option negotiation and command stripping for the network console (see the header).
// Answers follow the rule that keeps two peers from looping: a request to enter the state an
// option is already in is not answered.
#include "cli_socket_telnet.h"

namespace cli_socket_telnet {

namespace {

constexpr uint8_t kCtrlC = 0x03;

void send_answer(uint8_t verb, uint8_t option, Reply reply, void* context) {
    const uint8_t answer[3] = {kIac, verb, option};
    reply(context, answer, sizeof(answer));
}

// The first negotiation: offer echo and suppress-go-ahead, which puts a stock client into
// character mode with the shell's echo.
void start_telnet(Filter* filter, Reply reply, void* context) {
    filter->peer = Peer::Telnet;
    filter->we_echo = true;
    filter->we_suppress_go_ahead = true;
    const uint8_t offer[6] = {kIac, kWill, kOptionEcho, kIac, kWill, kOptionSuppressGoAhead};
    reply(context, offer, sizeof(offer));
}

bool* our_option(Filter* filter, uint8_t option) {
    if (option == kOptionEcho) return &filter->we_echo;
    if (option == kOptionSuppressGoAhead) return &filter->we_suppress_go_ahead;
    return nullptr;
}

void negotiate(Filter* filter, uint8_t verb, uint8_t option, Reply reply, void* context) {
    if (verb == kDo || verb == kDont) {
        bool* ours = our_option(filter, option);
        const bool wanted = verb == kDo;
        if (ours == nullptr) {
            if (wanted) send_answer(kWont, option, reply, context);
            return;
        }
        if (*ours == wanted) return;
        *ours = wanted;
        send_answer(wanted ? kWill : kWont, option, reply, context);
        return;
    }
    const bool offered = verb == kWill;
    if (option != kOptionSuppressGoAhead) {
        if (offered) send_answer(kDont, option, reply, context);
        return;
    }
    if (filter->peer_suppresses_go_ahead == offered) return;
    filter->peer_suppresses_go_ahead = offered;
    send_answer(offered ? kDo : kDont, option, reply, context);
}

}  // namespace

size_t filter_bytes(Filter* filter, const uint8_t* input, size_t size, uint8_t* data, Reply reply, void* context) {
    size_t written = 0;
    if (size > 0 && filter->peer == Peer::Undecided) {
        if (input[0] == kIac) {
            start_telnet(filter, reply, context);
        } else {
            filter->peer = Peer::Raw;
        }
    }
    if (filter->peer == Peer::Raw) {
        for (size_t index = 0; index < size; index++) data[index] = input[index];
        return size;
    }
    for (size_t index = 0; index < size; index++) {
        const uint8_t byte = input[index];
        switch (filter->state) {
            case State::AfterCr:
                filter->state = State::Data;
                if (byte == '\0') break;
                [[fallthrough]];
            case State::Data:
                if (byte == kIac) {
                    filter->state = State::Iac;
                    break;
                }
                data[written++] = byte;
                if (byte == '\r') filter->state = State::AfterCr;
                break;
            case State::Iac:
                filter->state = State::Data;
                if (byte == kIac) {
                    data[written++] = kIac;
                } else if (byte == kSb) {
                    filter->state = State::Subnegotiation;
                } else if (byte > kSb) {
                    filter->verb = byte;
                    filter->state = State::Negotiation;
                } else if (byte == kInterruptProcess) {
                    data[written++] = kCtrlC;
                }
                // Other commands (no-op, go-ahead, break, data mark, erase) carry nothing here.
                break;
            case State::Negotiation:
                filter->state = State::Data;
                negotiate(filter, filter->verb, byte, reply, context);
                break;
            case State::Subnegotiation:
                if (byte == kIac) filter->state = State::SubnegotiationIac;
                break;
            case State::SubnegotiationIac:
                filter->state = byte == kSe ? State::Data : State::Subnegotiation;
                break;
        }
    }
    return written;
}

}  // namespace cli_socket_telnet
