// A fresh data folder per test and the storage service started in the scenario, with helpers to
// arrange and inspect the card's host files and to act from a thread of another application.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <functional>
#include <iterator>
#include <string>

#include "dexi/core/kernel.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "firmware_test.h"
#include "models/backup_domain.h"
#include "storage/storage.h"

// Failures name the error as the system words it.
inline std::ostream& operator<<(std::ostream& out, FS_Error error) {
    return out << storage_error_get_desc(error) << " (" << int(error) << ")";
}

class StorageTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/storage-test-XXXXXX";
        folder_ = mkdtemp(pattern);
        backup_domain_set_folder(folder_);
        // Both volumes present and empty, so a test can lay out files before the service starts.
        std::filesystem::create_directories(host("bkp"));
        std::filesystem::create_directories(host("ext"));
    }

    void TearDown() override {
        // Failures inside firmware threads are printed through the device's own output.
        if (HasFailure()) std::fprintf(stderr, "---- device log ----\n%s\n", firmware_test_log().c_str());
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

    // Runs `body` with the storage service up (as the service table starts it).
    void run(const std::function<void(Storage*)>& body) {
        firmware_test_run([&] {
            DexiThread* service = dexi_thread_alloc_service("StorageSrv", 8192, storage_srv, nullptr);
            dexi_thread_set_appid(service, "storage");
            dexi_thread_start(service);
            body(static_cast<Storage*>(dexi_record_open(RECORD_STORAGE)));
            dexi_record_close(RECORD_STORAGE);
        });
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

inline std::string read_all(Storage* storage, const char* path) {
    char buffer[512];
    const size_t size = storage_simply_read_entire_file(storage, path, buffer, sizeof buffer);
    return std::string(buffer, size);
}

inline bool write_all(Storage* storage, const char* path, const std::string& content) {
    return storage_simply_write_entire_file(storage, path, content.data(), content.size());
}
