// The timer service's API: arguments are checked in the caller's thread, then the request goes
// through the service's queue. Asynchronous requests return once queued; blocking ones wait until
// the timer thread has written the answer.
#include "dexi/core/check.h"
#include "kuvo_timer/kuvo_timer_i.h"

namespace {

// Waits without limit while the queue is full, so even an asynchronous call can hold its caller
// until the timer thread has taken a message. Any status but OK fails the check.
void post(KuvoTimer* instance, KuvoTimerApiMessage* message) {
    dexi_check(dexi_message_queue_put(instance->api_queue, message, DexiWaitForever) == DexiStatusOk);
}

// The null lock marks a request nobody waits for. The instance is checked here, before post reads
// its queue.
void send_async(KuvoTimer* instance, KuvoTimerApiMessage* message) {
    dexi_check(instance != nullptr);
    message->lock = nullptr;
    post(instance, message);
}

// The lock is created already locked and before the message is queued, so the timer thread may
// answer before this thread starts to wait without the answer being missed. Called on the timer
// thread, this would wait for an answer that only the same thread can give.
void send_blocking(KuvoTimer* instance, KuvoTimerApiMessage* message) {
    dexi_check(instance != nullptr);
    message->lock = dexi_api_lock_alloc_locked();
    post(instance, message);
    // Until this returns, the caller's stack frame stays in place. That is what lets a message
    // carry plain pointers to the caller's variables as places for the answer.
    dexi_api_lock_wait_unlock_and_free(message->lock);
}

// For requests that consist of their type alone; the payload is left as initialised.
void send_command(KuvoTimer* instance, KuvoTimerApiMessageType type) {
    KuvoTimerApiMessage message{};
    message.type = type;
    send_async(instance, &message);
}

}  // namespace

// The return of these commands says only that the request is queued. The run may not have changed
// yet, and no result comes back.
void kuvo_timer_start(KuvoTimer* instance) { send_command(instance, KuvoTimerApiMessageTypeStart); }
void kuvo_timer_stop(KuvoTimer* instance) { send_command(instance, KuvoTimerApiMessageTypeStop); }
void kuvo_timer_toggle(KuvoTimer* instance) { send_command(instance, KuvoTimerApiMessageTypeToggle); }
void kuvo_timer_skip(KuvoTimer* instance) { send_command(instance, KuvoTimerApiMessageTypeSkip); }
void kuvo_timer_finalize(KuvoTimer* instance) { send_command(instance, KuvoTimerApiMessageTypeFinalize); }

// The step travels as given and is applied to the time remaining when the timer thread serves the
// request, not to the time remaining at the moment of the call.
void kuvo_timer_add_time(KuvoTimer* instance, int32_t time_minutes) {
    KuvoTimerApiMessage message{};
    message.type = KuvoTimerApiMessageTypeAddTime;
    message.data.add_time.time_minutes = time_minutes;
    send_async(instance, &message);
}

// The whole snapshot is stored in the message, not its address, so the caller may change or drop
// its own as soon as this returns. Whether it is new enough and valid is decided later on the
// timer thread, and the caller is not told.
void kuvo_timer_set_snapshot(KuvoTimer* instance, const KuvoTimerSnapshot* snapshot) {
    dexi_check(snapshot != nullptr);
    KuvoTimerApiMessage message{};
    message.type = KuvoTimerApiMessageTypeSetSnapshot;
    message.data.set_snapshot.snapshot = *snapshot;
    send_async(instance, &message);
}

void kuvo_timer_set_profile(KuvoTimer* instance, KuvoTimerProfileId profile_id,
                            const KuvoTimerProfile* profile) {
    // The ids 0 and 1 pass; KuvoTimerProfileIdMax (2) is a count, not a slot, and fails the check
    // in the caller's thread before anything is queued.
    dexi_check(profile != nullptr && profile_id < KuvoTimerProfileIdMax);
    KuvoTimerApiMessage message{};
    message.type = KuvoTimerApiMessageTypeSetProfile;
    message.data.set_profile.profile_id = profile_id;
    message.data.set_profile.profile = *profile;
    send_async(instance, &message);
}

