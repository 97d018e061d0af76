// The uploader against the co-processor model's boot loader, in virtual time, with the intercom
// link running beside it as on the device: the menu, line speeds, image types and slots, the
// results, the boot loader's faults, and the link's stand-down and resynchronisation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli_intercom/cli_intercom.h"
#include "dexi/core/thread.h"
#include "firmware_test.h"
#include "intercom/tests/intercom_fixture.h"
#include "models/coprocessor/boot_loader.h"
#include "sl_info/sl_info.h"
#include "sl_updater/sl_updater.h"
#include "storage/tests/storage_service.h"

namespace {

constexpr const char* kImagePath = "/ext/firmware.rps";

CoprocessorFirmwareVersion new_version() {
    CoprocessorFirmwareVersion version;
    version.major = 2;
    version.minor = 15;
    version.patch = 1;
    version.build = 7;
    return version;
}

// An image whose header holds `version` (offsets 12 and 44), then `size` bytes in all.
std::vector<uint8_t> rps_image(const CoprocessorFirmwareVersion& version, size_t size = 20000) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 31 + i / 251);
    const uint8_t fields[] = {version.build, version.security, version.minor, version.major};
    const uint8_t ext[] = {version.patch, version.customer_id, version.rom_id, version.chip_id};
    std::copy(std::begin(fields), std::end(fields), image.begin() + 12);
    std::copy(std::begin(ext), std::end(ext), image.begin() + 44);
    return image;
}

// The device as the uploader meets it: the card, the link with the bridge to the co-processor's
// console and the information store, and an image on the card.
struct Board {
    Storage* storage;
    Intercom* intercom;

