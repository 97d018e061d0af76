// Channel 5: the co-processor's Bluetooth stack and GATT database, with a simulated phone.
//
// Written from the wire as the co-processor sees it: frames of a 12-byte header (source, type,
// command, service index, result, data size) and up to 500 data bytes. It answers each system
// command, keeps the GATT database the device declares with Service Init and the values it sends
// with Service Update, and reports a phone that connects, pairs and leaves (SetStatus). The phone's
// writes reach the device as Update Requests.
//
// Security: the UART services (2 and 3) and Device Events (4) need an encrypted, bonded link; an
// unbonded phone's writes to them are refused here and never reach the device, and their
// notifications never reach such a phone. Bonds are kept in a file of the data folder (when one
// is set) until ForgetPairing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/coprocessor/coprocessor.h"

class BleChannel : public CoprocessorChannel {
public:
    static constexpr uint8_t kId = 5;
    static constexpr const char* kBondedPhoneAddress = "02:50:48:4f:4e:01";
    static constexpr const char* kUnbondedPhoneAddress = "02:50:48:4f:4e:02";

    // Bonds live in `bond_file` (empty: only for the life of the model).
    explicit BleChannel(std::string bond_file = "");

    void on_reset() override;
    void on_frame(const uint8_t* data, size_t size) override;

    // ---- The phone (each returns what stood in the way, or an empty text) ----
    // A new phone connects and bonds (or the bonded one connects again).
    std::string phone_pair();
    // The bonded phone connects again over its encrypted link; without a bond it connects like
    // any unknown phone.
    std::string phone_connect();
    // A phone without a bond connects (no encryption).
    std::string phone_connect_unbonded();
    std::string phone_disconnect();
    // Writes `value` into characteristic `characteristic` of `service`.
    std::string phone_write(uint8_t service, uint8_t characteristic, const std::vector<uint8_t>& value);
    bool phone_connected() const { return phone_connected_; }
    bool phone_encrypted() const { return phone_connected_ && phone_encrypted_; }

    // ---- What the phone and the database saw ----
    struct Notification {
        uint8_t service;
        uint8_t characteristic;
        std::vector<uint8_t> value;
    };
    std::vector<Notification> notifications() const { return notifications_; }
    void clear_notifications() { notifications_.clear(); }
    // Called (under the serial lock) for each notification the phone receives.
    void set_notification_listener(std::function<void(const Notification&)> listener) {
        listener_ = std::move(listener);
    }
    // The database's value of a characteristic (none before the device declared it).
    std::optional<std::vector<uint8_t>> value(uint8_t service, uint8_t characteristic) const;
    // Service Update Requests the device sent for `service`, each as its entries.
    std::vector<std::vector<Notification>> updates(uint8_t service) const;
    bool services_declared() const;
    uint8_t status() const { return status_; }
    const std::string& device_name() const { return device_name_; }
    std::vector<uint8_t> system_commands() const { return system_commands_; }
    size_t refused_writes() const { return refused_writes_; }
    bool bonded() const;

    // ---- Faults ----
    // The next answer to a system command is never sent.
    void drop_next_answer() { drop_next_answer_ = true; }
    // GetStatus reports this status instead of its own (none: its own).
    void report_status(std::optional<uint8_t> status) { reported_status_ = status; }
    // Confirmations of this service's Update Requests are held back; ending the hold sends them.
    void withhold_confirmations(uint8_t service, bool withhold);

private:
    struct Characteristic {
        bool declared = false;
        std::vector<uint8_t> value;
    };
    struct Service {
        bool declared = false;
        Characteristic chars[3];
        std::vector<std::vector<Notification>> updates;
        bool withhold = false;
        std::vector<std::vector<uint8_t>> withheld;  // confirmations not yet sent
    };

    void on_system(uint8_t type, uint8_t command, const uint8_t* data, size_t size);
    void on_service(uint8_t type, uint8_t command, uint16_t index, bool result, const uint8_t* data, size_t size);
    void answer(uint8_t command, bool result, const std::vector<uint8_t>& data = {});
    void send_frame(uint8_t source, uint8_t type, uint8_t command, uint16_t index, bool result,
                    const std::vector<uint8_t>& data);
    void report();
    bool may_reach(uint8_t service) const;
    void connect(const std::string& address, bool encrypted);
    void save_bonds() const;
    void refuse(const std::string& why);

    std::string bond_file_;
    std::vector<std::string> bonds_;
    uint8_t status_ = 0;
    std::optional<uint8_t> reported_status_;
    bool drop_next_answer_ = false;
    std::string device_name_;
    bool phone_connected_ = false;
    bool phone_encrypted_ = false;
    std::string phone_address_;
    Service services_[5];
    std::vector<Notification> notifications_;
    std::function<void(const Notification&)> listener_;
    std::vector<uint8_t> system_commands_;
    size_t refused_writes_ = 0;
};

// The board's channel 5, or null when the co-processor has none.
BleChannel* coprocessor_ble();
// The file the next attached co-processor keeps its bonds in (the simulator's data folder).
void coprocessor_ble_set_bond_file(const std::string& path);
const std::string& coprocessor_ble_bond_file();

// "info", "battery", "uart", "hm10", "events" and their characteristics ("uart.rx", "uart.tx",
// "uart.cnt", "hm10.rx", "hm10.tx", "events.flags", "battery.level", "battery.status",
// "info.serial", "info.hardware", "info.software"), or "S.C" in numbers. False for other names.
bool ble_characteristic_by_name(const std::string& name, uint8_t* service, uint8_t* characteristic);
