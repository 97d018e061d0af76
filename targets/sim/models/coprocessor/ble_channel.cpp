// The co-processor's Bluetooth side. Runs in model events with the serial lock held.
#include "models/coprocessor/ble_channel.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "models/log_port.h"

namespace {

// The wire, as the co-processor's firmware defines it.
constexpr size_t kHeaderSize = 12;
// Limit of the data alone: with the header, a frame from the device may be 512 bytes long.
constexpr size_t kFrameMax = 500;
constexpr uint8_t kSourceSystem = 1;
constexpr uint8_t kSourceService = 2;
constexpr uint8_t kRequest = 1;
constexpr uint8_t kResponse = 2;

enum SystemCommand : uint8_t { Init = 1, Enable = 2, Disable = 3, GetStatus = 4, SetStatus = 5, Forget = 6, SetName = 7 };
enum ServiceCommand : uint8_t { ServiceInit = 1, ServiceUpdate = 3 };
// The order of the values matters: Enable reports success for everything from Advertising upwards.
enum Status : uint8_t { Reset = 0, Ready = 2, Advertising = 3, Connectable = 4, Connected = 5 };

constexpr size_t kServiceCount = 5;
// Room for 17 characters of address text and a closing zero byte.
constexpr size_t kAddressSize = 18;

// Services whose characteristics carry commands or HTTP.
bool needs_bond(uint8_t service) { return service >= 2 && service <= 4; }

struct NamedCharacteristic {
    const char* name;
    uint8_t service;
    uint8_t characteristic;
};

// The numbers index services_ and its characteristics, so they must stay below kServiceCount and
// 3. The uart, hm10 and events entries belong to services that needs_bond guards.
constexpr NamedCharacteristic kNames[] = {
    {"info.serial", 0, 0},  {"info.hardware", 0, 1},   {"info.software", 0, 2}, {"battery.level", 1, 0},
    {"battery.status", 1, 1}, {"uart.rx", 2, 0},        {"uart.tx", 2, 1},       {"uart.cnt", 2, 2},
    {"hm10.rx", 3, 0},      {"hm10.tx", 3, 1},         {"events.flags", 4, 0},
};

// Only kept here for callers to fetch; a BleChannel works with the path given to its constructor.
std::string g_bond_file;

}  // namespace

// The file has one address per line. A missing file simply leaves the list of bonds empty.
BleChannel::BleChannel(std::string bond_file) : CoprocessorChannel(kId), bond_file_(std::move(bond_file)) {
    if (bond_file_.empty()) return;
    std::ifstream in(bond_file_);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) bonds_.push_back(line);
    }
}

// Drops the link and everything the device declared, including confirmations still withheld, so
// the device has to send Init and its ServiceInit frames again. The bonds stay.
void BleChannel::on_reset() {
    status_ = Reset;
    phone_connected_ = false;
    phone_encrypted_ = false;
    phone_address_.clear();
    for (Service& service : services_) service = Service{};
}

// Only writes to the log port: the device gets no answer to a frame refused this way. It returns
// nothing, so handlers can leave with "return refuse(...)".
void BleChannel::refuse(const std::string& why) {
    const std::string line = "!! Co-processor model: Bluetooth: " + why + "\r\n";
    log_port_write(line.data(), line.size());
}

// Header layout: source in byte 0, type in 1, command in 2, service index in 4 and 5, result in 6,
// data size in 8 to 11, numbers little-endian. The handlers get the data without the header.
void BleChannel::on_frame(const uint8_t* data, size_t size) {
    if (size < kHeaderSize || size > kHeaderSize + kFrameMax) return refuse("frame of " + std::to_string(size) + " bytes");
    uint32_t data_size = 0;
    for (int i = 0; i < 4; i++) data_size |= static_cast<uint32_t>(data[8 + i]) << (8 * i);
    // The stated size must match exactly, so the handlers can rely on it as the true length: a
    // 31-byte frame has to state 19.
    if (data_size != size - kHeaderSize) return refuse("data size does not match the frame");
    const uint8_t source = data[0];
    const uint8_t type = data[1];
    const uint8_t command = data[2];
    const uint16_t index = static_cast<uint16_t>(data[4] | (data[5] << 8));
    if (source == kSourceSystem) return on_system(type, command, data + kHeaderSize, data_size);
    if (source == kSourceService) return on_service(type, command, index, data[6] != 0, data + kHeaderSize, data_size);
    refuse("unknown source " + std::to_string(source));
}

