// --card-file /ext/PATH=FILE: a file of the host put on the card before power-up, as a factory (or
// a person with a card reader) would: "/ext/apps_assets/ca/cacert.pem=ca.pem" gives the device the
// CA bundle it trusts. The path must lie inside "/ext" or "/bkp" (no "..", no backslash); folders
// are made as needed, an existing file is replaced. Repeatable.
#pragma once

#include <string>

// False with `problem` when the option's value is not usable.
bool card_file_option_add(const std::string& value, std::string* problem);
// Copies the files into the card's volume folders, after the factory's assets.
bool card_file_option_write(const std::string& ext_dir, const std::string& bkp_dir, std::string* problem);
