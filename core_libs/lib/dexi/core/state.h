// DexiState: an observable value. Every change is copied in under the holder's lock and announced
// to the subscribers, in subscription order, from the thread that made it. A subscriber must not
// call back into the same holder.
#pragma once

#include <cstddef>

typedef struct DexiState DexiState;
typedef struct DexiStateSub DexiStateSub;

typedef void (*DexiStateCallback)(const void* item, void* context);

#ifdef __cplusplus
extern "C" {
#endif

DexiState* dexi_state_alloc(size_t item_size);
// Also ends every subscription.
void dexi_state_free(DexiState* state);

void dexi_state_set(DexiState* state, const void* item);
void dexi_state_get(DexiState* state, void* item_out);
// The item with the lock held, to change it in place; dexi_state_release announces the change.
void* dexi_state_acquire(DexiState* state);
void dexi_state_release(DexiState* state);

// Calls the new subscriber at once with the current item.
DexiStateSub* dexi_state_subscribe(DexiState* state, DexiStateCallback callback, void* context);
void dexi_state_unsubscribe(DexiStateSub* subscription);

#ifdef __cplusplus
}
#endif
