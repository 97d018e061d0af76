// TLS from the device to a real TLS 1.3 server: openssl s_server on 127.0.0.1, reached as a port
// of the computer on the USB cable (--host-service), with the test image's "tls_ask" opening the
// connection through the device's TLS transport and its key store identity. The server demands a
// client certificate from the development device CA; the device trusts the CA its card's bundle
// holds.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_process.h"

namespace {

const std::string kDeviceCa = std::string(ORVEX_SOURCE_DIR) + "/keys/development/device_ca.crt.pem";
constexpr int kDevicePort = 8883;

size_t count_of(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

bool run_quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Test CAs and server certificates, made with the openssl tool.
class Certificates {
public:
    Certificates() : folder_(fresh_folder("tls_certificates")) {
        make_ca("trusted");
        make_ca("unknown");
        make_server("server", "trusted", "DNS:broker.test,IP:10.0.4.21");
        make_server("stranger", "unknown", "DNS:broker.test,IP:10.0.4.21");
    }
    std::string path(const std::string& name) const { return folder_ + "/" + name; }

private:
    void make_ca(const std::string& name) {
        ASSERT_TRUE(run_quietly("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj /CN=" +
                                name + " -keyout " + path(name + ".key") + " -out " + path(name + ".crt")));
    }
    void make_server(const std::string& name, const std::string& ca, const std::string& names) {
        std::ofstream(path(name + ".ext")) << "subjectAltName=" << names << "\n";
        ASSERT_TRUE(run_quietly("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=broker.test -keyout " +
                                path(name + ".key") + " -out " + path(name + ".csr")));
        ASSERT_TRUE(run_quietly("openssl x509 -req -days 30 -in " + path(name + ".csr") + " -CA " + path(ca + ".crt") +
                                " -CAkey " + path(ca + ".key") + " -CAcreateserial -extfile " + path(name + ".ext") +
                                " -out " + path(name + ".crt")));
    }
    std::string folder_;
};

// A host program whose output goes to a file, ready once it printed "<marker><port>"; ended with
// the test.
class HostProgram {
public:
    HostProgram(std::vector<std::string> command, const std::string& marker)
        : output_(fresh_folder("tls_host_program") + "/out.txt") {
        pid_ = fork();
        if (pid_ == 0) {
            if (std::freopen(output_.c_str(), "w", stdout) == nullptr) _exit(127);
            dup2(STDOUT_FILENO, STDERR_FILENO);
            std::vector<char*> argv;
            for (std::string& argument : command) argv.push_back(argument.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (port_ == 0 && std::chrono::steady_clock::now() < give_up) {
            const std::string text = read_file(output_);
            const size_t at = text.find(marker);
            if (at != std::string::npos) port_ = std::atoi(text.c_str() + at + marker.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~HostProgram() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    HostProgram(const HostProgram&) = delete;
    HostProgram& operator=(const HostProgram&) = delete;
    int port() const { return port_; }
    std::string output() const { return read_file(output_); }

private:
    std::string output_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// openssl s_server on 127.0.0.1 (a free port), answering each line reversed; it demands a client
// certificate of the development device CA and prints what it saw of each handshake.
class TlsServer : public HostProgram {
public:
    TlsServer(const Certificates& certificates, const std::string& certificate, const std::vector<std::string>& options)
        : HostProgram(command(certificates, certificate, options), "ACCEPT 127.0.0.1:") {}

private:
    static std::vector<std::string> command(const Certificates& certificates, const std::string& certificate,
                                            const std::vector<std::string>& options) {
        std::vector<std::string> command = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-alpn", "mqtt",
                                            "-Verify", "1", "-CAfile", kDeviceCa, "-cert",
                                            certificates.path(certificate + ".crt"), "-key",
                                            certificates.path(certificate + ".key"), "-servername", "broker.test",
                                            "-cert2", certificates.path(certificate + ".crt"), "-key2",
                                            certificates.path(certificate + ".key"), "-rev", "-msg"};
        command.insert(command.end(), options.begin(), options.end());
        return command;
    }
};

// A relay to `port` that hands the device what the server sends in two pieces, 50 ms apart, the
// first only three bytes long: the device sees TLS records arrive in part.
class SplittingRelay : public HostProgram {
public:
    explicit SplittingRelay(int port) : HostProgram({"python3", "-c", kScript, std::to_string(port)}, "relay 127.0.0.1:") {}

private:
    static constexpr const char* kScript = R"(
import socket, sys, threading, time
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(4)
print("relay 127.0.0.1:%d" % listener.getsockname()[1], flush=True)
def pump(source, sink, split):
    while True:
        data = source.recv(65536)
        if not data:
            break
        if split and len(data) > 3:
            sink.sendall(data[:3])
            time.sleep(0.05)
            data = data[3:]
        sink.sendall(data)
    sink.close()
while True:
    device, _ = listener.accept()
    server = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
    threading.Thread(target=pump, args=(device, server, False), daemon=True).start()
    threading.Thread(target=pump, args=(server, device, True), daemon=True).start()
)";
};

std::string utc_now_iso() {
    const std::time_t now = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    return text;
}

struct DeviceOptions {
    std::string ca_bundle;            // file the card's bundle is made of; empty: the card has none
    std::string rtc = utc_now_iso();  // the board's clock; empty: its first-boot default (2026)
    std::string data;                 // the device's data folder; empty: a fresh one
    std::string clock = "virtual";
    std::string stop_after_ms = "60000";
};

// A new card (made by a first short power-up) whose CA bundle is the file `ca_bundle` (empty: none).
std::string card_with_ca_bundle(const std::string& ca_bundle, std::string data = "") {
    if (data.empty()) data = fresh_folder("tls_device");
    if (!std::filesystem::exists(data + "/ext")) run_sim({"--data", data, "--time", "virtual", "--stop-after", "10"});
    const std::string ca_folder = data + "/ext/apps_assets/ca";
    std::filesystem::create_directories(ca_folder);
    if (ca_bundle.empty()) {
        std::filesystem::remove(ca_folder + "/cacert.pem");
    } else {
        std::filesystem::copy_file(ca_bundle, ca_folder + "/cacert.pem", std::filesystem::copy_options::overwrite_existing);
    }
    return data;
}

// One "tls_ask" per command, in virtual time, against the server as the computer's port 8883.
SimRun ask_over_tls(const HostProgram& server, const DeviceOptions& options, const std::vector<std::string>& commands) {
    const std::string data = card_with_ca_bundle(options.ca_bundle, options.data);
    std::vector<std::string> arguments = {"--data", data, "--time", options.clock, "--console", "--stop-after", options.stop_after_ms,
                                          "--host-service", std::to_string(kDevicePort) + "=" + std::to_string(server.port())};
    if (!options.rtc.empty()) {
        arguments.push_back("--rtc");
        arguments.push_back(options.rtc);
    }
    std::string input;
    for (const std::string& command : commands) input += command + "\r";
    if (options.clock == "real") {
        // The commands wait until the device's network (which adds tls_ask) is up.
        arguments.insert(arguments.begin(), {"-c", "{ sleep 1; cat; } | \"$0\" \"$@\"", ORVEX_SIM_TEST_BINARY});
        return run_sim_image("/bin/sh", arguments, input, std::chrono::seconds(30));
    }
    return run_sim_image(ORVEX_SIM_TEST_BINARY, arguments, input, std::chrono::seconds(30));
}

std::string tls_ask(const std::string& name, const std::string& text) {
    return "tls_ask " + std::to_string(kDevicePort) + " " + name + " " + text;
}

// The device's board serial as its leaf certificate names it: the server prints the peer's subject.
TEST(Tls, TheDeviceSpeaksTls13WithItsKeyStoreIdentityToAVerifyingServer) {
    Certificates certificates;
    TlsServer server(certificates, "server", {"-tls1_3"});
    ASSERT_NE(server.port(), 0) << server.output();
    const SimRun run = ask_over_tls(server, {certificates.path("trusted.crt")},
                                    {tls_ask("broker.test", "hello"), tls_ask("10.0.4.21", "again"),
                                     tls_ask("broker.test", "CLOSE")});
    EXPECT_NE(run.console.find("answer: olleh"), std::string::npos) << run.console << run.log;
    EXPECT_NE(run.console.find("answer: niaga"), std::string::npos) << run.console;
    // The server's close (s_server ends the session on "CLOSE") is the end of the stream at once,
    // long before tls_ask's 5 s of quiet.
    const std::string closing = answer_to(run.console, tls_ask("broker.test", "CLOSE"));
    const size_t closed = closing.find("closed after ");
    ASSERT_NE(closed, std::string::npos) << closing;
    EXPECT_LT(std::atoi(closing.c_str() + closed + 13), 1000) << closing;
    const std::string seen = server.output();
    EXPECT_EQ(count_of(seen, "Protocol version: TLSv1.3"), 3u) << seen;
    EXPECT_EQ(count_of(seen, "Verification: OK"), 3u) << seen;  // the client chain, from the device CA
    EXPECT_NE(seen.find("Peer certificate: O = Development only, CN = "), std::string::npos) << seen;
    EXPECT_NE(seen.find("ALPN protocols advertised by the client: mqtt\n"), std::string::npos) << seen;
    EXPECT_EQ(count_of(seen, "Hostname in TLS extension: \"broker.test\""), 2u) << seen;  // no SNI for an IP literal
    // One co-processor signature per handshake, after the two certificates of its chain.
    size_t client_signatures = 0;
    for (const std::string& line : lines_of(seen)) {
        if (line.rfind("<<< TLS 1.3, Handshake", 0) == 0 && line.find("], CertificateVerify") != std::string::npos) {
            ++client_signatures;
        }
    }
    EXPECT_EQ(client_signatures, 3u) << seen;
    EXPECT_EQ(count_of(run.log, "TlsCryptoSignResponse len:"), 3u) << run.log;
    EXPECT_EQ(count_of(run.log, "TlsCryptoCertResponse len:"), 6u) << run.log;
    EXPECT_EQ(count_of(run.log, "TLS handshake done"), 3u) << run.log;
}

// Records that arrive in pieces (the rest 50 ms later) are read when they are whole: the device
// waits for the rest instead of spinning on the part it has, which would take its CPU from the
// threads that bring the rest. In real time, since the pause is the host's.
TEST(Tls, RecordsArrivingInPiecesAreReadWhole) {
    Certificates certificates;
    TlsServer server(certificates, "server", {"-tls1_3"});
    SplittingRelay relay(server.port());
    ASSERT_NE(relay.port(), 0) << relay.output();
    DeviceOptions options{certificates.path("trusted.crt")};
    options.clock = "real";
    options.stop_after_ms = "4000";
    const SimRun run = ask_over_tls(relay, options, {tls_ask("broker.test", "pieces")});
    EXPECT_NE(run.console.find("answer: seceip"), std::string::npos) << run.console << run.log;
}

// Each refusal ends the connection before a byte of the application flows, with its reason logged.
TEST(Tls, ServersTheDeviceMustNotTrustAreRefused) {
    struct Case {
        const char* name;
        const char* certificate;
        std::vector<std::string> server_options;
        const char* server_name;
        const char* ca_bundle;  // empty: the card has none
        bool device_clock_default;
        const char* logged;
    };
    Certificates certificates;
    const Case cases[] = {
        {"a TLS 1.2-only server", "server", {"-tls1_2"}, "broker.test", "trusted.crt", false,
         "TLS handshake with broker.test failed: error:0A00042E:SSL routines::tlsv1 alert protocol version"},
        {"another name", "server", {"-tls1_3"}, "other.test", "trusted.crt", false,
         "TLS handshake with other.test failed: certificate hostname mismatch"},
        {"another address", "server", {"-tls1_3"}, "10.0.4.22", "trusted.crt", false,
         "TLS handshake with 10.0.4.22 failed: certificate IP address mismatch"},
        {"an unknown CA", "stranger", {"-tls1_3"}, "broker.test", "trusted.crt", false,
         "TLS handshake with broker.test failed: certificate unable to get local issuer certificate"},
        {"no CA in the bundle", "server", {"-tls1_3"}, "broker.test", "empty.pem", false,
         "TLS handshake with broker.test failed: certificate unable to get local issuer certificate"},
        {"not yet valid by the device's clock", "server", {"-tls1_3"}, "broker.test", "trusted.crt", true,
         "TLS handshake with broker.test failed: certificate certificate is not yet valid"},
        {"no CA bundle on the card", "server", {"-tls1_3"}, "broker.test", "", false, "CA bundle file error: "},
    };
    std::ofstream(certificates.path("empty.pem")).close();
    for (const Case& c : cases) {
        TlsServer server(certificates, c.certificate, c.server_options);
        ASSERT_NE(server.port(), 0) << c.name;
        DeviceOptions options{*c.ca_bundle ? certificates.path(c.ca_bundle) : ""};
        if (c.device_clock_default) options.rtc.clear();
        const SimRun run = ask_over_tls(server, options, {tls_ask(c.server_name, "secret")});
        EXPECT_NE(run.console.find("TLS connect failed: connection refused"), std::string::npos)
            << c.name << "\n" << run.console;
        EXPECT_NE(run.log.find(std::string("[NetTls] \x1b[0m") + c.logged), std::string::npos) << c.name << "\n" << run.log;
        EXPECT_EQ(server.output().find("terces"), std::string::npos) << c.name;
        EXPECT_EQ(run.status, 0) << c.name;
    }
}

// The figures tls_ask prints of its handshake: the device heap it took at most, and what it still
// holds while the connection is open.
struct HandshakeHeap {
    long peak = -1;
    long held = -1;
};

HandshakeHeap handshake_heap(const std::string& console) {
    HandshakeHeap heap;
    const size_t at = console.find("handshake heap peak: ");
    if (at != std::string::npos) {
        std::sscanf(console.c_str() + at, "handshake heap peak: %ld bytes, held after: %ld bytes", &heap.peak, &heap.held);
    }
    return heap;
}

// The CA bundle is parsed onto the device heap for the handshake and freed once the peer is
// verified: a bundle of 30 more CAs raises the handshake's peak, not what the connection holds.
TEST(Tls, TheCaBundleIsFreedOnceThePeerIsVerified) {
    Certificates certificates;
    std::string bundle = read_file(certificates.path("trusted.crt"));
    for (int i = 0; i < 30; ++i) {
        const std::string name = certificates.path("extra" + std::to_string(i));
        ASSERT_TRUE(run_quietly("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj /CN=extra" +
                                std::to_string(i) + " -keyout " + name + ".key -out " + name + ".crt"));
        bundle += read_file(name + ".crt");
    }
    std::ofstream(certificates.path("large.pem")) << bundle;
    TlsServer server(certificates, "server", {"-tls1_3"});
    const SimRun small = ask_over_tls(server, {certificates.path("trusted.crt")}, {tls_ask("broker.test", "small")});
    const SimRun large = ask_over_tls(server, {certificates.path("large.pem")}, {tls_ask("broker.test", "large")});
    const HandshakeHeap with_one = handshake_heap(small.console);
    const HandshakeHeap with_many = handshake_heap(large.console);
    ASSERT_GT(with_one.peak, 0) << small.console;
    ASSERT_GT(with_many.peak, 0) << large.console;
    EXPECT_GT(with_many.peak - with_one.peak, 20000) << "the bundle's certificates are on the device heap";
    EXPECT_LT(std::labs(with_many.held - with_one.held), 1024) << "the bundle is still held: " << with_many.held
                                                                << " against " << with_one.held;
}

// The development identity is made once, at first power-up, and kept in the data folder: the same
// board presents the same certificate after a restart.
TEST(Tls, TheDevelopmentIdentityIsKeptAcrossPowerUps) {
    Certificates certificates;
    TlsServer server(certificates, "server", {"-tls1_3"});
    const std::string data = fresh_folder("tls_device");
    DeviceOptions options{certificates.path("trusted.crt")};
    options.data = data;
    ask_over_tls(server, options, {tls_ask("broker.test", "one")});
    const std::string leaf = read_file(data + "/coprocessor_keystore/cert_slot1.der");
    ASSERT_FALSE(leaf.empty());
    const SimRun again = ask_over_tls(server, options, {tls_ask("broker.test", "two")});
    EXPECT_NE(again.console.find("answer: owt"), std::string::npos) << again.console;
    EXPECT_EQ(read_file(data + "/coprocessor_keystore/cert_slot1.der"), leaf);
}

// A provisioned identity (--keystore) is the one presented; a folder whose key is not the
// certificate's is refused at start.
TEST(Tls, AProvisionedIdentityIsPresented) {
    Certificates certificates;
    const std::string store = fresh_folder("tls_keystore");
    const std::string ca_key = std::string(ORVEX_SOURCE_DIR) + "/keys/development/device_ca.key.pem";
    std::ofstream(store + "/ext") << "extendedKeyUsage=clientAuth\n";
    ASSERT_TRUE(run_quietly("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=provisioned-board"
                            " -keyout " + store + "/key_slot1.pem -out " + store + "/leaf.csr"));
    ASSERT_TRUE(run_quietly("openssl x509 -req -days 30 -in " + store + "/leaf.csr -CA " + kDeviceCa + " -CAkey " + ca_key +
                            " -CAcreateserial -CAserial " + store + "/ca.srl -extfile " + store + "/ext -out " + store +
                            "/cert_slot1.pem"));
    std::filesystem::copy_file(kDeviceCa, store + "/cert_slot0.pem");

    TlsServer server(certificates, "server", {"-tls1_3"});
    const std::string data = card_with_ca_bundle(certificates.path("trusted.crt"));
    const SimRun run = run_sim_image(ORVEX_SIM_TEST_BINARY,
                                     {"--data", data, "--time", "virtual", "--console", "--stop-after", "30000",
                                      "--rtc", utc_now_iso(), "--keystore", store, "--host-service",
                                      std::to_string(kDevicePort) + "=" + std::to_string(server.port())},
                                     tls_ask("broker.test", "mine") + "\r");
    EXPECT_NE(run.console.find("answer: enim"), std::string::npos) << run.console << run.log;
    EXPECT_NE(server.output().find("Peer certificate: CN = provisioned-board"), std::string::npos) << server.output();
    EXPECT_FALSE(std::filesystem::exists(data + "/coprocessor_keystore/key_slot1.pem"));

    ASSERT_TRUE(run_quietly("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + store + "/key_slot1.pem"));
    const SimRun refused = run_sim({"--data", fresh_folder("tls_device"), "--keystore", store, "--stop-after", "100"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.log.find("--keystore: key_slot1.pem does not belong to cert_slot1"), std::string::npos)
        << refused.log;
}

// The custom profile's own identity: "/assets/device.crt" issued by an intermediate CA whose
// certificate is "/assets/signing-ca.crt" (the server knows only the device CA, so the chain file
// must go out too), and the key "/assets/device.key", which the first connection seals on the card;
// the sealed key still signs at the next start.
TEST(Tls, TheCustomProfilePresentsItsOwnIdentityFilesAndSealsTheKey) {
    Certificates certificates;
    const std::string files = fresh_folder("tls_custom_identity");
    const std::string ca_key = std::string(ORVEX_SOURCE_DIR) + "/keys/development/device_ca.key.pem";
    std::ofstream(files + "/ca.ext") << "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign\n";
    std::ofstream(files + "/leaf.ext") << "extendedKeyUsage=clientAuth\n";
    ASSERT_TRUE(run_quietly("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=signing-ca -keyout " +
                            files + "/signing-ca.key -out " + files + "/signing-ca.csr"));
    ASSERT_TRUE(run_quietly("openssl x509 -req -days 30 -in " + files + "/signing-ca.csr -CA " + kDeviceCa + " -CAkey " +
                            ca_key + " -CAserial " + files + "/ca.srl -CAcreateserial -extfile " + files +
                            "/ca.ext -out " + files + "/signing-ca.crt"));
    ASSERT_TRUE(run_quietly("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=custom-board -keyout " +
                            files + "/device.key -out " + files + "/device.csr"));
    ASSERT_TRUE(run_quietly("openssl x509 -req -days 30 -in " + files + "/device.csr -CA " + files + "/signing-ca.crt -CAkey " +
                            files + "/signing-ca.key -CAserial " + files + "/ca.srl -extfile " + files +
                            "/leaf.ext -out " + files + "/device.crt"));
    const std::string plain_key = read_file(files + "/device.key");

    const std::string data = card_with_ca_bundle(certificates.path("trusted.crt"));
    const std::string assets = data + "/ext/apps_assets/mqtt";
    std::filesystem::create_directories(assets);
    for (const char* name : {"device.crt", "signing-ca.crt", "device.key"}) {
        std::filesystem::copy_file(files + "/" + name, assets + "/" + name);
    }
    // Each start meets a server of its own, idle, so that none waits behind the other's session.
    auto start_against_a_server = [&](SimRun* run) {
        TlsServer server(certificates, "server", {"-tls1_3"});
        if (server.port() == 0) return server.output();
        *run = run_sim({"--data", data, "--time", "virtual", "--stop-after", "15000", "--rtc", utc_now_iso(),
                        "--host-service", std::to_string(kDevicePort) + "=" + std::to_string(server.port()),
                        "--setting", "mqtt.profile=custom", "--setting",
                        "mqtt.custom_url=mqtts://10.0.4.21:" + std::to_string(kDevicePort)});
        return server.output();
    };
    for (const char* start : {"first start", "next start"}) {
        const std::string plain_or_sealed = read_file(assets + "/device.key");
        SimRun run;
        const std::string seen = start_against_a_server(&run);
        EXPECT_NE(seen.find("Verification: OK"), std::string::npos) << start << "\n" << seen << run.log;
        EXPECT_NE(seen.find("Peer certificate: CN = custom-board"), std::string::npos) << start << "\n" << seen;
        EXPECT_EQ(seen.find("Peer certificate: O = Development only"), std::string::npos)
            << start << ": the key store's identity went out";
        const std::string sealed = read_file(assets + "/device.key");
        EXPECT_EQ(sealed.substr(0, 4), "SEAL") << start << "\n" << run.log;
        EXPECT_EQ(sealed.find("PRIVATE KEY"), std::string::npos) << start;
        EXPECT_EQ(sealed.find(plain_key.substr(40, 40)), std::string::npos) << start;
        if (plain_or_sealed != plain_key) EXPECT_EQ(sealed, plain_or_sealed) << "sealed once, then only read";
    }
}

// A custom identity that cannot be used fails the connection with its reason; the key store's
// identity is not taken in its place.
TEST(Tls, ACustomIdentityThatCannotBeUsedIsNotReplacedByTheKeyStores) {
    Certificates certificates;
    struct Case {
        const char* name;
        const char* missing;     // a file left off the card
        bool foreign_key;        // device.key is another key than the certificate's
        const char* logged;
    };
    const Case cases[] = {
        {"no certificate", "device.crt", false, "Cert file error: "},
        {"no chain", "signing-ca.crt", false, "Cert file error: "},
        {"no key", "device.key", false, "Key file error: "},
        {"a key of another certificate", "", true, "Config own cert: "},
    };
    const std::string files = fresh_folder("tls_custom_broken");
    ASSERT_TRUE(run_quietly("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj /CN=board"
                            " -keyout " + files + "/device.key -out " + files + "/device.crt"));
    ASSERT_TRUE(run_quietly("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + files + "/other.key"));
    std::filesystem::copy_file(kDeviceCa, files + "/signing-ca.crt");
    TlsServer server(certificates, "server", {"-tls1_3"});
    ASSERT_NE(server.port(), 0) << server.output();
    for (const Case& c : cases) {
        const std::string data = card_with_ca_bundle(certificates.path("trusted.crt"));
        const std::string assets = data + "/ext/apps_assets/mqtt";
        std::filesystem::create_directories(assets);
        for (const char* name : {"device.crt", "signing-ca.crt", "device.key"}) {
            if (std::string(name) == c.missing) continue;
            const std::string source = c.foreign_key && std::string(name) == "device.key" ? "other.key" : name;
            std::filesystem::copy_file(files + "/" + source, assets + "/" + name);
        }
        const SimRun run = run_sim({"--data", data, "--time", "virtual", "--stop-after", "8000", "--rtc", utc_now_iso(),
                                    "--host-service", std::to_string(kDevicePort) + "=" + std::to_string(server.port()),
                                    "--setting", "mqtt.profile=custom", "--setting",
                                    "mqtt.custom_url=mqtts://10.0.4.21:" + std::to_string(kDevicePort)});
        EXPECT_NE(run.log.find(std::string("[NetTls] \x1b[0m") + c.logged), std::string::npos) << c.name << "\n" << run.log;
        EXPECT_EQ(run.log.find("MQTT Connected"), std::string::npos) << c.name;
    }
    EXPECT_EQ(server.output().find("Verification: OK"), std::string::npos) << server.output();
}

// Late and refused answers of the key store fail that handshake alone; the next one succeeds.
TEST(Tls, KeyStoreFaultsFailOnlyTheHandshakeTheyStrike) {
    Certificates certificates;
    TlsServer server(certificates, "server", {"-tls1_3"});
    for (const char* fault : {"0:late 400", "0:error"}) {
        const std::string data = card_with_ca_bundle(certificates.path("trusted.crt"));
        const SimRun run = run_sim_image(ORVEX_SIM_TEST_BINARY,
                                         {"--data", data, "--time", "virtual", "--console", "--stop-after", "60000",
                                          "--rtc", utc_now_iso(), "--keystore-faults", fault, "--host-service",
                                          std::to_string(kDevicePort) + "=" + std::to_string(server.port())},
                                         tls_ask("broker.test", "first") + "\r" + tls_ask("broker.test", "second") + "\r");
        EXPECT_NE(run.console.find("TLS connect failed"), std::string::npos) << fault << "\n" << run.console;
        EXPECT_EQ(run.console.find("answer: tsrif"), std::string::npos) << fault;
        EXPECT_NE(run.console.find("answer: dnoces"), std::string::npos) << fault << "\n" << run.console << run.log;
        EXPECT_NE(run.log.find("Cert get error (slot 1)"), std::string::npos) << fault << "\n" << run.log;
    }
}

}  // namespace

namespace {

// "tls_crypto_test" signs until Ctrl+C, one red line per refused signature (the key store refuses
// the first here), and ends with its counts. In real time, so that the Ctrl+C comes a second later.
TEST(TlsCryptoTest, TheConsoleSoakSignsUntilInterrupted) {
    const SimRun run = run_sim_image("/bin/sh",
                                     {"-c", "{ sleep 0.5; printf 'tls_crypto_test\\r'; sleep 1; printf '\\003'; sleep 0.3; } | \"$0\" \"$@\"",
                                      ORVEX_SIM_BINARY, "--data", fresh_folder("tls_soak"), "--time", "real", "--console",
                                      "--stop-after", "2500", "--keystore-faults", "0:error"},
                                     "", std::chrono::seconds(30));
    EXPECT_EQ(count_of(run.console, "\x1b[31mFailed to sign data\r\n\x1b[0m"), 1u) << run.console;
    const size_t at = run.console.find(" signed, 1 failed\r\n");
    ASSERT_NE(at, std::string::npos) << run.console;
    size_t digits = at;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(run.console[digits - 1]))) --digits;
    EXPECT_GT(std::atoi(run.console.c_str() + digits), 10) << run.console;
}

}  // namespace