    explicit Board(const std::vector<uint8_t>& image = rps_image(new_version())) {
        storage = storage_service_start();
        EXPECT_TRUE(storage_simply_write_entire_file(storage, kImagePath, image.data(), image.size()));
        start_service("CliIntercomSrv", 2048, cli_intercom_srv);
        intercom = start_link(CoprocessorConfig{}, [](Coprocessor& chip) { chip.boot_loader().set_install_time(500'000); });
        sl_info_on_system_start();
        EXPECT_TRUE(wait_until([] { return coprocessor()->sent_count(IntercomChannelIdSlInfo) == 3; }));
    }

    CoprocessorBootLoader& boot_loader() { return coprocessor()->boot_loader(); }

    // Waits for the link to be back after a run.
    bool link_back() { return wait_until([&] { return intercom_status(intercom) == IntercomStatusOk; }); }

    // What the co-processor's console answers to "device_info".
    std::string device_info() {
        PipeSideBundle pipes{};
        pipe_alloc(&pipes, 1024, 1);
        const bool ran = cli_intercom_run_command("device_info", pipes.alices_side);
        std::string text(pipe_bytes_available(pipes.bobs_side), '\0');
        pipe_receive(pipes.bobs_side, text.data(), text.size());
        pipe_free(pipes.alices_side);
        pipe_free(pipes.bobs_side);
        return ran ? text : "(no answer)";
    }
};

bool upload(bool is_stack_image, uint8_t baud_throttle, uint8_t install_timeout = 15) {
    SlUpdater* updater = sl_updater_alloc();
    const bool result = sl_updater_run(updater, kImagePath, is_stack_image, install_timeout, baud_throttle);
    sl_updater_free(updater);
    return result;
}

bool logged(const std::string& text) { return firmware_test_log().find(text) != std::string::npos; }

// ---- Uploads -------------------------------------------------------------------------------------

// A network image goes in, the link comes back, and the co-processor reports the image's version:
// the same text the updater reads from the image's header, so comparing them skips a second
// upload of an image that already runs.
TEST(SlUpdater, NetworkImageIsInstalledAndItsVersionIsWhatTheCoprocessorReports) {
    firmware_test_run([&] {
        const auto image = rps_image(new_version());
        Board board(image);
        DexiString* image_version = dexi_string_alloc();
        ASSERT_TRUE(sl_updater_rps_version_read(kImagePath, image_version));
        const std::string expected = dexi_string_get_cstr(image_version);
        dexi_string_free(image_version);
        EXPECT_EQ(expected, coprocessor_version_text(new_version()));
        EXPECT_EQ(board.device_info().find(expected), std::string::npos);

        EXPECT_TRUE(upload(true, 0, 30));
        ASSERT_EQ(board.boot_loader().images().size(), 1u);
        const CoprocessorBootLoaderImage& taken = board.boot_loader().images().back();
        EXPECT_TRUE(taken.network);
        EXPECT_EQ(taken.slot, '0');
        EXPECT_EQ(taken.image, image);
        EXPECT_TRUE(taken.installed);
        EXPECT_TRUE(logged("Reference baud set 921600"));
        EXPECT_TRUE(logged("Install success"));
        EXPECT_TRUE(logged("Stopping event loop, state: 10"));

        ASSERT_TRUE(board.link_back());
        const std::string info = board.device_info();
        EXPECT_NE(info.find("sl_nwp_firmware"), std::string::npos) << info;
        EXPECT_NE(info.find(": " + expected + "\r\n"), std::string::npos) << info;
        auto* sl_info = static_cast<SlInfo*>(dexi_record_open(RECORD_SL_INFO));
        ASSERT_TRUE(wait_until([&] {
            const char* value = nullptr;
            return sl_info_get_value(sl_info, "sl_nwp_firmware", &value) == SlInfoStatusOk && expected == value;
        }));
        EXPECT_EQ(coprocessor()->state(), CoprocessorState::Running);
    });
}

// The simulator keeps the co-processor's flash in its data folder: the radio firmware a run
// installed is the one a later start of the simulator comes back with.
TEST(SlUpdater, InstalledRadioFirmwareIsKeptInTheFlashFile) {
    const std::string flash = ::testing::TempDir() + "orvex-coprocessor-firmware-" + std::to_string(getpid()) + ".txt";
    std::remove(flash.c_str());
    firmware_test_run([&] {
        Board board;
        coprocessor_keep_firmware_in(flash);
        EXPECT_TRUE(upload(true, 0));
        ASSERT_TRUE(board.link_back());
    });
    std::ifstream file(flash);
    std::string kept((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "11 0 2 15 0 1 0 7\n");
    std::remove(flash.c_str());
}

TEST(SlUpdater, ApplicationImageGoesToSlotOneAndLeavesTheRadioVersion) {
    firmware_test_run([&] {
        Board board;
        EXPECT_TRUE(upload(false, 0));
        ASSERT_EQ(board.boot_loader().images().size(), 1u);
        EXPECT_FALSE(board.boot_loader().images().back().network);
        EXPECT_EQ(board.boot_loader().images().back().slot, '1');
        EXPECT_TRUE(logged("Image type set to: 4"));
        EXPECT_TRUE(logged("Image slot set to: 1"));
        ASSERT_TRUE(board.link_back());
        EXPECT_NE(board.device_info().find(coprocessor_version_text(CoprocessorFirmwareVersion{})), std::string::npos);
    });
}

// Each speed index sends its menu character and moves both ends of the line to its rate; the
// transfer then runs at that rate.
TEST(SlUpdater, EachLineSpeedIsChosenByItsMenuCharacter) {
    const struct {
        uint8_t index;
        char choice;
        uint32_t rate;
    } cases[] = {{0, '4', 921600}, {1, '3', 460800}, {2, '2', 230400}, {3, '5', 115200}, {4, '1', 38400}, {5, '0', 9600}};
    firmware_test_run([&] {
        Board board(rps_image(new_version(), 6000));
        for (const auto& c : cases) {
            firmware_test_log_clear();
            const uint32_t start = dexi_get_tick();
            EXPECT_TRUE(upload(true, c.index, 30)) << int(c.index) << "\n" << firmware_test_log();
            const uint32_t took_ms = dexi_get_tick() - start;
            EXPECT_TRUE(logged(std::string("UART Baud Rate speed request sent: ") + c.choice)) << int(c.index);
            EXPECT_TRUE(logged("Reference baud set " + std::to_string(c.rate))) << int(c.index);
            EXPECT_TRUE(logged("Baud rate auto set " + std::to_string(c.rate))) << int(c.index);
            // 6000 bytes and their quotes at 10 bits a byte: the slowest rate takes seconds.
            if (c.rate == 9600) EXPECT_GT(took_ms, 6000u * 10 * 1000 / 9600);
            ASSERT_TRUE(board.link_back());
        }
    });
}

// ---- Failures ------------------------------------------------------------------------------------

TEST(SlUpdater, BootLoaderFaultsFailTheRunAndTheLinkComesBack) {
    const struct {
        const char* name;
        void (*arm)(CoprocessorBootLoader&);
        const char* logged;
    } cases[] = {
        {"refusal", [](CoprocessorBootLoader& b) { b.set_refuse(true); }, "Install failed"},
        {"silence", [](CoprocessorBootLoader& b) { b.set_silent(true); }, "Watchdog expired"},
        {"bad sequence", [](CoprocessorBootLoader& b) { b.break_next_sequence(); }, "Broken sequencing"},
    };
    firmware_test_run([&] {
        Board board;
        for (const auto& c : cases) {
            firmware_test_log_clear();
            c.arm(board.boot_loader());
            EXPECT_FALSE(upload(true, 0)) << c.name;
            EXPECT_TRUE(logged(c.logged)) << c.name << "\n" << firmware_test_log();
            board.boot_loader().set_refuse(false);
            board.boot_loader().set_silent(false);
            ASSERT_TRUE(board.link_back()) << c.name;
            EXPECT_NE(board.device_info().find("sl_nwp_firmware"), std::string::npos) << c.name;
        }
        // After the faults the same board takes the image.
        EXPECT_TRUE(upload(true, 0));
    });
}

TEST(SlUpdater, ImageTheBootLoaderCannotInstallIsReportedFailed) {
    firmware_test_run([&] {
        CoprocessorFirmwareVersion other_chip = new_version();
        other_chip.chip_id = 0x0c;
        Board board(rps_image(other_chip));
        EXPECT_FALSE(upload(true, 0));
        EXPECT_TRUE(logged("Install failed"));
        EXPECT_TRUE(logged("Stopping event loop, state: 11"));
        ASSERT_TRUE(board.link_back());
        EXPECT_EQ(board.device_info().find(coprocessor_version_text(other_chip)), std::string::npos);
    });
}

TEST(SlUpdater, MissingFileAndSpeedIndexOutOfRangeFailWithoutTouchingTheCoprocessor) {
    firmware_test_run([&] {
        Board board;
        const int boots = coprocessor()->boots();
        SlUpdater* updater = sl_updater_alloc();
        EXPECT_FALSE(sl_updater_run(updater, "/ext/missing.rps", true, 30, 0));
        EXPECT_TRUE(logged("Failed to open firmware file"));
        EXPECT_FALSE(sl_updater_run(updater, kImagePath, true, 30, 6));
        DexiString* version = dexi_string_alloc();
        EXPECT_FALSE(sl_update_probe(updater, 6, version));
        dexi_string_free(version);
        sl_updater_free(updater);
        EXPECT_EQ(coprocessor()->boots(), boots);
        EXPECT_EQ(intercom_status(board.intercom), IntercomStatusOk);
    });
}

// ---- Probe ---------------------------------------------------------------------------------------

TEST(SlUpdater, ProbeReadsTheVersionLineAndNeverChangesTheLineSpeed) {
    firmware_test_run([&] {
        Board board;
        SlUpdater* updater = sl_updater_alloc();
        DexiString* version = dexi_string_alloc();
        EXPECT_TRUE(sl_update_probe(updater, 0, version));
        EXPECT_STREQ(dexi_string_get_cstr(version), CoprocessorBootLoader::kVersionLine);
        EXPECT_TRUE(logged("Probe success"));
        EXPECT_FALSE(logged("UART Baud Rate change request sent"));
        EXPECT_FALSE(logged("Reference baud set"));
        EXPECT_TRUE(board.boot_loader().images().empty());
        dexi_string_free(version);
        sl_updater_free(updater);
        EXPECT_TRUE(board.link_back());
    });
}

// ---- The link beside it --------------------------------------------------------------------------

// A client that sends during the upload waits for the link instead of failing it, and the
// channels it opened work again once the link has resynchronised.
TEST(SlUpdater, LinkStandsDownForTheRunAndResynchronisesAfter) {
    firmware_test_run([&] {
        Board board;
        coprocessor()->add_channel(std::make_unique<CoprocessorChannel>(IntercomChannelIdDebug));
        IntercomChannel* debug = intercom_channel_open(board.intercom, IntercomChannelIdDebug, nullptr, nullptr);
        ASSERT_TRUE(wait_until([] { return coprocessor()->device_ready(IntercomChannelIdDebug); }));

        std::vector<IntercomStatus> seen;
        dexi_state_subscribe(intercom_get_state(board.intercom),
                             [](const void* item, void* context) {
                                 static_cast<std::vector<IntercomStatus>*>(context)->push_back(
                                     *static_cast<const IntercomStatus*>(item));
                             },
                             &seen);
        struct Sending {
            IntercomChannel* channel;
            size_t sent;
        } sending{debug, 99};
        DexiThread* sender = dexi_thread_alloc_ex("Sender", 2048, [](void* context) -> int32_t {
            auto* s = static_cast<Sending*>(context);
            dexi_delay_ms(400);  // well inside the upload
            const uint8_t data[] = {9, 9, 9};
            s->sent = intercom_tx(s->channel, data, sizeof data, 100);
            return 0;
        }, &sending);
        dexi_thread_start(sender);
        EXPECT_TRUE(upload(true, 0));
        dexi_thread_join(sender);
        dexi_thread_free(sender);
        EXPECT_EQ(sending.sent, 0u);  // the line was the uploader's: the send timed out
        const uint8_t during[] = {1, 2, 3};
        ASSERT_TRUE(board.link_back());
        ASSERT_TRUE(wait_until([] { return coprocessor()->device_ready(IntercomChannelIdDebug); }));
        EXPECT_EQ(intercom_tx(debug, during, sizeof during, 1000), sizeof during);
        ASSERT_TRUE(wait_until([] { return !coprocessor()->received_on(IntercomChannelIdDebug).empty(); }));
        EXPECT_EQ(coprocessor()->received_on(IntercomChannelIdDebug).back(), std::vector<uint8_t>(during, during + 3));
        // Ok, given up (Unknown), Ok again; never a final error.
        ASSERT_GE(seen.size(), 3u);
        EXPECT_EQ(seen.front(), IntercomStatusOk);
        EXPECT_EQ(seen[1], IntercomStatusUnknown);
        EXPECT_EQ(seen.back(), IntercomStatusOk);
        for (IntercomStatus status : seen) EXPECT_LT(status, IntercomStatusErrorSync);
        EXPECT_TRUE(logged("Stood down: the serial line is free"));
        EXPECT_FALSE(logged("Unrecoverable error"));
    });
}

// A co-processor whose firmware no longer answers the link is still flashed through its boot
// loader: the failed link has nothing to give up, and the run restarts the co-processor itself.
TEST(SlUpdater, CoprocessorWhoseLinkFailedIsStillFlashed) {
    firmware_test_run([&] {
        Storage* storage = storage_service_start();
        const auto image = rps_image(new_version());
        ASSERT_TRUE(storage_simply_write_entire_file(storage, kImagePath, image.data(), image.size()));
        Intercom* intercom = start_link(CoprocessorConfig{}, [](Coprocessor& chip) {
            chip.set_silent(true);
            chip.boot_loader().set_install_time(500'000);
        });
        ASSERT_EQ(intercom_status(intercom), IntercomStatusErrorSync);
        const int boots = coprocessor()->boots();
        EXPECT_TRUE(upload(true, 0));
        EXPECT_TRUE(coprocessor()->boot_loader().images().back().installed);
        // Into the boot loader and back into the firmware.
        ASSERT_TRUE(wait_until([&] { return coprocessor()->boots() == boots + 2; }));
        EXPECT_EQ(coprocessor()->boots_into_boot_loader(), 1);
        EXPECT_EQ(coprocessor()->config().firmware_version.minor, new_version().minor);
    });
}

// Two callers at once (the console and the stage, say): the line is the first one's until its
// run ends, the second is refused at once, and the link comes back once.
TEST(SlUpdater, SecondRunWhileOneHoldsTheLineIsRefused) {
    firmware_test_run([&] {
        Board board;
        bool second = true;
        DexiThread* other = dexi_thread_alloc_ex("Other", 4096, [](void* context) -> int32_t {
            dexi_delay_ms(300);  // the first run is in its transfer by then
            *static_cast<bool*>(context) = upload(false, 0);
            return 0;
        }, &second);
        dexi_thread_start(other);
        EXPECT_TRUE(upload(true, 0));
        dexi_thread_join(other);
        dexi_thread_free(other);
        EXPECT_FALSE(second);
        EXPECT_TRUE(logged("Another upload holds the serial line"));
        EXPECT_EQ(board.boot_loader().images().size(), 1u);
        ASSERT_TRUE(board.link_back());
        EXPECT_NE(board.device_info().find(coprocessor_version_text(new_version())), std::string::npos);
    });
}

// ---- The command line's side ---------------------------------------------------------------------

// Runs `command` in a thread of its own whose standard output is captured, as the shell runs a
// command in a thread whose output is the session.
std::string run_cli(const std::function<void()>& command) {
    struct Run {
        const std::function<void()>* command;
        std::string output;
    } run{&command, {}};
    DexiThread* thread = dexi_thread_alloc_ex("Command", 4096, [](void* context) -> int32_t {
        auto* r = static_cast<Run*>(context);
        dexi_thread_set_stdout_callback(
            [](const char* data, size_t size, void* out) { static_cast<std::string*>(out)->append(data, size); },
            &r->output);
        (*r->command)();
        dexi_thread_stdout_flush();
        return 0;
    }, &run);
    dexi_thread_start(thread);
    dexi_thread_join(thread);
    dexi_thread_free(thread);
    return run.output;
}

TEST(SlUpdaterCli, UpdatePrintsProgressAndTheResult) {
    firmware_test_run([&] {
        Board board;
        bool updated = false;
        const std::string output = run_cli([&] { updated = sl_updater_cli_update(nullptr, kImagePath, true); });
        EXPECT_TRUE(updated);
        EXPECT_NE(output.find("Update in progress\r"), std::string::npos) << output;
        // Each read reports its position against the size and one, so the last report is 99 %.
        EXPECT_NE(output.find("Uploading: 99%\r"), std::string::npos) << output;
        EXPECT_NE(output.find("\nUpload complete. Awaiting installation...\r"), std::string::npos) << output;
        EXPECT_NE(output.find("Update succeeded\r"), std::string::npos) << output;
        EXPECT_EQ(output.find("retrying"), std::string::npos) << output;
    });
}

TEST(SlUpdaterCli, FailedUpdateIsTriedThreeTimesAtSlowerSpeeds) {
    firmware_test_run([&] {
        Board board;
        board.boot_loader().set_refuse(true);
        bool updated = true;
        const std::string output = run_cli([&] { updated = sl_updater_cli_update(nullptr, kImagePath, false); });
        EXPECT_FALSE(updated);
        EXPECT_NE(output.find("Update failed, retrying (1/3)\r\n"), std::string::npos) << output;
        EXPECT_NE(output.find("Update failed, retrying (2/3)\r\n"), std::string::npos) << output;
        EXPECT_EQ(output.find("(3/3)"), std::string::npos) << output;
        EXPECT_NE(output.find("Update failed\r"), std::string::npos) << output;
        EXPECT_EQ(board.boot_loader().images().size(), 3u);
        EXPECT_TRUE(logged("Reference baud set 921600"));
        EXPECT_TRUE(logged("Reference baud set 460800"));
        EXPECT_TRUE(logged("Reference baud set 230400"));
    });
}

TEST(SlUpdaterCli, ProbePrintsTheBootLoaderVersion) {
    firmware_test_run([&] {
        Board board;
        bool probed = false;
        const std::string output = run_cli([&] { probed = sl_updater_cli_probe(nullptr); });
        EXPECT_TRUE(probed);
        EXPECT_NE(output.find(std::string("Probing...\rSuccess\r\n") + CoprocessorBootLoader::kVersionLine),
                  std::string::npos)
            << output;
    });
}

}  // namespace
