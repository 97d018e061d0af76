// Account settings ("Account settings", app id "account_settings"): link the device to a cloud
// account with a short code shown with its countdown (entered on the account page), show the
// linked account, and unlink it (asked first). Without Wi-Fi the Wi-Fi settings open instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The account page's address, a setting of the application ("account_url" in
// "/ext/apps_data/account_settings/settings.json").
constexpr size_t kAccountSettingsUrlSize = 128;
constexpr const char* kAccountSettingsUrlDefault = "account.orvex.test";

#ifdef __cplusplus
extern "C" {
#endif

int32_t account_settings_entry(void* argument);

#ifdef __cplusplus
}
#endif

// "j...@example.test" from "jane@example.test": the first character, "...", and everything from
// the first "@" on; empty for an empty address or one without "@".
std::string account_settings_get_short_email(const std::string& email);