// Sends the same message type as kuvo_timer_set_profile; the difference is the address for the
// result and the lock to wait on.
KuvoTimerSetProfileResult kuvo_timer_set_profile_blocking(KuvoTimer* instance,
                                                          KuvoTimerProfileId profile_id,
                                                          const KuvoTimerProfile* profile) {
    dexi_check(profile != nullptr && profile_id < KuvoTimerProfileIdMax);
    // Starts with a value that is none of the four outcomes; the timer thread replaces it through
    // the pointer below.
    KuvoTimerSetProfileResult result = KuvoTimerSetProfileResultMax;
    KuvoTimerApiMessage message{};
    message.type = KuvoTimerApiMessageTypeSetProfile;
    message.data.set_profile.profile_id = profile_id;
    message.data.set_profile.profile = *profile;
    // Points into this stack frame, which is valid only because send_blocking does not return
    // before the request has been served.
    message.data.set_profile.result = &result;
    send_blocking(instance, &message);
    return result;
}

// Only the id is sent, so what gets loaded is the slot's content at the time the request is
// served, including changes made by requests served before it.
void kuvo_timer_load_profile(KuvoTimer* instance, KuvoTimerProfileId profile_id) {
    dexi_check(profile_id < KuvoTimerProfileIdMax);
    KuvoTimerApiMessage message{};
    message.type = KuvoTimerApiMessageTypeLoadProfile;
    message.data.load_profile.profile_id = profile_id;
    send_async(instance, &message);
}

// A preset has no title, card id or timestamp, so unlike kuvo_timer_set_profile this passes on
// only the settings that the application edits.
void kuvo_timer_set_preset(KuvoTimer* instance, KuvoTimerProfileId profile_id,
                           const KuvoTimerPreset* preset) {
    dexi_check(preset != nullptr && profile_id < KuvoTimerProfileIdMax);
    KuvoTimerApiMessage message{};
    message.type = KuvoTimerApiMessageTypeSetPreset;
    message.data.set_preset.profile_id = profile_id;
    message.data.set_preset.preset = *preset;
    send_async(instance, &message);
}

// The message carries the caller's address and the timer thread writes the answer straight into
// it. The memory must stay valid and untouched by other threads until this returns; the same holds
// for the other three getters that wait.
void kuvo_timer_get_run_info(KuvoTimer* instance, KuvoTimerRunInfo* run_info) {
    dexi_check(run_info != nullptr);
    KuvoTimerApiMessage message{};
    message.type = KuvoTimerApiMessageTypeGetRunInfo;
    message.data.get_run_info.run_info = run_info;
    send_blocking(instance, &message);
}

// Going through the queue gives a consistent copy: the timer thread does not change the snapshot
// while it is writing this answer.
void kuvo_timer_get_snapshot(KuvoTimer* instance, KuvoTimerSnapshot* snapshot) {
    dexi_check(snapshot != nullptr);
    KuvoTimerApiMessage message{};
    message.type = KuvoTimerApiMessageTypeGetSnapshot;
    message.data.get_snapshot.snapshot = snapshot;
    send_blocking(instance, &message);
}

void kuvo_timer_get_profile(KuvoTimer* instance, KuvoTimerProfileId profile_id,
                            KuvoTimerProfile* profile) {
    dexi_check(profile != nullptr && profile_id < KuvoTimerProfileIdMax);
    KuvoTimerApiMessage message{};
    message.type = KuvoTimerApiMessageTypeGetProfile;
    message.data.get_profile.profile_id = profile_id;
    message.data.get_profile.profile = profile;
    send_blocking(instance, &message);
}

// Reads the same slot as kuvo_timer_get_profile, but in the application's view, which adds the
// demo flag and leaves out metadata and timestamp.
void kuvo_timer_get_preset(KuvoTimer* instance, KuvoTimerProfileId profile_id,
                           KuvoTimerPreset* preset) {
    dexi_check(preset != nullptr && profile_id < KuvoTimerProfileIdMax);
    KuvoTimerApiMessage message{};
    message.type = KuvoTimerApiMessageTypeGetPreset;
    message.data.get_preset.profile_id = profile_id;
    message.data.get_preset.preset = preset;
    send_blocking(instance, &message);
}

// The one call here that does not use the queue: it returns at once and hands out the service's
// own channel, not a copy. Subscribers run on the timer thread, so they may use the asynchronous
// calls but not the blocking ones.
DexiPubSub* kuvo_timer_get_pubsub(KuvoTimer* instance) {
    dexi_check(instance != nullptr);
    return instance->event_pubsub;
}
