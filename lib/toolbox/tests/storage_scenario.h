// Scenarios with the storage service running on a data folder of their own: the code under test
// reaches files exactly as on the device, through the "storage" record. Scenarios of one test share
// the folder, so a later scenario finds what an earlier one left, also after a death test's reset
// (the death test's child process, started afresh, is handed the folder through the environment).
// The log is kept at Trace level so that every line can be checked.
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>

#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "firmware_test.h"
#include "models/backup_domain.h"
#include "storage/storage.h"

class StorageScenario : public testing::Test {
protected:
    static constexpr char kFolderVariable[] = "ORVEX_STORAGE_SCENARIO_FOLDER";

    void SetUp() override {
        if (const char* inherited = getenv(kFolderVariable)) {
            data_folder_ = inherited;
        } else {
            char folder[] = "/tmp/storage_scenario_XXXXXX";
            ASSERT_NE(mkdtemp(folder), nullptr);
            data_folder_ = folder;
            setenv(kFolderVariable, folder, 1);
        }
        backup_domain_set_folder(data_folder_);
    }

    void TearDown() override {
        unsetenv(kFolderVariable);
        std::filesystem::remove_all(data_folder_);
    }

    // Runs `body` as the "Test" thread (app id "test") once the storage service is up.
    static void run(const std::function<void(Storage*)>& body) {
        FirmwareTestOptions options;
        options.log_level = 6;
        firmware_test_run([&] {
            DexiThread* service = dexi_thread_alloc_service("StorageSrv", 8192, storage_srv, nullptr);
            dexi_thread_set_appid(service, "storage");
            dexi_thread_start(service);
            Storage* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
            body(storage);
            dexi_record_close(RECORD_STORAGE);
        }, options);
    }

    static std::string read_file(Storage* storage, const char* path) {
        File* file = storage_file_alloc(storage);
        std::string content;
        if (storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
            char chunk[256];
            size_t read = 0;
            while ((read = storage_file_read(file, chunk, sizeof(chunk))) > 0) content.append(chunk, read);
        }
        storage_file_free(file);
        return content;
    }

    static void write_file(Storage* storage, const char* path, const std::string& content) {
        ASSERT_TRUE(storage_simply_write_entire_file(storage, path, content.data(), content.size()));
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

    std::string data_folder_;
};
