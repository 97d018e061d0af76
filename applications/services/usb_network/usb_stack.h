// The device's small USB stack: standard control requests, the vendor requests for the WebUSB URL
// and the Microsoft OS 2.0 set, and one NCM network function with 16-bit transfer blocks. Bus
// events come from the controller's interrupt into a queue that the stack's task loop serves.
#pragma once

#include <cstddef>
#include <cstdint>

// Called on the stack's task for every Ethernet frame the computer sent.
typedef void (*UsbStackReceiveCallback)(const uint8_t* frame, size_t size, void* context);

struct UsbStackIdentity {
    const char* serial;    // string 3
    const char* mac;       // string 5: the computer's MAC as 12 hexadecimal digits
    const char* hostname;  // WebUSB landing page "http://<hostname>.local"
};

// Routes the controller's interrupt to the stack and attaches to the bus. The texts must live on.
void usb_stack_init(const UsbStackIdentity* identity, UsbStackReceiveCallback receive, void* context);
// Serves bus events for ever.
[[noreturn]] void usb_stack_task_loop(void);
// Serves the next bus event, waiting up to `timeout` ticks for it; false when none came. The task
// loop's step, and the fuzz target's way in.
bool usb_stack_serve_event(uint32_t timeout);

// True while the computer has the network function running (configured, data interface on its
// alternate setting 1, bus awake).
bool usb_stack_network_up(void);
// Queues one frame to the computer. False at once, without waiting, while the network function
// is not up, while every transmit block is in use or when the frame is too long.
bool usb_stack_transmit(const void* frame, size_t size);
