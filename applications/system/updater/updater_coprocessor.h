// Uploading a co-processor image (.rps) to its boot loader: the one call the updater's command
// line makes of the co-processor uploader.
#pragma once

#include <cstdint>

typedef void (*UpdaterCoprocessorProgress)(uint8_t percent, bool uploaded, void* context);

// Attempt n (0, 1, 2) uses the uploader's baud-rate choice n. False when the upload failed or the
// image carries no uploader.
bool updater_coprocessor_upload(const char* path, bool is_stack_image, uint8_t attempt,
                                UpdaterCoprocessorProgress progress, void* context);