// The counterpart of on_frame, with the same layout; bytes 3 and 7 stay zero.
void BleChannel::send_frame(uint8_t source, uint8_t type, uint8_t command, uint16_t index, bool result,
                            const std::vector<uint8_t>& data) {
    std::vector<uint8_t> frame(kHeaderSize + data.size(), 0);
    frame[0] = source;
    frame[1] = type;
    frame[2] = command;
    frame[4] = static_cast<uint8_t>(index);
    frame[5] = static_cast<uint8_t>(index >> 8);
    frame[6] = result ? 1 : 0;
    for (int i = 0; i < 4; i++) frame[8 + i] = static_cast<uint8_t>(data.size() >> (8 * i));
    std::copy(data.begin(), data.end(), frame.begin() + kHeaderSize);
    send(frame.data(), frame.size());
}

// A dropped answer is lost after the command has already taken effect, so the device's state and
// the model's may differ until it asks again. The flag covers one answer.
void BleChannel::answer(uint8_t command, bool result, const std::vector<uint8_t>& data) {
    if (drop_next_answer_) {
        drop_next_answer_ = false;
        return;
    }
    send_frame(kSourceSystem, kResponse, command, 0, result, data);
}

// The status record: status, then the phone's address as text.
std::vector<uint8_t> status_record(uint8_t status, const std::string& address) {
    std::vector<uint8_t> record(1 + kAddressSize, 0);
    record[0] = status;
    // Cut to 17 characters so that the last byte of the record stays zero and the text is always
    // terminated.
    std::memcpy(record.data() + 1, address.data(), std::min(address.size(), kAddressSize - 1));
    return record;
}

// Sent unasked, as a request from the co-processor, after a phone connects or disconnects. It
// carries the real status; reported_status_ changes only the answer to GetStatus.
void BleChannel::report() {
    send_frame(kSourceSystem, kRequest, SetStatus, 0, true, status_record(status_, phone_connected_ ? phone_address_ : ""));
}

void BleChannel::on_system(uint8_t type, uint8_t command, const uint8_t* data, size_t size) {
    if (type != kRequest) return refuse("system frame of type " + std::to_string(type));
    // Recorded before the command is looked at, so unknown commands are in the list too.
    system_commands_.push_back(command);
    switch (command) {
    case Init:
        // A repeated Init changes nothing: a running advertisement or connection goes on.
        if (status_ == Reset) status_ = Ready;
        return answer(Init, true);
    case Enable:
        // Advertising starts only from Ready. Before Init the status is still Reset, so the answer
        // is false with status 0; after Init it is true with status 3.
        if (status_ == Ready) status_ = Advertising;
        return answer(Enable, status_ >= Advertising, {status_});
    case Disable:
        // The link ends without a status report. The old address and encryption flag may remain,
        // but they are read only while a phone is connected, and connect overwrites both.
        phone_connected_ = false;
        if (status_ != Reset) status_ = Ready;
        return answer(Disable, true);
    case GetStatus:
        return answer(GetStatus, true,
                      status_record(reported_status_.value_or(status_), phone_connected_ ? phone_address_ : ""));
    case Forget: {
        // Has to be worked out before the list is cleared, since bonded() looks in that list.
        const bool was_bonded = phone_connected_ && bonded();
        bonds_.clear();
        save_bonds();
        // The answer leaves before phone_disconnect sends its status report, so the device sees
        // them in that order.
        answer(Forget, true);
        if (was_bonded) phone_disconnect();  // the phone lost its bond: the link ends
        return;
    }
    case SetName:
        // The name must arrive with its closing zero, which is then left out of device_name_.
        if (size == 0 || data[size - 1] != '\0') return answer(SetName, false);
        device_name_.assign(reinterpret_cast<const char*>(data), size - 1);
        return answer(SetName, true);
    default:
        refuse("system command " + std::to_string(command));
    }
}

