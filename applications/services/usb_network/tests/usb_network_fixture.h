// Scenarios with the USB network service up (storage, TCP/IP stack, "USBSrv") and the computer
// model on the other end of the cable, which runs on a host thread of its own while the scenario
// thread waits for it.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "dexi/core/kernel.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "kernel/machine.h"
#include "models/usb_host/usb_host.h"
#include "network/network.h"
#include "storage/tests/storage_fixture.h"
#include "usb_network/usb_network.h"

class UsbNetworkScenario : public StorageTest {
protected:
    // `prepare` runs before the service starts (to write its settings file); `computer` runs on
    // the computer's thread, `device` afterwards on the scenario thread.
    static void run_with_computer(const std::function<void(UsbHost&)>& computer,
                                  const std::function<void(Storage*)>& prepare = {},
                                  const std::function<void(UsbNetwork*)>& device = {}) {
        run([&](Storage* storage) {
            if (prepare) prepare(storage);
            network_on_system_start();
            DexiThread* service = dexi_thread_alloc_service("USBSrv", 4096, usb_srv, nullptr);
            dexi_thread_set_appid(service, "usb_srv");
            dexi_thread_start(service);
            auto* usb_network = static_cast<UsbNetwork*>(dexi_record_open(RECORD_USB_NETWORK));
            std::atomic<bool> done{false};
            std::thread* thread;
            {
                MachineHostHeapScope host_heap;
                thread = new std::thread([&] {
                    UsbHost host(board_usb_port());
                    host.port().host_active();
                    computer(host);
                    host.port().host_leave();
                    done = true;
                });
            }
            while (!done) dexi_delay_ms(1);
            {
                MachineHostHeapScope host_heap;
                thread->join();
                delete thread;
            }
            if (device) device(usb_network);
            dexi_record_close(RECORD_USB_NETWORK);
        });
    }

    // The computer enumerates the device; a failed enumeration fails the test.
    static UsbHostDevice enumerate(UsbHost& host) {
        UsbHostDevice device;
        const std::string problem = host.enumerate(&device);
        EXPECT_EQ(problem, "");
        return device;
    }
};
