// Prints how long an upload of a co-processor image takes at each line speed of the boot
// loader's menu (a program, not a test), in device time, against the time its bytes need on the
// wire: the image's Kermit-encoded bytes and the packets' framing at 10 bits a byte. The board runs
// in virtual time against the co-processor model, whose boot loader answers at once and installs
// in 500 ms; the intercom link stands down and resynchronises around each run as on the device.
//
//   coprocessor_upload_benchmark [IMAGE_BYTES]   (default 1 MiB: about a radio firmware's size)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "dexi/core/kernel.h"
#include "firmware_test.h"
#include "intercom/tests/intercom_fixture.h"
#include "models/coprocessor/boot_loader.h"
#include "sl_updater/kermit.h"
#include "sl_updater/sl_updater.h"
#include "storage/tests/storage_service.h"

namespace {

constexpr const char* kImagePath = "/ext/benchmark.rps";
constexpr size_t kPacketFraming = 9;  // mark, length, sequence, type, two long lengths, header check, check, end

std::vector<uint8_t> random_image(size_t size) {
    std::vector<uint8_t> image(size);
    std::mt19937 random(917);
    for (auto& byte : image) byte = static_cast<uint8_t>(random());
    image[47] = CoprocessorFirmwareVersion{}.chip_id;  // the co-processor's own chip
    return image;
}

// Bytes on the wire for the data packets: the encoded file, packets filled to 9023 data bytes.
size_t wire_bytes(const std::vector<uint8_t>& image) {
    size_t encoded = 0;
    size_t packets = 0;
    size_t in_packet = kKermitDefaultMaxExtPacketLength;  // start with a new packet
    for (uint8_t byte : image) {
        uint8_t out[2];
        const size_t size = kermit_encode_byte(byte, out);
        if (in_packet + size > kKermitDefaultMaxExtPacketLength - 1) {
            ++packets;
            in_packet = 0;
        }
        in_packet += size;
        encoded += size;
    }
    return encoded + packets * kPacketFraming;
}

struct Phases {
    uint32_t upload_started = 0;
    uint32_t upload_done = 0;
};

void progress(SlUpdaterProgressPhase phase, uint8_t, void* context) {
    auto* phases = static_cast<Phases*>(context);
    if (phase == SL_UPDATER_PROGRESS_PHASE_UPLOADING && phases->upload_started == 0) phases->upload_started = dexi_get_tick();
    if (phase == SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL && phases->upload_done == 0) phases->upload_done = dexi_get_tick();
}

}  // namespace

int main(int argc, char** argv) {
    const size_t image_size = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024 * 1024;
    const std::vector<uint8_t> image = random_image(image_size);
    const size_t on_wire = wire_bytes(image);
    std::printf("co-processor upload of a %zu-byte image (%zu bytes on the wire in its data packets)\n", image_size, on_wire);
    std::printf("%8s %10s %12s %10s %8s %10s %9s\n", "rate", "wire s", "transfer s", "ratio", "run s", "installed", "host ms");
    bool all_installed = true;
    firmware_test_run([&] {
        Storage* storage = storage_service_start();
        storage_simply_write_entire_file(storage, kImagePath, image.data(), image.size());
        Intercom* intercom =
            start_link(CoprocessorConfig{}, [](Coprocessor& chip) { chip.boot_loader().set_install_time(500'000); });
        SlUpdater* updater = sl_updater_alloc();
        for (uint8_t index = 0; index < kSlUpdaterBaudRateCount; ++index) {
            const uint32_t rate = SL_UPDATER_BAUD_RATES[index].baudrate;
            Phases phases;
            sl_updater_set_progress_callback(updater, progress, &phases);
            const auto host_start = std::chrono::steady_clock::now();
            const uint32_t start = dexi_get_tick();
            const bool installed = sl_updater_run(updater, kImagePath, true, 30, index);
            const uint32_t run_ms = dexi_get_tick() - start;
            const double host_ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - host_start).count();
            const double wire_s = static_cast<double>(on_wire) * 10 / rate;
            const double transfer_s = (phases.upload_done - phases.upload_started) / 1000.0;
            std::printf("%8u %10.2f %12.2f %10.3f %8.2f %10s %9.0f\n", rate, wire_s, transfer_s, transfer_s / wire_s,
                        run_ms / 1000.0, installed ? "yes" : "no", host_ms);
            all_installed = all_installed && installed;
            wait_until([&] { return intercom_status(intercom) == IntercomStatusOk; });
        }
        sl_updater_free(updater);
    }, FirmwareTestOptions{.time_limit_ms = 24ull * 3600 * 1000, .log_level = 3});
    return all_installed ? 0 : 1;
}
