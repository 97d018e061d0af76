// The co-processor key store's options:
//   --keystore DIR            the TLS identity it holds, from DIR (cert_slot0 and cert_slot1 as
//                             .der or .pem, key_slot1.pem); default: a development identity made at
//                             first power-up and kept in DATA/coprocessor_keystore
//   --keystore-faults SCRIPT  its answers late or refused at device times (key_store_schedule_faults)
#pragma once

#include <functional>
#include <string>

struct KeystoreOptions {
    std::string folder;
    std::string faults;
};

// Takes `option` when it is one of these (reading its value through `value`); false otherwise.
bool keystore_options_parse(const std::string& option, const std::function<std::string()>& value,
                            KeystoreOptions* options);
// Before the co-processor is attached: where its identity comes from. After: arms the faults.
// False (with `problem`) when the folder or the script is unusable.
bool keystore_options_provision(const KeystoreOptions& options, const std::string& data_folder, std::string* problem);
bool keystore_options_start(const KeystoreOptions& options, std::string* problem);
