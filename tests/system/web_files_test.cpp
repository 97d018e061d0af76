// Files and sound over HTTP from the host, as a person on the USB cable uses them: curl through
// --forward uploads a large file and reads it back, lists, renames and removes it; a sound made
// with sox is uploaded and played, and the speaker's recording (--sound) holds its samples at the
// volume that was set.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "forward_process.h"
#include "http_client.h"
#include "sim_process.h"

namespace {

// Large uploads and reads take longer than curl's usual time limit.
std::string transfer(const std::string& arguments) { return curl(arguments, 120); }

std::vector<int16_t> samples_of(const std::string& bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); i++) {
        samples[i] = int16_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8));
    }
    return samples;
}

TEST(FilesThroughForward, CurlUploadsReadsBackListsRenamesAndRemovesALargeFile) {
    const std::string folder = fresh_folder("web_files_large");
    const std::string original = folder + "-upload.bin";
    const std::string back = folder + "-back.bin";
    run_command("head -c 5000000 /dev/urandom > " + original);
    ForwardedSim sim(ORVEX_SIM_BINARY, {"--data", folder, "--stop-after", "600000", "--forward", "0:80"});
    ASSERT_NE(sim.port(), 0) << sim.log();
    wait_for_server(sim.port());
    const std::string api = "http://127.0.0.1:" + std::to_string(sim.port()) + "/api/storage/";

    EXPECT_EQ(transfer("-X POST --data-binary @" + original + " '" + api + "write?path=/ext/big/data.bin'"),
              "{\"result\":\"OK\"}\n") << sim.log();
    EXPECT_EQ(transfer("-o " + back + " -w '%{http_code}' '" + api + "read?path=/ext/big/data.bin'"), "200");
    EXPECT_EQ(run_command("cmp " + original + " " + back + " && echo same"), "same\n");
    EXPECT_EQ(transfer("'" + api + "list?path=/ext/big'"),
              "{\"list\":[{\"type\":\"file\",\"name\":\"data.bin\",\"size\":5000000}]}\n");
    EXPECT_EQ(transfer("-X POST '" + api + "rename?path=/ext/big/data.bin&new_path=/ext/big/moved.bin'"),
              "{\"result\":\"OK\"}\n");
    EXPECT_EQ(transfer("'" + api + "list?path=/ext/big'"),
              "{\"list\":[{\"type\":\"file\",\"name\":\"moved.bin\",\"size\":5000000}]}\n");
    EXPECT_EQ(transfer("-X DELETE '" + api + "remove?path=/ext/big'"), "{\"result\":\"OK\"}\n");
    EXPECT_EQ(transfer("-w '%{http_code}' '" + api + "list?path=/ext/big'"), "{\"error\":\"Bad Request\"}\n400");
    sim.stop();
    std::filesystem::remove(original);
    std::filesystem::remove(back);
}

// In virtual time the device's clock stands still while the web server works, so a reply larger
// than the stack's send buffer must wait for the socket rather than poll it round after round:
// both a file read through the storage family and a static page of the web root arrive whole,
// and the server answers afterwards.
TEST(FilesThroughForward, LargeFilesDownloadWholeInVirtualTime) {
    const std::string folder = fresh_folder("web_files_virtual");
    const std::string original = folder + "-upload.bin";
    const std::string back = folder + "-back.bin";
    run_command("head -c 2000000 /dev/urandom > " + original);
    ForwardedSim sim(ORVEX_SIM_BINARY,
                     {"--data", folder, "--time", "virtual", "--stop-after", "36000000", "--forward", "0:80"});
    ASSERT_NE(sim.port(), 0) << sim.log();
    wait_for_server(sim.port());
    const std::string device = "http://127.0.0.1:" + std::to_string(sim.port());
    const struct {
        const char* stored_as;
        const char* read_from;
    } kCases[] = {
        {"/ext/big.bin", "/api/storage/read?path=/ext/big.bin"},
        {"/ext/apps_assets/web_server/www/big.bin", "/big.bin"},
    };
    for (const auto& item : kCases) {
        SCOPED_TRACE(item.read_from);
        EXPECT_EQ(transfer("-X POST --data-binary @" + original + " '" + device + "/api/storage/write?path=" +
                           item.stored_as + "'"),
                  "{\"result\":\"OK\"}\n");
        std::filesystem::remove(back);
        ASSERT_EQ(curl("-o " + back + " -w '%{http_code}' '" + device + item.read_from + "'", 30), "200") << sim.log();
        EXPECT_EQ(run_command("cmp " + original + " " + back + " && echo same"), "same\n");
        EXPECT_EQ(curl_status("'" + device + "/api/version'"), "200") << "the server stopped answering";
    }
    sim.stop();
    std::filesystem::remove(original);
    std::filesystem::remove(back);
}

TEST(FilesThroughForward, ASoundMadeWithSoxPlaysAtTheSetVolume) {
    const std::string folder = fresh_folder("web_files_sound");
    const std::string sound = folder + "-tone.snd";
    const std::string recording = folder + "-speaker.wav";
    ASSERT_EQ(run_command("sox -n -r 44100 -c 1 -b 16 -e signed-integer -t raw " + sound +
                          " synth 0.3 sine 440 vol 0.8 && echo made"),
              "made\n");
    ForwardedSim sim(ORVEX_SIM_BINARY,
                     {"--data", folder, "--stop-after", "600000", "--forward", "0:80", "--sound", recording});
    ASSERT_NE(sim.port(), 0) << sim.log();
    wait_for_server(sim.port());
    const std::string api = "http://127.0.0.1:" + std::to_string(sim.port()) + "/api/";
    EXPECT_EQ(transfer("-X POST '" + api + "audio/volume?volume=50'"), "{\"result\":\"OK\"}\n") << sim.log();
    EXPECT_EQ(transfer("'" + api + "audio/volume'"), "{\"volume\":50}\n");
    EXPECT_EQ(transfer("-X POST --data-binary @" + sound + " '" + api + "assets/upload?app_id=tester&file=tone.snd'"),
              "{\"result\":\"OK\"}\n");
    EXPECT_EQ(transfer("-X POST '" + api + "audio/play?app_id=tester&path=tone.snd'"), "{\"result\":\"OK\"}\n");
    run_command("sleep 1.5");
    sim.stop();

    const std::vector<int16_t> tone = samples_of(read_file(sound));
    const std::string wav = read_file(recording);
    const size_t data = wav.find("data");
    ASSERT_NE(data, std::string::npos) << "no WAV data chunk in " << wav.size() << " bytes";
    const std::vector<int16_t> played = samples_of(wav.substr(data + 8));
    // The tone starts with a zero sample; find where its first loud sample landed.
    size_t first = 0;
    while (first < tone.size() && tone[first] == 0) first++;
    size_t at = 0;
    while (at < played.size() && played[at] == 0) at++;
    ASSERT_LT(at, played.size()) << "the speaker stayed silent";
    ASSERT_GE(at, first);
    at -= first;
    ASSERT_GE(played.size(), at + tone.size());
    for (size_t i = 0; i < tone.size(); i++) {
        ASSERT_EQ(played[at + i], int16_t(std::lround(float(tone[i]) * 0.5f))) << "sample " << i;
    }
    std::filesystem::remove(sound);
    std::filesystem::remove(recording);
}

}  // namespace
