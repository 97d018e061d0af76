// The update stage of the simulated board: the program an update bundle carries, started by the
// boot path in place of the firmware once its signature, CRC-32 and digest were checked. It
// installs what the session configuration asks for and resets:
//
//   - the main firmware: the bundle's image into the data folder's flash slot ("flash/orvex_sim")
//     in one step (written beside it, synced, renamed over it), so a failure or a power cut leaves
//     the old image or the new one, never a mix;
//   - resources: the files of a plain tar archive into the external partition, each in one step;
//   - co-processor images: kept in "ext/update/coprocessor" with the record "pending.json" (the
//     stage is a host program and cannot reach the co-processor: the new firmware uploads them
//     at its first start); the images first, the record last, each in one step;
//   - then the pointer and session files are removed and the board resets (exit status 3), and the
//     launcher starts the flash slot.
//
// Every file is checked against the signed manifest again before it is used. Exit statuses:
// 3 reset, 5 a rehearsed power cut (--power-cut N: the N-th write stops halfway).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "update_bundle/bundle_check.h"

namespace {

constexpr int kExitReset = 3;
constexpr int kExitPowerOff = 5;
constexpr size_t kTarRecord = 512;

std::string data_folder;
uint64_t power_cut_write = 0;
uint64_t writes = 0;

void say(const std::string& text) { std::fprintf(stderr, "[UpdateStage] %s\r\n", text.c_str()); }

[[noreturn]] void fail(const std::string& text) {
    say("Update failed: " + text + "; the current firmware stays");
    std::exit(kExitReset);
}

bool read_whole(const std::string& path, std::string* out, size_t limit = SIZE_MAX) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    *out = text.str();
    return out->size() <= limit;
}

std::string digest_of(const std::string& data) {
    BundleSha256 digest;
    digest.update(data.data(), data.size());
    return digest.finish_hex();
}

// One file in one step: a temporary file beside it, synced, renamed over it. The write counts
// for --power-cut.
void write_file(const std::string& path, const std::string& data, mode_t mode) {
    const std::string temporary = path + ".stage-tmp";
    const size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash);
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) fail("cannot write " + path);
    const bool cut = ++writes == power_cut_write;
    const size_t size = cut ? data.size() / 2 : data.size();
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data.data() + done, size - done);
        if (n <= 0) fail("cannot write " + path);
        done += size_t(n);
    }
    fsync(fd);
    close(fd);
    if (cut) {
        std::fprintf(stderr, "power cut during stage write %llu\n", static_cast<unsigned long long>(writes));
        std::exit(kExitPowerOff);
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) fail("cannot replace " + path);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

void remove_file(const std::string& path) {
    if (++writes == power_cut_write) {
        std::fprintf(stderr, "power cut during stage write %llu\n", static_cast<unsigned long long>(writes));
        std::exit(kExitPowerOff);
    }
    unlink(path.c_str());
}

// The device's "/ext/..." and "/bkp/..." in the data folder.
std::string host_path(const std::string& device_path) {
    if (device_path.rfind("/ext/", 0) != 0 && device_path.rfind("/bkp/", 0) != 0) fail("path outside the card");
    if (device_path.find("..") != std::string::npos) fail("unsafe path");
    return data_folder + "/" + device_path.substr(1, 3) + device_path.substr(4);
}

std::string public_key() {
    std::string text;
    std::string key = kUpdateDevelopmentPublicKey;
    if (!read_whole(data_folder + "/ext/apps_data/updater/settings.json", &text)) return key;
    cJSON* root = cJSON_Parse(text.c_str());
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, "public_key");
    if (cJSON_IsString(item) && std::strncmp(item->valuestring, "-----BEGIN PUBLIC KEY-----", 26) == 0) {
        key = item->valuestring;
    }
    cJSON_Delete(root);
    return key;
}

bool session_flag(const cJSON* session, const char* key) {
    return cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(session, key));
}

// A listed file of the bundle, read and checked against its digest.
std::string checked_file(const UpdateManifestData& manifest, const std::string& folder, const std::string& name) {
    const UpdateManifestFile* listed = bundle_manifest_find(manifest, name);
    std::string data;
    if (listed == nullptr || !read_whole(folder + "/" + name, &data)) fail(name + " missing");
    if (digest_of(data) != listed->sha256) fail(name + " does not match its digest");
    return data;
}

uint64_t octal(const char* field, size_t size) {
    uint64_t value = 0;
    for (size_t i = 0; i < size && field[i] >= '0' && field[i] <= '7'; i++) value = value * 8 + uint64_t(field[i] - '0');
    return value;
}

