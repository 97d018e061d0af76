// Publish-subscribe channel: a singly linked list of subscriptions, newest first.
#include "dexi/core/pubsub.h"

#include <cstdlib>

#include "dexi/core/check.h"
#include "dexi/core/mutex.h"

// Keeps the subscribers of a channel in a list and calls each one when a message is published.
// Subscribe, unsubscribe and publish all take the channel's mutex, so the list cannot change
// during a delivery. The subscription pointer handed out by subscribe is the list node itself and
// serves as the key for unsubscribe.
struct DexiPubSubSubscription {
    DexiPubSubSubscription* next;
    DexiPubSubCallback callback;
    void* callback_context;
};

struct DexiPubSub {
    DexiPubSubSubscription* items;
    DexiMutex* mutex;
};

namespace {

void lock(DexiPubSub* pubsub) { dexi_check(dexi_mutex_acquire(pubsub->mutex, DexiWaitForever) == DexiStatusOk); }
void unlock(DexiPubSub* pubsub) { dexi_check(dexi_mutex_release(pubsub->mutex) == DexiStatusOk); }

}  // namespace

DexiPubSub* dexi_pubsub_alloc(void) {
    auto* pubsub = static_cast<DexiPubSub*>(malloc(sizeof(DexiPubSub)));
    pubsub->mutex = dexi_mutex_alloc(DexiMutexTypeNormal);
    pubsub->items = nullptr;
    return pubsub;
}

void dexi_pubsub_free(DexiPubSub* pubsub) {
    dexi_check(pubsub != nullptr);
    // Subscriptions are not released here, so each must be unsubscribed first.
    dexi_check(pubsub->items == nullptr);
    dexi_mutex_free(pubsub->mutex);
    free(pubsub);
}

DexiPubSubSubscription* dexi_pubsub_subscribe(DexiPubSub* pubsub, DexiPubSubCallback callback, void* context) {
    dexi_check(pubsub != nullptr);
    dexi_check(callback != nullptr);
    lock(pubsub);
    auto* item = static_cast<DexiPubSubSubscription*>(malloc(sizeof(DexiPubSubSubscription)));
    item->callback = callback;
    item->callback_context = context;
    item->next = pubsub->items;
    pubsub->items = item;
    unlock(pubsub);
    return item;
}

void dexi_pubsub_unsubscribe(DexiPubSub* pubsub, DexiPubSubSubscription* subscription) {
    dexi_check(pubsub != nullptr);
    dexi_check(subscription != nullptr);
    lock(pubsub);
    // Walking the links and not the nodes lets the head be removed like any other entry. The
    // subscription is only compared by address until it is found, so an unknown pointer is not
    // read.
    DexiPubSubSubscription** link = &pubsub->items;
    while (*link != nullptr && *link != subscription) link = &(*link)->next;
    const bool found = *link != nullptr;
    if (found) {
        *link = subscription->next;
        free(subscription);
    }
    unlock(pubsub);
    dexi_check(found);
}

void dexi_pubsub_publish(DexiPubSub* pubsub, void* message) {
    dexi_check(pubsub != nullptr);
    lock(pubsub);
    // The next pointer is read after the callback returns, so the node must outlive its own
    // callback; the held mutex ensures that. The mutex is not recursive, which is why a callback
    // must stay off this channel.
    for (DexiPubSubSubscription* item = pubsub->items; item != nullptr; item = item->next) {
        item->callback(message, item->callback_context);
    }
    unlock(pubsub);
}
