// Event flag: one heap block holding the kernel event group and the event loop link. Setting
// notifies In subscribers, clearing and successful waits notify Out subscribers.
#include "dexi/core/event_flag.h"

#include <cstdlib>

#include "dexi/core/check.h"
#include "dexi/core/sync_object_i.h"
#include "kernel/kernel.h"

// Pairs a kernel group of 24 usable bits with the link through which an event loop learns of
// changes. Setting, clearing and waiting act on the group first and notify the link afterwards, so
// a subscriber that then asks for the level sees the new bits. Masks reaching beyond the 24 bits
// are refused before the group is touched.
struct DexiEventFlag {
    KernelEventGroup group;
    DexiEventLoopLink link;
};

static bool event_flag_get_level(void* object, DexiEventLoopEvent event) {
    // In and Out are not opposites: with bits 0x000001 both are ready. Only an empty group makes
    // In not ready, and only a group with all 24 bits set makes Out not ready.
    const uint32_t bits =
        kernel_event_group_get(&static_cast<DexiEventFlag*>(object)->group) & kKernelEventBitsMask;
    return (event & DexiEventLoopEventIn) ? bits != 0 : bits != kKernelEventBitsMask;
}

const DexiEventLoopContract dexi_event_flag_event_loop_contract = {
    .get_link = dexi_sync_object_link<DexiEventFlag>,
    .get_level = event_flag_get_level,
};

DexiEventFlag* dexi_event_flag_alloc(void) {
    dexi_check(!kernel_in_isr());
    auto* flag = static_cast<DexiEventFlag*>(malloc(sizeof(DexiEventFlag)));
    kernel_event_group_create(&flag->group);
    return flag;
}

void dexi_event_flag_free(DexiEventFlag* flag) {
    dexi_sync_object_free(flag, &DexiEventFlag::group, kernel_event_group_delete);
}

uint32_t dexi_event_flag_set(DexiEventFlag* flag, uint32_t bits) {
    dexi_check(flag);
    if(bits & kDexiEventFlagInvalidBits) {
        return DexiFlagErrorParameter;
    }
    const uint32_t flags = dexi_isr_or_thread(kernel_event_group_set_from_isr,
                                              kernel_event_group_set, &flag->group, bits);
    // In is notified only if the returned flags hold every requested bit: asking for 0x3 and
    // getting 0x1 back notifies nobody.
    if((flags & bits) == bits) {
        dexi_event_loop_link_notify(&flag->link, DexiEventLoopEventIn);
    }
    return flags;
}

uint32_t dexi_event_flag_clear(DexiEventFlag* flag, uint32_t bits) {
    dexi_check(flag);
    if(bits & kDexiEventFlagInvalidBits) {
        return DexiFlagErrorParameter;
    }
    const uint32_t flags = kernel_event_group_clear(&flag->group, bits);
    // Sent even if none of the requested bits was set before.
    dexi_event_loop_link_notify(&flag->link, DexiEventLoopEventOut);
    return flags;
}

uint32_t dexi_event_flag_get(DexiEventFlag* flag) {
    dexi_check(flag);
    return kernel_event_group_get(&flag->group);
}

uint32_t dexi_event_flag_wait(DexiEventFlag* flag, uint32_t bits, uint32_t options,
                              uint32_t timeout) {
    dexi_check(flag);
    if(kernel_in_isr()) {
        return DexiFlagErrorISR;
    }
    if(bits & kDexiEventFlagInvalidBits) {
        return DexiFlagErrorParameter;
    }
    const bool wait_all = (options & DexiFlagWaitAll) != 0;
    // Waiting consumes the bits unless the caller passes DexiFlagNoClear.
    const bool clear = (options & DexiFlagNoClear) == 0;
    uint32_t flags = 0;
    if(!kernel_event_group_wait(&flag->group, bits, wait_all, clear, &flags, timeout)) {
        // A zero timeout is a poll, so its failure is reported as a missing resource and not as
        // elapsed time.
        return timeout != 0 ? DexiFlagErrorTimeout : DexiFlagErrorResource;
    }
    dexi_event_loop_link_notify(&flag->link, DexiEventLoopEventOut);
    return flags;
}
