// The DHCP address table and the settings file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/tests/storage_fixture.h"
#include "usb_network/usb_network_dhcp.h"
#include "usb_network/usb_network_settings.h"

namespace {

// Runs the address table filler and the settings loader against tables of inputs with their
// expected results. The address test builds three entries for each device and netmask pair and
// compares the last octets in order. The settings test writes a case's text as the settings file,
// or leaves the file out, then loads it and compares the getters and the firmware log. Each
// settings case is registered as a test of its own, while the address cases share one test.
struct TableCase {
    uint8_t device;
    uint8_t mask;  // last octet of the netmask, 255.255.255.x
    // Expected last octets in table order; fewer than three when the subnet has no more addresses
    // to give.
    std::vector<int> handed_out;
};

TEST(UsbNetworkDhcp, AddressesFollowTheDeviceAndSkipReservedOnes) {
    const TableCase cases[] = {
        {20, 0, {21, 22, 23}},
        {254, 0, {1, 2, 3}},     // neither the broadcast .255 nor .0
        {253, 0, {254, 1, 2}},   // wraps after .254
        {1, 0, {2, 3, 4}},
        {125, 128, {126, 1, 2}}, // /25: .127 is its broadcast, .128 and above another network
        {200, 128, {201, 202, 203}},
        {2, 252, {1}},           // /30: one address left besides the device's own
    };
    for (const TableCase& c : cases) {
        ip4_addr_t device, netmask;
        IP4_ADDR(&device, 10, 0, 4, c.device);
        IP4_ADDR(&netmask, 255, 255, 255, c.mask);
        UsbDhcpEntry entries[3];
        usb_dhcp_fill_entries(&device, &netmask, entries, 3, 86400);
        std::vector<int> handed_out;
        for (const UsbDhcpEntry& entry : entries) {
            // A zero address marks an entry that could not be filled. For device .2 with mask
            // .252, .3 is the broadcast and .4 and above lie outside, so only .1 is left and two
            // entries stay zero.
            if (entry.addr.addr == 0) continue;
            EXPECT_EQ(ip4_addr1(&entry.addr), 10);
            EXPECT_EQ(entry.lease_time, 86400u);
            handed_out.push_back(ip4_addr4(&entry.addr));
        }
        // The casts to int matter because a uint8_t would be streamed as a character.
        EXPECT_EQ(handed_out, c.handed_out) << "device ." << int(c.device) << " mask ." << int(c.mask);
    }
}

struct SettingsCase {
    const char* name;
    const char* content;  // null: no file
    const char* hostname;
    std::vector<int> ip;
    std::vector<int> netmask;
    const char* warning;  // null: none
};

// GoogleTest finds this overload by argument lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.name; }

class UsbNetworkSettings : public StorageTest, public testing::WithParamInterface<SettingsCase> {};

// Defaults apply per field when the JSON parses: "ThreeNumbers" keeps the default address for its
// bad "ip" but still takes 255.255.255.128. When parsing fails, every field falls back.
TEST_P(UsbNetworkSettings, AreReadWithDefaultsForWhatIsUnusable) {
    const SettingsCase& c = GetParam();
    // A failing ASSERT returns from this lambda only, which skips the remaining checks of the
    // case.
    run([&](Storage* storage) {
        // A null content leaves the file missing, while an empty string creates a file of size 0;
        // the two cases expect different log output.
        if (c.content != nullptr) {
            ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/data"));
            ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/data/settings"));
            write_file(storage, kUsbNetworkSettingsPath, c.content);
        }
        usb_network_settings_load(storage);
        EXPECT_STREQ(usb_network_settings_get_hostname(), c.hostname);
        const UsbNetworkAddress* a = usb_network_settings_get_address();
        // The extra parentheses keep the commas of the braced list from splitting the macro's
        // arguments.
        EXPECT_EQ((std::vector<int>{a->ip.a, a->ip.b, a->ip.c, a->ip.d}), c.ip);
        EXPECT_EQ((std::vector<int>{a->netmask.a, a->netmask.b, a->netmask.c, a->netmask.d}), c.netmask);
        EXPECT_EQ((std::vector<int>{a->gateway.a, a->gateway.b, a->gateway.c, a->gateway.d}), (std::vector<int>{0, 0, 0, 0}));
        const std::string log = firmware_test_log();
        // The escape sequence sits between the log tag and the message, so both must match as one
        // string. A null warning checks nothing here.
        if (c.warning != nullptr) {
            EXPECT_NE(log.find(std::string("[UsbNetCfg] \x1b[0m") + c.warning), std::string::npos) << log;
        }
        // The log must show the values in effect, defaults included.
        EXPECT_NE(log.find(std::string("Hostname: ") + c.hostname), std::string::npos);
        char ip_line[40];
        std::snprintf(ip_line, sizeof ip_line, "IP: %d.%d.%d.%d", c.ip[0], c.ip[1], c.ip[2], c.ip[3]);
        EXPECT_NE(log.find(ip_line), std::string::npos);
        EXPECT_NE(log.find("Netmask: "), std::string::npos);
    });
}

// Nested deeper than any settings file needs (cJSON alone would recurse 900 levels deep).
const std::string kNestedTooDeep =
    R"({"hostname":"desk","x":)" + std::string(900, '[') + std::string(900, ']') + "}";

// The nested text is passed as a pointer into a namespace-level string, which outlives the tests.
// Its brackets balance, so only its depth can make it fail, and the "desk" before the nesting must
// then be dropped too.
INSTANTIATE_TEST_SUITE_P(
    UsbNetwork, UsbNetworkSettings,
    testing::Values(
        SettingsCase{"NoFile", nullptr, "kuvobar", {10, 0, 4, 20}, {255, 255, 255, 0}, nullptr},
        SettingsCase{"Empty", "", "kuvobar", {10, 0, 4, 20}, {255, 255, 255, 0}, "Settings file size is 0"},
        SettingsCase{"NotJson", "hostname=desk", "kuvobar", {10, 0, 4, 20}, {255, 255, 255, 0}, "Failed to parse settings file"},
        SettingsCase{"AllKeys", R"({"hostname":"desk","ip":"192.168.7.1","netmask":"255.255.0.0"})", "desk",
                     {192, 168, 7, 1}, {255, 255, 0, 0}, nullptr},
        SettingsCase{"OctetAbove255", R"({"ip":"10.0.4.300"})", "kuvobar", {10, 0, 4, 20}, {255, 255, 255, 0}, nullptr},
        SettingsCase{"ThreeNumbers", R"({"ip":"10.0.5","netmask":"255.255.255.128"})", "kuvobar", {10, 0, 4, 20},
                     {255, 255, 255, 128}, nullptr},
        SettingsCase{"TrailingText", R"({"ip":"10.0.5.1x","hostname":7})", "kuvobar", {10, 0, 4, 20}, {255, 255, 255, 0},
                     nullptr},
        SettingsCase{"TextAfterTheObject", R"({"hostname":"desk"} xyz)", "kuvobar", {10, 0, 4, 20}, {255, 255, 255, 0},
                     "Failed to parse settings file"},
        SettingsCase{"NestedTooDeep", kNestedTooDeep.c_str(), "kuvobar", {10, 0, 4, 20}, {255, 255, 255, 0},
                     "Failed to parse settings file"}),
    [](const testing::TestParamInfo<SettingsCase>& case_info) { return std::string(case_info.param.name); });

}  // namespace