// Reads a values pack; false when it breaks the format.
bool read_pack(const uint8_t* data, size_t size, std::vector<BleChannel::Notification>* entries, uint8_t service) {
    // A pack is a count, then for each entry an index, a length and the value. The bytes 1, 0, 2,
    // 65, 66 hold one entry: offset goes from 1 to 3 to 5, which equals the size.
    if (size == 0) return false;
    size_t offset = 1;
    for (size_t i = 0; i < data[0]; i++) {
        // The offset never passes the size, so this subtraction cannot wrap.
        if (size - offset < 2) return false;
        const uint8_t index = data[offset];
        const uint8_t length = data[offset + 1];
        offset += 2;
        // The bound of 3 also protects the chars arrays that callers index with this value.
        if (index >= 3 || size - offset < length) return false;
        entries->push_back({service, index, std::vector<uint8_t>(data + offset, data + offset + length)});
        offset += length;
    }
    // Bytes left over after the last entry make the pack invalid.
    return offset == size;
}

// Services 0 and 1 need just a connected phone; the guarded ones need an encrypted link as well.
bool BleChannel::may_reach(uint8_t service) const {
    return phone_connected_ && (!needs_bond(service) || phone_encrypted_);
}

void BleChannel::on_service(uint8_t type, uint8_t command, uint16_t index, bool result, const uint8_t* data,
                            size_t size) {
    // Must come before services_ is indexed, as the index is taken straight from the frame.
    if (index >= kServiceCount) return refuse("service index " + std::to_string(index));
    Service& service = services_[index];
    if (type == kResponse) {
        // The device took the phone's write: nothing more to do.
        if (command != ServiceUpdate || !result) refuse("service answer refused by the device");
        return;
    }
    std::vector<Notification> entries;
    // The whole pack is parsed before any state changes, so a bad pack leaves the service as it
    // was.
    if (!read_pack(data, size, &entries, static_cast<uint8_t>(index))) return refuse("values pack of service " + std::to_string(index));
    if (command == ServiceInit) {
        service.declared = true;
        // Only characteristics named in this pack become declared; phone_write and value turn down
        // the others.
        for (const Notification& entry : entries) service.chars[entry.characteristic] = {true, entry.value};
        return send_frame(kSourceService, kResponse, ServiceInit, index, true, {});
    }
    if (command != ServiceUpdate) return refuse("service command " + std::to_string(command));
    // Kept as one group per frame, whether or not a phone is there to receive it.
    service.updates.push_back(entries);
    // Every entry gets its own confirmation, so a pack of two brings two frames. The value is
    // stored even when nobody can be notified.
    for (const Notification& entry : entries) {
        service.chars[entry.characteristic].value = entry.value;
        const bool delivered = may_reach(static_cast<uint8_t>(index));
        if (delivered) {
            notifications_.push_back(entry);
            if (listener_) listener_(entry);
        }
        // Delivery is told in the first data byte, while the header's result stays true. An update
        // of uart.tx over an unencrypted link gives 0, 1.
        const std::vector<uint8_t> confirmation = {static_cast<uint8_t>(delivered ? 1 : 0), entry.characteristic};
        if (service.withhold) {
            service.withheld.push_back(confirmation);
        } else {
            send_frame(kSourceService, kResponse, ServiceUpdate, index, true, confirmation);
        }
    }
}

// The fields are set before the report, which reads the status and the address from them.
void BleChannel::connect(const std::string& address, bool encrypted) {
    phone_connected_ = true;
    phone_encrypted_ = encrypted;
    phone_address_ = address;
    status_ = Connected;
    report();
}

// Like the other phone actions, returns an empty string on success and otherwise the reason it was
// turned down.
std::string BleChannel::phone_pair() {
    if (phone_connected_) return "a phone is connected already";
    if (status_ != Advertising && status_ != Connectable) return "the device is not advertising";
    // Added only when missing, so pairing again does not repeat the address in the file.
    if (!bonded()) {
        bonds_.push_back(kBondedPhoneAddress);
        save_bonds();
    }
    connect(kBondedPhoneAddress, true);
    return "";
}

std::string BleChannel::phone_connect() {
    if (phone_connected_) return "a phone is connected already";
    if (status_ != Advertising && status_ != Connectable) return "the device is not advertising";
    // Without a bond the same phone still connects, but unencrypted, so services 2 to 4 are out of
    // its reach, for example after Forget.
    connect(kBondedPhoneAddress, bonded());
    return "";
}

std::string BleChannel::phone_connect_unbonded() {
    if (phone_connected_) return "a phone is connected already";
    if (status_ != Advertising && status_ != Connectable) return "the device is not advertising";
    connect(kUnbondedPhoneAddress, false);
    return "";
}

