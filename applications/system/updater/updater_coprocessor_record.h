// The record "pending.json" the update stage leaves beside the co-processor images it kept: which
// images the firmware uploads at its first start, and their SHA-256.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct UpdaterPendingImage {
    std::string file;  // "network.rps" or "application.rps", in the record's folder
    bool is_network;   // the radio stack image (the uploader's stack image) rather than the application
    std::string sha256;
};

constexpr size_t kUpdaterPendingRecordSizeMax = 1024;

// False unless the text is a record as the stage writes it: {"images": [{"file", "kind",
// "sha256"}, ...]} with at least one image, each named by one of the two fixed names.
bool updater_coprocessor_record_parse(const char* text, size_t size, std::vector<UpdaterPendingImage>* images);
