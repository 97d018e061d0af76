// The intercom API used by client threads: opening channels, sending, the status, and the meta
// channel's handler (on the receive thread).
//
// A send that may wait without limit is split into short waits that give up once the link has
// failed for good: after an unrecoverable error nothing is carried until the device restarts, and
// a client must not hang on a link that is gone.

#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "intercom/intercom_i.h"

namespace {

// How often a wait without limit looks whether the link failed for good.
constexpr uint32_t kLinkCheckPeriodMs = 100;

constexpr const char* kChannelNames[IntercomChannelIdMax] = {
    "Input", "Wifi", "WifiData", "StatusLights", "Cli", "Ble", "CryptoBackup", "TlsCrypto",
    "Matter", "SlInfo", "Debug", "Meta",
};

// One overall deadline for every wait of a call.
class Deadline {
public:
    explicit Deadline(uint32_t timeout_ms) : start_(dexi_get_tick()), timeout_(timeout_ms) {}
    bool unlimited() const { return timeout_ == DexiWaitForever; }
    uint32_t remaining() const {
        const uint32_t elapsed = dexi_get_tick() - start_;
        return elapsed < timeout_ ? timeout_ - elapsed : 0;
    }

private:
    uint32_t start_;
    uint32_t timeout_;
};

bool link_failed(Intercom* intercom) { return intercom_get_status(intercom) >= IntercomStatusErrorSync; }

// Runs `attempt(timeout)` within the deadline; true when it succeeded.
template <typename Attempt>
bool wait_within(Intercom* intercom, const Deadline& deadline, Attempt attempt) {
    if (!deadline.unlimited()) return attempt(deadline.remaining());
    while (!attempt(kLinkCheckPeriodMs)) {
        if (link_failed(intercom)) return false;
    }
    return true;
}

bool wait_peer_ready(IntercomChannel* channel, uint32_t timeout) {
    const uint32_t flags = dexi_event_flag_wait(channel->flags, IntercomChannelFlagPeerReady, DexiFlagNoClear, timeout);
    return (flags & DexiFlagError) == 0 && (flags & IntercomChannelFlagPeerReady) != 0;
}

uint8_t channel_id_of(const IntercomChannel* channel) {
    return static_cast<uint8_t>(channel - channel->intercom->channels);
}

// Hands the data to the service thread frame by frame; each frame first takes the transmit frame.
size_t send_frames(IntercomChannel* channel, const uint8_t* data, size_t size, const Deadline& deadline) {
    Intercom* intercom = channel->intercom;
    const uint8_t channel_id = channel_id_of(channel);
    size_t sent = 0;
    while (sent < size) {
        const bool taken = wait_within(intercom, deadline, [&](uint32_t timeout) {
            return dexi_semaphore_acquire(intercom->tx_semaphore, timeout) == DexiStatusOk;
        });
        if (!taken) break;
        sent += intercom_build_frame(&intercom->tx_frame, channel_id, data + sent, size - sent);
        dexi_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventDataAvailable);
    }
    return sent;
}

}  // namespace

IntercomChannel* intercom_channel_open(Intercom* intercom, IntercomChannelId channel_id,
                                       IntercomRxCallback callback, void* context) {
    dexi_check(intercom != nullptr);
    dexi_check(channel_id < IntercomChannelIdMeta);
    IntercomChannel* channel = &intercom->channels[channel_id];
    channel->rx_callback = callback;
    channel->callback_context = context;

    // The peer never announces the meta channel, so the announcement does not wait for it.
    const IntercomMetaFrame ready{IntercomMetaTypeChannelReady, channel_id};
    const size_t sent = send_frames(&intercom->channels[IntercomChannelIdMeta], reinterpret_cast<const uint8_t*>(&ready),
                                    sizeof ready, Deadline(DexiWaitForever));
    if (sent == sizeof ready) {
        channel->opened = true;
        dexi_log_print_format(DexiLogLevelDebug, kIntercomChannelTag, "THIS side ready: %s",
                              intercom_channel_get_name(channel_id));
    } else {
        dexi_log_print_format(DexiLogLevelWarn, kIntercomChannelTag, "Link is down, not announced: %s",
                              intercom_channel_get_name(channel_id));
    }
    return channel;
}

size_t intercom_tx(IntercomChannel* channel, const void* data, size_t data_size, uint32_t timeout_ms) {
    dexi_check(channel != nullptr);
    dexi_check(data != nullptr);
    dexi_check(data_size != 0);
    const Deadline deadline(timeout_ms);
    if (!wait_within(channel->intercom, deadline, [&](uint32_t timeout) { return wait_peer_ready(channel, timeout); })) {
        return 0;
    }
    return send_frames(channel, static_cast<const uint8_t*>(data), data_size, deadline);
}

DexiState* intercom_get_state(Intercom* intercom) {
    dexi_check(intercom != nullptr);
    return intercom->state;
}

bool intercom_stand_down(Intercom* intercom, uint32_t timeout_ms) {
    dexi_check(intercom != nullptr);
    if (link_failed(intercom)) return true;
    // Given up already: the port is another user's until its resume.
    if (intercom->stood_down || intercom->standing_down) return false;
    dexi_event_flag_clear(intercom->stand_down_done, IntercomStandDownFlagDone);
    dexi_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventStandDown);
    const uint32_t flags =
        dexi_event_flag_wait(intercom->stand_down_done, IntercomStandDownFlagDone, DexiFlagWaitAny, timeout_ms);
    if ((flags & DexiFlagError) == 0 && (flags & IntercomStandDownFlagDone) != 0) return true;
    if (link_failed(intercom)) return true;
    // Not given up in time: the link carries on as it was (a late stand-down is undone at once).
    intercom_resume(intercom);
    return false;
}

void intercom_resume(Intercom* intercom) {
    dexi_check(intercom != nullptr);
    dexi_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventResume);
}

const char* intercom_channel_get_name(uint8_t channel_id) {
    return channel_id < IntercomChannelIdMax ? kChannelNames[channel_id] : "Unknown";
}

IntercomStatus intercom_get_status(Intercom* intercom) {
    IntercomStatus status;
    dexi_state_get(intercom->state, &status);
    return status;
}

void intercom_set_status(Intercom* intercom, IntercomStatus status) { dexi_state_set(intercom->state, &status); }

void intercom_meta_rx_callback(const uint8_t* data, size_t size, void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    IntercomMetaFrame meta;
    // What the peer sends never stops the device: a message that is not a readiness message for
    // one of its channels is dropped.
    if (!intercom_meta_frame_read(data, size, IntercomChannelIdMeta, &meta)) {
        dexi_log_print_format(DexiLogLevelError, kIntercomChannelTag, "Dropped a meta message of %u bytes",
                              static_cast<unsigned>(size));
        return;
    }
    dexi_log_print_format(DexiLogLevelDebug, kIntercomChannelTag, "OTHER side ready: %s",
                          intercom_channel_get_name(meta.channel_id));
    dexi_event_flag_set(intercom->channels[meta.channel_id].flags, IntercomChannelFlagPeerReady);
}
