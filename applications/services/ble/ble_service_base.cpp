// The GATT service objects: their characteristics, the one input frame buffer per service (filled
// by the receive thread under `frame_lock`), and their processing on the BLE thread: Service Init,
// the peer's answers, the phone's writes and runs after a value changed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ble/ble_i.h"
#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/thread.h"

namespace {

void set_error(BleServiceObject* service, const char* format, int a, int b) {
    std::snprintf(service->error, sizeof service->error, format, a, b);
}

bool send_service(Ble* ble, BleServiceObject* service, uint8_t frame_type, uint8_t command, bool result,
                  const uint8_t* data, size_t size) {
    BleIntercomFrameHeader header{BleIntercomFrameSourceService, frame_type, command, service->config->index, result,
                                  static_cast<uint32_t>(size)};
    return ble_send_frame(ble, header, data, size);
}

// Values of the characteristics (all, or only the modified ones) as a pack; its length.
size_t build_pack(BleServiceObject* service, bool modified_only, uint8_t* out, size_t capacity) {
    size_t length = 0;
    dexi_mutex_acquire(service->service_lock, DexiWaitForever);
    for (uint8_t i = 0; i < service->config->char_count; i++) {
        BleCharacteristicObject& characteristic = service->chars[i];
        if (modified_only && !characteristic.modified) continue;
        dexi_check(ble_values_pack_add(out, capacity, &length, i, characteristic.data, characteristic.data_size));
        characteristic.modified = false;
    }
    dexi_mutex_release(service->service_lock);
    return length;
}

bool process_init_request(Ble* ble, BleServiceObject* service) {
    if (service->operations->init != nullptr && !service->operations->init(ble, service)) {
        set_error(service, "init failed%.0d%.0d", 0, 0);
        return false;
    }
    uint8_t pack[kBleFrameDataMax];
    const size_t length = build_pack(service, false, pack, sizeof pack);
    return send_service(ble, service, BleIntercomFrameTypeRequest, BleServiceCommandInit, true, pack, length);
}

// The peer confirmed `n` transmissions of characteristic `k`.
bool process_update_response(BleServiceObject* service, const BleFrameView& frame) {
    if (frame.header.data_size < 2) {
        DEXI_LOG_W(kBleServiceTag, "%s - short update answer", service->config->name);
        return true;
    }
    const uint8_t count = frame.data[0];
    const uint8_t index = frame.data[1];
    if (index >= service->config->char_count) {
        DEXI_LOG_W(kBleServiceTag, "%s - answer for characteristic %u outside the service", service->config->name,
                   unsigned(index));
        return true;
    }
    const BleCharacteristicObject& characteristic = service->chars[index];
    for (uint8_t i = 0; i < count; i++) {
        if (characteristic.tx_done_callback != nullptr) characteristic.tx_done_callback(characteristic.tx_done_context);
    }
    return true;
}

// The phone wrote values: each reaches its characteristic and its callback; the peer hears how
// many were taken. A pack that breaks the service's table is dropped whole.
bool process_update_request(Ble* ble, BleServiceObject* service, const BleFrameView& frame) {
    if (frame.header.data_size == 0) {
        DEXI_LOG_W(kBleServiceTag, "Data_size == 0");
        return true;
    }
    uint8_t max_sizes[kBleCharacteristicsMax] = {};
    for (uint8_t i = 0; i < service->config->char_count; i++) max_sizes[i] = service->chars[i].max_data_size;
    BleCharacteristicValue values[kBleCharacteristicsMax];
    size_t count = 0;
    const char* problem = nullptr;
    if (!ble_values_pack_read(frame.data, frame.header.data_size, *service->config, max_sizes, values, &count,
                              &problem)) {
        DEXI_LOG_W(kBleServiceTag, "%s - dropped a write: %s", service->config->name, problem);
        return true;
    }
    for (size_t i = 0; i < count; i++) {
        ble_char_set_value(service, values[i].index, values[i].data, values[i].size);
        dexi_mutex_acquire(service->service_lock, DexiWaitForever);
        service->chars[values[i].index].modified = false;  // the phone's own value goes nowhere back
        dexi_mutex_release(service->service_lock);
        const BleCharacteristicObject& characteristic = service->chars[values[i].index];
        if (characteristic.update_callback != nullptr) {
            characteristic.update_callback(values[i].data, values[i].size, characteristic.update_context);
        }
    }
    const uint8_t received = static_cast<uint8_t>(count);
    return send_service(ble, service, BleIntercomFrameTypeResponse, BleServiceCommandUpdate, true, &received, 1);
}

bool process_frame(Ble* ble, BleServiceObject* service, const BleFrameView& frame) {
    if (!frame.header.result) {
        set_error(service, "Error, frame_type: %d, cmd: %d,", frame.header.frame_type, frame.header.command);
        return false;
    }
    const bool request = frame.header.frame_type == BleIntercomFrameTypeRequest;
    if (frame.header.command == BleServiceCommandInit) {
        if (request) return process_init_request(ble, service);
        service->ready = true;
        DEXI_LOG_D(kBleServiceTag, "%s - ready", service->config->name);
        return true;
    }
    if (request) return process_update_request(ble, service, frame);
    return process_update_response(service, frame);
}

bool process_run(Ble* ble, BleServiceObject* service) {
    service->run_queued.store(false);
    if (service->operations->run != nullptr && !service->operations->run(ble, service)) {
        DEXI_LOG_W(kBleServiceTag, "%s - run error", service->config->name);
        return true;
    }
    uint8_t pack[kBleFrameDataMax];
    const size_t length = build_pack(service, true, pack, sizeof pack);
    if (length == 0) return true;
    return send_service(ble, service, BleIntercomFrameTypeRequest, BleServiceCommandUpdate, true, pack, length);
}

bool put_on_queue(Ble* ble, BleServiceIndex index) {
    // The BLE thread never waits on its own queue.
    const bool own_thread = dexi_thread_get_current_id() == ble->thread_id;
    const uint32_t timeout = own_thread ? 0 : kBleEnqueueTimeoutMs;
    if (dexi_message_queue_put(ble->message_queue, &index, timeout) == DexiStatusOk) return true;
    DEXI_LOG_W(kBleServiceTag, "%s - unable to enqueue for processing", kBleServices[index].name);
    return false;
}

}  // namespace

