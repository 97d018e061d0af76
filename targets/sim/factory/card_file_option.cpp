// The host files that --card-file puts on the card before power-up.
#include "factory/card_file_option.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace {

struct CardFile {
    bool on_ext;
    std::string below;  // the path below the volume, without a leading "/"
    std::string host_file;
};

// The one list that card_file_option_add fills and card_file_option_write reads; being a function
// static, it is built at its first use.
std::vector<CardFile>& card_files() {
    static std::vector<CardFile> files;
    return files;
}

bool path_is_safe(const std::string& below) {
    if (below.empty() || below.find('\\') != std::string::npos || below.find('\0') != std::string::npos) return false;
    for (const auto& part : std::filesystem::path(below)) {
        if (part == ".." || part == ".") return false;
    }
    // A trailing "/" would name a folder, not a file to write.
    return below.back() != '/';
}

}  // namespace

bool card_file_option_add(const std::string& value, std::string* problem) {
    // The first "=" splits the value, so the host file's name may contain more of them but the
    // card path cannot. Without any, `card_path` is the whole value and the check further down
    // refuses it.
    const size_t equals = value.find('=');
    const std::string card_path = value.substr(0, equals);
    CardFile file{};
    if (card_path.rfind("/ext/", 0) == 0) {
        file.on_ext = true;
    } else if (card_path.rfind("/bkp/", 0) != 0) {
        *problem = "--card-file takes /ext/PATH=FILE or /bkp/PATH=FILE";
        return false;
    }
    // Both prefixes are five characters long: "/ext/a/b.pem=ca.pem" gives `below` "a/b.pem" and
    // `host_file` "ca.pem".
    file.below = card_path.substr(5);
    if (equals == std::string::npos || equals + 1 == value.size() || !path_is_safe(file.below)) {
        *problem = "--card-file takes /ext/PATH=FILE, a path inside the volume";
        return false;
    }
    file.host_file = value.substr(equals + 1);
    if (!std::filesystem::is_regular_file(file.host_file)) {
        *problem = "--card-file: no such file " + file.host_file;
        return false;
    }
    card_files().push_back(file);
    return true;
}

bool card_file_option_write(const std::string& ext_dir, const std::string& bkp_dir, std::string* problem) {
    // Files are copied in the order given, so the later of two for the same path wins. A failure
    // stops the loop and leaves the earlier copies in place.
    for (const CardFile& file : card_files()) {
        const std::filesystem::path target = std::filesystem::path(file.on_ext ? ext_dir : bkp_dir) / file.below;
        std::error_code error;
        std::filesystem::create_directories(target.parent_path(), error);
        // Sets `error` anew, so a folder that could not be made is noticed here, as a copy that
        // fails.
        std::filesystem::copy_file(file.host_file, target, std::filesystem::copy_options::overwrite_existing, error);
        if (error) {
            *problem = "--card-file: cannot write " + target.string() + ": " + error.message();
            return false;
        }
    }
    return true;
}
