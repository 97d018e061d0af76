// Scenarios with the storage service running on a data folder of their own: the code under test
// reaches files exactly as on the device, through the "storage" record. Helpers arrange and inspect
// the card's host files and act from a thread of another application.
//
// Scenarios of one test share the folder, so a later scenario finds what an earlier one left, also
// after a death test's reset (the death test's child process, started afresh, is handed the folder
// through the environment). The log is kept at Trace level so that every line can be checked.
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>

#include "dexi/core/kernel.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "firmware_test.h"
#include "models/backup_domain.h"
#include "storage/storage.h"
#include "storage/tests/storage_service.h"

// Failures name the error as the system words it.
inline std::ostream& operator<<(std::ostream& out, FS_Error error) {
    return out << storage_error_get_desc(error) << " (" << int(error) << ")";
}

// The whole content of a file, or nothing when it cannot be opened.
inline std::string read_all(Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    std::string content;
    if (storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        char chunk[512];
        size_t read = 0;
        while ((read = storage_file_read(file, chunk, sizeof(chunk))) > 0) content.append(chunk, read);
    }
    storage_file_free(file);
    return content;
}

inline bool write_all(Storage* storage, const char* path, const std::string& content) {
    return storage_simply_write_entire_file(storage, path, content.data(), content.size());
}

class StorageTest : public testing::Test {
protected:
    static constexpr char kFolderVariable[] = "ORVEX_STORAGE_SCENARIO_FOLDER";

    void SetUp() override {
        if (const char* inherited = getenv(kFolderVariable)) {
            folder_ = inherited;
        } else {
            char pattern[] = "/tmp/storage-test-XXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            folder_ = pattern;
            setenv(kFolderVariable, pattern, 1);
        }
        backup_domain_set_folder(folder_);
        // Both volumes present, so a test can lay out files before the service starts.
        std::filesystem::create_directories(host("bkp"));
        std::filesystem::create_directories(host("ext"));
    }

    void TearDown() override {
        // Failures inside firmware threads are printed through the device's own output.
        if (HasFailure()) std::fprintf(stderr, "---- device log ----\n%s\n", firmware_test_log().c_str());
        unsetenv(kFolderVariable);
        std::filesystem::remove_all(folder_);
    }

    std::string host(const std::string& relative) const { return folder_ + "/" + relative; }

    void write_host(const std::string& relative, const std::string& content) const {
        std::filesystem::create_directories(std::filesystem::path(host(relative)).parent_path());
        std::ofstream(host(relative), std::ios::binary) << content;
    }

    std::string read_host(const std::string& relative) const {
        std::ifstream in(host(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    bool host_exists(const std::string& relative) const { return std::filesystem::exists(host(relative)); }

    // Runs `body` as the "Test" thread (app id "test") once the storage service is up, as the
    // service table starts it.
    static void run(const std::function<void(Storage*)>& body) {
        FirmwareTestOptions options;
        options.log_level = 6;
        firmware_test_run([&] {
            body(storage_service_start());
            dexi_record_close(RECORD_STORAGE);
        }, options);
    }

    static std::string read_file(Storage* storage, const char* path) { return read_all(storage, path); }

    static void write_file(Storage* storage, const char* path, const std::string& content) {
        ASSERT_TRUE(write_all(storage, path, content));
    }

    // Whether two JSON texts hold the same document (member order aside).
    static bool same_json(const std::string& a, const std::string& b) {
        cJSON* left = cJSON_Parse(a.c_str());
        cJSON* right = cJSON_Parse(b.c_str());
        const bool same = left && right && cJSON_Compare(left, right, true);
        cJSON_Delete(left);
        cJSON_Delete(right);
        return same;
    }

    std::string folder_;
};

// A firmware thread of application `appid` running `body`; join() waits for it to end.
class AppThread {
public:
    AppThread(const char* appid, std::function<void()> body) : body_(std::move(body)) {
        thread_ = dexi_thread_alloc_ex("App", 8192, entry, this);
        dexi_thread_set_appid(thread_, appid);
        dexi_thread_start(thread_);
    }
    ~AppThread() { join(); }

    void join() {
        if (thread_ == nullptr) return;
        dexi_thread_join(thread_);
        dexi_thread_free(thread_);
        thread_ = nullptr;
    }

private:
    static int32_t entry(void* context) {
        static_cast<AppThread*>(context)->body_();
        return 0;
    }

    std::function<void()> body_;
    DexiThread* thread_;
};