void ble_services_alloc(Ble* ble) {
    for (uint8_t i = 0; i < BleServiceIndexCount; i++) {
        BleServiceObject& service = ble->services[i];
        service.config = &kBleServices[i];
        service.operations = &kBleServiceOperations[i];
        service.service_lock = dexi_mutex_alloc(DexiMutexTypeNormal);
        service.frame_lock = dexi_semaphore_alloc(1, 1);
        for (uint8_t c = 0; c < service.config->char_count; c++) {
            BleCharacteristicObject& characteristic = service.chars[c];
            characteristic.config = &service.config->chars[c];
            characteristic.max_data_size = characteristic.config->initial_size;
            if (characteristic.max_data_size > 0) {
                characteristic.data = static_cast<uint8_t*>(calloc(1, characteristic.max_data_size));
                characteristic.data_size = characteristic.max_data_size;
            }
        }
    }
}

void ble_char_set_value(BleServiceObject* service, uint8_t index, const uint8_t* data, size_t size) {
    dexi_check(index < service->config->char_count);
    BleCharacteristicObject& characteristic = service->chars[index];
    dexi_mutex_acquire(service->service_lock, DexiWaitForever);
    if (characteristic.data == nullptr) {
        dexi_check(size <= UINT8_MAX);
        characteristic.data = static_cast<uint8_t*>(calloc(1, size > 0 ? size : 1));
        characteristic.max_data_size = static_cast<uint8_t>(size);
    }
    dexi_check(size <= characteristic.max_data_size);
    if (size > 0) std::memcpy(characteristic.data, data, size);
    characteristic.data_size = static_cast<uint8_t>(size);
    characteristic.modified = true;
    dexi_mutex_release(service->service_lock);
}

void ble_service_receive(Ble* ble, const BleFrameView& frame, const uint8_t* raw, size_t size) {
    BleServiceObject& service = ble->services[frame.header.service_index];
    if (dexi_semaphore_acquire(service.frame_lock, kBleFrameLockTimeoutMs) != DexiStatusOk) {
        DEXI_LOG_W(kBleServiceTag, "%s - frame lock failed", service.config->name);
        return;
    }
    std::memcpy(service.frame, raw, size);
    service.frame_size = size;
    service.frame_pending = true;
    if (!put_on_queue(ble, static_cast<BleServiceIndex>(frame.header.service_index))) {
        service.frame_pending = false;
        dexi_semaphore_release(service.frame_lock);
    }
}

void ble_service_queue_init(Ble* ble, BleServiceIndex index) {
    BleServiceObject& service = ble->services[index];
    DEXI_LOG_D(kBleServiceTag, "%s - enqueue init", service.config->name);
    if (dexi_semaphore_acquire(service.frame_lock, kBleFrameLockTimeoutMs) != DexiStatusOk) {
        DEXI_LOG_W(kBleServiceTag, "%s - frame lock failed", service.config->name);
        return;
    }
    BleIntercomFrameHeader header{BleIntercomFrameSourceService, BleIntercomFrameTypeRequest, BleServiceCommandInit,
                                  index, true, 0};
    ble_frame_header_write(header, service.frame);
    service.frame_size = kBleFrameHeaderSize;
    service.frame_pending = true;
    if (!put_on_queue(ble, index)) {
        service.frame_pending = false;
        dexi_semaphore_release(service.frame_lock);
    }
}

void ble_service_enqueue(Ble* ble, BleServiceIndex index) {
    BleServiceObject& service = ble->services[index];
    if (service.run_queued.exchange(true)) return;  // one run in the queue serves every change
    if (!put_on_queue(ble, index)) service.run_queued.store(false);
}

void ble_service_process(Ble* ble, BleServiceIndex index) {
    dexi_check(index < BleServiceIndexCount);
    BleServiceObject* service = &ble->services[index];
    bool ok;
    if (service->frame_pending) {
        // The frame leaves the buffer before it is handled, so the receive thread can fill it
        // again while a handler waits (the repeater's connection).
        uint8_t frame[kBleServiceFrameMax];
        const size_t size = service->frame_size;
        std::memcpy(frame, service->frame, size);
        service->frame_pending = false;
        dexi_semaphore_release(service->frame_lock);
        BleFrameView view{};
        dexi_check(ble_frame_read(frame, size, &view) == BleFrameProblem::None);
        ok = process_frame(ble, service, view);
    } else {
        ok = process_run(ble, service);
    }
    if (ok || service->ready) return;
    DEXI_LOG_W(kBleServiceTag, "Error: %s - %s", service->config->name, service->error);
    ble_set_error(ble);
    ble_release_api(ble, false);
}