// The status returns to Advertising, not Ready, so a phone can connect again without a new Enable
// from the device.
std::string BleChannel::phone_disconnect() {
    if (!phone_connected_) return "no phone is connected";
    phone_connected_ = false;
    phone_encrypted_ = false;
    phone_address_.clear();
    status_ = Advertising;
    report();
    return "";
}

std::string BleChannel::phone_write(uint8_t service, uint8_t characteristic, const std::vector<uint8_t>& value) {
    if (!phone_connected_) return "no phone is connected";
    // The service is checked first because the last test indexes services_ with it.
    if (service >= kServiceCount || characteristic >= 3 || !services_[service].chars[characteristic].declared) {
        return "no such characteristic";
    }
    if (!may_reach(service)) {
        refused_writes_++;
        refuse("write refused: the link is not encrypted and bonded");
        return "the link is not encrypted and bonded";
    }
    // The length has one byte in the pack, which sets this limit.
    if (value.size() > 255) return "a value is at most 255 bytes";
    // A pack with a single entry: a value of 5 bytes gives 8 bytes in all.
    std::vector<uint8_t> pack = {1, characteristic, static_cast<uint8_t>(value.size())};
    pack.insert(pack.end(), value.begin(), value.end());
    // Stored without waiting for the device; if it refuses the write, on_service logs that and the
    // value stays.
    services_[service].chars[characteristic].value = value;
    send_frame(kSourceService, kRequest, ServiceUpdate, service, true, pack);
    return "";
}

// No result means undeclared, which differs from a declared characteristic whose value is empty.
std::optional<std::vector<uint8_t>> BleChannel::value(uint8_t service, uint8_t characteristic) const {
    if (service >= kServiceCount || characteristic >= 3) return std::nullopt;
    const Characteristic& found = services_[service].chars[characteristic];
    if (!found.declared) return std::nullopt;
    return found.value;
}

std::vector<std::vector<BleChannel::Notification>> BleChannel::updates(uint8_t service) const {
    return service < kServiceCount ? services_[service].updates : std::vector<std::vector<Notification>>{};
}

bool BleChannel::services_declared() const {
    return std::all_of(std::begin(services_), std::end(services_), [](const Service& s) { return s.declared; });
}

// Looks for one fixed address; other lines of the bond file are kept but do not count.
bool BleChannel::bonded() const {
    return std::find(bonds_.begin(), bonds_.end(), kBondedPhoneAddress) != bonds_.end();
}

// Ending the hold sends what was kept back, oldest first, and then empties the list so that
// nothing is confirmed twice.
void BleChannel::withhold_confirmations(uint8_t service, bool withhold) {
    if (service >= kServiceCount) return;
    services_[service].withhold = withhold;
    if (withhold) return;
    for (const auto& confirmation : services_[service].withheld) {
        send_frame(kSourceService, kResponse, ServiceUpdate, service, true, confirmation);
    }
    services_[service].withheld.clear();
}

// Written aside and renamed, so an interrupted write does not cost the existing list.
void BleChannel::save_bonds() const {
    if (bond_file_.empty()) return;
    const std::string temporary = bond_file_ + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const std::string& bond : bonds_) out << bond << "\n";
    }
    std::rename(temporary.c_str(), bond_file_.c_str());
}

// Null when no co-processor is attached or when its channel of this number is not a BleChannel, so
// callers have to check.
BleChannel* coprocessor_ble() {
    Coprocessor* attached = coprocessor();
    return attached != nullptr ? dynamic_cast<BleChannel*>(attached->channel(BleChannel::kId)) : nullptr;
}

void coprocessor_ble_set_bond_file(const std::string& path) { g_bond_file = path; }
const std::string& coprocessor_ble_bond_file() { return g_bond_file; }

// The outputs are written only on a match.
bool ble_characteristic_by_name(const std::string& name, uint8_t* service, uint8_t* characteristic) {
    for (const NamedCharacteristic& named : kNames) {
        if (name == named.name) {
            *service = named.service;
            *characteristic = named.characteristic;
            return true;
        }
    }
    // Also takes numbers: "2.1" is service 2, characteristic 1, the same as "uart.tx". The digit
    // ranges follow kServiceCount and the three characteristics per service and must change with
    // them.
    if (name.size() == 3 && name[1] == '.' && name[0] >= '0' && name[0] <= '4' && name[2] >= '0' && name[2] <= '2') {
        *service = static_cast<uint8_t>(name[0] - '0');
        *characteristic = static_cast<uint8_t>(name[2] - '0');
        return true;
    }
    return false;
}
