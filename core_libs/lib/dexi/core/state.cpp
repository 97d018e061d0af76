// DexiState: the item lives right behind the holder; subscribers are a list in subscription
// order. Every operation holds the (non-recursive) mutex, also while subscribers run.
#include "dexi/core/state.h"

#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/mutex.h"

// Holds one value of a size fixed at creation and passes it to a list of callbacks. A change
// arrives either as a copy through dexi_state_set or as an edit in place between
// dexi_state_acquire and dexi_state_release, and both paths run state_notify before unlocking. The
// mutex guards the value and the list alike, so neither can change under a running callback.
struct DexiStateSub {
    DexiState* state;
    DexiStateCallback callback;
    void* context;
    DexiStateSub* next;
};

struct DexiState {
    DexiMutex* mutex;
    DexiStateSub* subscribers;
    size_t item_size;
    alignas(8) uint8_t item[];
};

namespace {

// Waiting longer than this means a subscriber called back into its own holder.
constexpr uint32_t kStateLockTimeoutMs = 5000;

// A time-out fails the check instead of being returned, so callers can count on holding the lock
// afterwards.
void state_lock(DexiState* state) {
    dexi_check(dexi_mutex_acquire(state->mutex, kStateLockTimeoutMs) == DexiStatusOk);
}

void state_unlock(DexiState* state) {
    dexi_check(dexi_mutex_release(state->mutex) == DexiStatusOk);
}

void state_notify(DexiState* state) {
    for(DexiStateSub* sub = state->subscribers; sub != nullptr; sub = sub->next) {
        sub->callback(state->item, sub->context);
    }
}

}  // namespace

DexiState* dexi_state_alloc(size_t item_size) {
    dexi_check(item_size != 0);
    // Holder and item share one block, so the final free releases both.
    auto* state = static_cast<DexiState*>(malloc(sizeof(DexiState) + item_size));
    state->mutex = dexi_mutex_alloc(DexiMutexTypeNormal);
    state->item_size = item_size;
    return state;
}

void dexi_state_free(DexiState* state) {
    dexi_check(state);
    // The list is taken apart without the lock, so no other thread may still use the holder.
    // Subscription pointers handed out earlier are dead afterwards and must not be unsubscribed.
    while(state->subscribers != nullptr) {
        DexiStateSub* sub = state->subscribers;
        state->subscribers = sub->next;
        free(sub);
    }
    dexi_mutex_free(state->mutex);
    free(state);
}

void dexi_state_set(DexiState* state, const void* item) {
    dexi_check(state);
    dexi_check(item);
    state_lock(state);
    // Nothing is compared, so setting an equal value still notifies.
    memcpy(state->item, item, state->item_size);
    state_notify(state);
    state_unlock(state);
}

void dexi_state_get(DexiState* state, void* item_out) {
    dexi_check(state);
    dexi_check(item_out);
    state_lock(state);
    memcpy(item_out, state->item, state->item_size);
    state_unlock(state);
}

void* dexi_state_acquire(DexiState* state) {
    dexi_check(state);
    state_lock(state);
    // The mutex stays held on return; the same thread has to call dexi_state_release.
    return state->item;
}

void dexi_state_release(DexiState* state) {
    dexi_check(state);
    // Checked before notifying, so a thread that does not hold the lock cannot announce anything.
    dexi_check(dexi_mutex_get_owner(state->mutex) == kernel_task_current());
    state_notify(state);
    state_unlock(state);
}

DexiStateSub* dexi_state_subscribe(DexiState* state, DexiStateCallback callback, void* context) {
    dexi_check(state);
    dexi_check(callback);
    auto* sub = static_cast<DexiStateSub*>(malloc(sizeof(DexiStateSub)));
    sub->state = state;
    sub->callback = callback;
    sub->context = context;

    state_lock(state);
    DexiStateSub** tail = &state->subscribers;
    while(*tail != nullptr) tail = &(*tail)->next;
    *tail = sub;
    // Runs under the same lock as the append, so no change can fall between this first value and
    // later notifications.
    callback(state->item, context);
    state_unlock(state);
    return sub;
}

void dexi_state_unsubscribe(DexiStateSub* subscription) {
    dexi_check(subscription);
    DexiState* state = subscription->state;
    state_lock(state);
    DexiStateSub** link = &state->subscribers;
    while(*link != nullptr && *link != subscription) link = &(*link)->next;
    // A search without a match ends with *link null and fails here, before anything is unlinked.
    dexi_check(*link == subscription);
    *link = subscription->next;
    state_unlock(state);
    free(subscription);
}
