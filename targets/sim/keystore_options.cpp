// The key store's options: where its identity comes from, and its faults on the device clock.
#include "keystore_options.h"

#include "models/coprocessor/key_store_channel.h"

// Only stores the text. `value` is called solely for a matching option, so an unknown one leaves
// its argument unread for the next parser; a repeated option keeps the last value.
bool keystore_options_parse(const std::string& option, const std::function<std::string()>& value,
                            KeystoreOptions* options) {
    if (option == "--keystore") {
        options->folder = value();
    } else if (option == "--keystore-faults") {
        options->faults = value();
    } else {
        return false;
    }
    return true;
}

bool keystore_options_provision(const KeystoreOptions& options, const std::string& data_folder, std::string* problem) {
    key_store_set_folder(data_folder + "/coprocessor_keystore");
    // Without a folder, provisioning is skipped and the store keeps the data folder set above.
    if (options.folder.empty() || key_store_provision(options.folder, problem)) return true;
    *problem = "--keystore: " + *problem;
    return false;
}

bool keystore_options_start(const KeystoreOptions& options, std::string* problem) {
    if (options.faults.empty()) return true;
    *problem = key_store_schedule_faults(options.faults);
    // The scheduler reports through its text: empty means the script was accepted.
    if (problem->empty()) return true;
    *problem = "--keystore-faults: " + *problem;
    return false;
}
