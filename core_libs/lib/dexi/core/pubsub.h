// Publish-subscribe channels: synchronous delivery in the publisher's thread, newest subscriber
// first, under the channel's mutex. Callbacks must be short and must not touch the same channel.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*DexiPubSubCallback)(const void* message, void* context);

typedef struct DexiPubSub DexiPubSub;
typedef struct DexiPubSubSubscription DexiPubSubSubscription;

DexiPubSub* dexi_pubsub_alloc(void);
// Channels live for the life of the system; freeing exists for tests and temporary channels.
void dexi_pubsub_free(DexiPubSub* pubsub);
DexiPubSubSubscription* dexi_pubsub_subscribe(DexiPubSub* pubsub, DexiPubSubCallback callback, void* context);
void dexi_pubsub_unsubscribe(DexiPubSub* pubsub, DexiPubSubSubscription* subscription);
void dexi_pubsub_publish(DexiPubSub* pubsub, void* message);

#ifdef __cplusplus
}
#endif
