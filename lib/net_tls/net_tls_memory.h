// Where OpenSSL's memory comes from. Inside a NetTlsDeviceHeap scope (the TLS transport's own
// calls: set-up, handshake, records, close) OpenSSL allocates from the device heap on that device
// thread, so a connection's memory shows in the device's heap figures. The mark belongs to the
// device thread (device threads share host threads, one running at a time), so another device
// thread that runs while this one waits inside the scope (for the key store's signature, say)
// keeps its OpenSSL work on the host heap. Outside, OpenSSL is the
// simulator's library: its global state (providers, algorithm caches, each thread's error queue
// and random generator) lives on the host heap, as a device would hold such tables in flash, and
// never in the arena that test scenes make anew.
#pragma once

class NetTlsDeviceHeap {
public:
    // Readies the library and the calling thread first (on the host heap), then routes OpenSSL's
    // allocations to the device heap until the scope ends.
    NetTlsDeviceHeap();
    ~NetTlsDeviceHeap();
    NetTlsDeviceHeap(const NetTlsDeviceHeap&) = delete;
    NetTlsDeviceHeap& operator=(const NetTlsDeviceHeap&) = delete;

private:
    void* worker_;  // the mark of this device thread
};
