// The hook by which a synchronisation object wakes the event loop that waits on it.
//
// Every subscribable object embeds one DexiEventLoopLink and tells the loop, through its
// DexiEventLoopContract, where that link is and whether it is ready for an event right now. The
// object's own operations call dexi_event_loop_link_notify after each success: operations that
// add notify In, operations that take notify Out. Notifying is allowed from interrupt handlers and
// never allocates.
#pragma once

#include <cstdint>

// Event kinds and subscription options, a bit set.
enum DexiEventLoopEvent : uint32_t {
    // The object has something to take: a message, a count, a flag, bytes.
    DexiEventLoopEventIn = 0x00000001U,
    // The object has room: space in a queue or buffer, not all flags set.
    DexiEventLoopEventOut = 0x00000002U,
    DexiEventLoopEventMask = 0x00000003U,
    // Call the subscriber once per operation instead of as long as the object stays ready.
    DexiEventLoopEventFlagEdge = 0x00000004U,
    // Drop the subscription after its first call.
    DexiEventLoopEventFlagOnce = 0x00000008U,
};

constexpr DexiEventLoopEvent operator|(DexiEventLoopEvent left, DexiEventLoopEvent right) {
    return static_cast<DexiEventLoopEvent>(static_cast<uint32_t>(left) |
                                           static_cast<uint32_t>(right));
}

struct DexiEventLoopItem;

// The one subscription (if any) waiting for In on the object and the one waiting for Out.
struct DexiEventLoopLink {
    DexiEventLoopItem* item_in;
    DexiEventLoopItem* item_out;
};

typedef DexiEventLoopLink* (*DexiEventLoopContractGetLink)(void* object);
typedef bool (*DexiEventLoopContractGetLevel)(void* object, DexiEventLoopEvent event);

// How a loop reaches the link of one kind of object and asks whether it is ready.
struct DexiEventLoopContract {
    DexiEventLoopContractGetLink get_link;
    DexiEventLoopContractGetLevel get_level;
};

#ifdef __cplusplus
extern "C" {
#endif

// Wakes the subscriber of `event` (In or Out) on the object of `link`, if there is one.
void dexi_event_loop_link_notify(DexiEventLoopLink* link, DexiEventLoopEvent event);

#ifdef __cplusplus
}
#endif