void make_parents(const std::string& path) {
    for (size_t slash = path.find('/', data_folder.size() + 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
    }
}

// Regular files of a ustar archive under the external partition; other entries are skipped and
// unsafe names refused.
void extract_resources(const std::string& archive) {
    size_t offset = 0;
    while (offset + kTarRecord <= archive.size()) {
        const char* header = archive.data() + offset;
        if (header[0] == '\0') break;
        std::string name(header, strnlen(header, 100));
        const std::string prefix(header + 345, strnlen(header + 345, 155));
        if (!prefix.empty()) name = prefix + "/" + name;
        const uint64_t size = octal(header + 124, 12);
        const char type = header[156];
        offset += kTarRecord;
        if (offset + size > archive.size()) fail("resource archive cut short");
        if (type == '0' || type == '\0') {
            if (!bundle_name_is_safe(name)) fail("unsafe resource name " + name);
            const std::string path = data_folder + "/ext/" + name;
            make_parents(path);
            write_file(path, archive.substr(offset, size_t(size)), 0644);
        }
        offset += size_t((size + kTarRecord - 1) / kTarRecord * kTarRecord);
    }
}

// A co-processor image kept for the new firmware, under a fixed name: the bundle's own name never
// reaches the card.
struct CoprocessorImage {
    std::string file;  // "network.rps" or "application.rps"
    bool is_network;
    std::string data;
};

std::string pending_record(const std::vector<CoprocessorImage>& images) {
    cJSON* root = cJSON_CreateObject();
    cJSON* list = cJSON_AddArrayToObject(root, "images");
    for (const CoprocessorImage& image : images) {
        cJSON* entry = cJSON_CreateObject();
        cJSON_AddStringToObject(entry, "file", image.file.c_str());
        cJSON_AddStringToObject(entry, "kind", image.is_network ? "network" : "application");
        cJSON_AddStringToObject(entry, "sha256", digest_of(image.data).c_str());
        cJSON_AddItemToArray(list, entry);
    }
    char* text = cJSON_PrintUnformatted(root);
    std::string record(text);
    cJSON_free(text);
    cJSON_Delete(root);
    return record;
}

// The images, then the record that makes them pending: a power cut before the record leaves only
// files that the firmware removes as left over.
void keep_coprocessor_images(const std::vector<CoprocessorImage>& images) {
    const std::string folder = data_folder + "/ext/update/coprocessor";
    mkdir((data_folder + "/ext/update").c_str(), 0755);
    mkdir(folder.c_str(), 0755);
    for (const CoprocessorImage& image : images) {
        write_file(folder + "/" + image.file, image.data, 0644);
        say("Co-processor image " + image.file + " kept for the firmware's first start (" +
            std::to_string(image.data.size()) + " bytes)");
    }
    write_file(folder + "/pending.json", pending_record(images), 0644);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--data") == 0) data_folder = argv[i + 1];
        if (std::strcmp(argv[i], "--power-cut") == 0) power_cut_write = std::strtoull(argv[i + 1], nullptr, 10);
    }
    if (data_folder.empty()) fail("no data folder");
    say("Update stage started");
    std::string pointer;
    if (!read_whole(data_folder + "/ext/.sys_update.txt", &pointer, 255) || pointer.empty()) fail("no pointer file");
    const std::string manifest_path = host_path(pointer);
    const std::string folder = manifest_path.substr(0, manifest_path.rfind('/'));
    std::string manifest_text, signature, session_text;
    UpdateManifestData manifest;
    if (!read_whole(manifest_path, &manifest_text, kUpdateManifestSizeMax) ||
        !bundle_manifest_parse(manifest_text.data(), manifest_text.size(), &manifest)) {
        fail("manifest unreadable");
    }
    if (!read_whole(manifest_path + ".sig", &signature, kUpdateSignatureSizeMax) ||
        !bundle_signature_verify(manifest_text.data(), manifest_text.size(), signature.data(), signature.size(),
                                 public_key().c_str())) {
        fail("manifest signature invalid");
    }
    if (!read_whole(data_folder + "/ext/.update_session.json", &session_text)) fail("no session configuration");
    cJSON* session = cJSON_Parse(session_text.c_str());
    if (!cJSON_IsObject(session)) fail("session configuration unreadable");

    // Everything is read and checked before the first write.
    std::string firmware, resources;
    std::vector<CoprocessorImage> coprocessor;
    if (session_flag(session, "do_update_917_firmware")) {
        coprocessor.push_back({"application.rps", false, checked_file(manifest, folder, manifest.updater_sil_fw)});
    }
    if (session_flag(session, "do_update_917_radio_stack")) {
        coprocessor.push_back({"network.rps", true, checked_file(manifest, folder, manifest.updater_sil_radio_fw)});
    }
    if (session_flag(session, "do_update_u5_firmware")) firmware = checked_file(manifest, folder, manifest.updater_dfu);
    if (session_flag(session, "do_update_resources")) resources = checked_file(manifest, folder, manifest.updater_resources);
    if (!firmware.empty()) {
        mkdir((data_folder + "/flash").c_str(), 0755);
        write_file(data_folder + "/flash/orvex_sim", firmware, 0755);
        say("Firmware written to the flash slot (" + std::to_string(firmware.size()) + " bytes)");
    }
    if (!resources.empty()) {
        extract_resources(resources);
        say("Resources extracted");
    }
    if (!coprocessor.empty()) keep_coprocessor_images(coprocessor);
    cJSON_Delete(session);
    remove_file(data_folder + "/ext/.update_session.json");
    remove_file(data_folder + "/ext/.sys_update.txt");
    say("Update installed, resetting");
    return kExitReset;
}
