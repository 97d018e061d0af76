// Card asset provisioning (host side, before the device starts).
#include "factory/asset_provisioning.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

constexpr const char* kRecordName = "asset_bundle.installed";

// A missing or unreadable file gives an empty string, which the caller takes as no bundle.
std::string first_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The bundle id and the relative paths of an earlier installation.
std::set<std::string> read_record(const fs::path& record, std::string* id) {
    // Without a record, the id and the set stay empty; an empty id never equals a bundle's id, so
    // the first start installs.
    std::ifstream in(record);
    std::set<std::string> files;
    std::getline(in, *id);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) files.insert(line);
    }
    return files;
}

// The bundle's top folders and the card volume each one belongs on.
constexpr const char* kExternalRoot = "apps_assets";
constexpr const char* kBackupRoot = "recovery";

std::set<std::string> bundle_files(const fs::path& bundle) {
    std::set<std::string> files;
    for (const char* top : {kExternalRoot, kBackupRoot}) {
        std::error_code error;
        // The error code overloads keep a missing top folder from throwing: the loop is skipped
        // and the other folder still counts.
        for (auto entry = fs::recursive_directory_iterator(bundle / top, error); !error && entry != fs::end(entry);
             entry.increment(error)) {
            // Paths keep their top folder and use forward slashes, the form that the record stores
            // and card_path tests.
            if (entry->is_regular_file()) files.insert(fs::relative(entry->path(), bundle).generic_string());
        }
    }
    return files;
}

// The slash makes the match a whole folder name: "recovery/a" lands in bkp/recovery/a, while
// "recovery_x/a" would go to the external volume.
fs::path card_path(const fs::path& ext, const fs::path& bkp, const std::string& file) {
    return (file.starts_with(std::string(kBackupRoot) + "/") ? bkp : ext) / file;
}

}  // namespace

// An unchanged bundle returns with `installed` false and `problem` empty, so callers tell it from
// a failure by `problem` alone.
AssetProvisioning provision_card_assets(const std::string& bundle_dir, const std::string& ext_dir,
                                        const std::string& bkp_dir, const std::string& data_dir, bool force) {
    AssetProvisioning result;
    const fs::path bundle(bundle_dir), ext(ext_dir), bkp(bkp_dir), record = fs::path(data_dir) / kRecordName;
    std::error_code error;
    const std::string bundle_id = first_line(bundle / "bundle.id");
    if (bundle_id.empty()) {
        result.problem = "no asset bundle at " + bundle_dir;
        return result;
    }
    if (!fs::is_directory(ext, error) || !fs::is_directory(bkp, error)) {
        result.problem = "the card lacks a volume";
        return result;
    }
    std::string installed_id;
    const std::set<std::string> previous = read_record(record, &installed_id);
    if (!force && installed_id == bundle_id) return result;

    const std::set<std::string> files = bundle_files(bundle);
    // With a and b recorded and b and c in the new bundle, a is deleted here, then b is
    // overwritten and c added.
    for (const std::string& file : previous) {
        if (files.count(file) == 0) fs::remove(card_path(ext, bkp, file), error);
    }
    for (const std::string& file : files) {
        const fs::path target = card_path(ext, bkp, file);
        fs::create_directories(target.parent_path(), error);
        // This call sets `error` anew, so a folder that could not be created shows up here as a
        // failed copy.
        fs::copy_file(bundle / file, target, fs::copy_options::overwrite_existing, error);
        if (error) {
            result.problem = "cannot write " + target.string() + ": " + error.message();
            // Leaving before the record is written keeps the old id there, so the next start tries
            // again.
            return result;
        }
        ++result.files;
    }
    // The record is replaced whole, so an interrupted copy is done again at the next start.
    const fs::path temporary = record.string() + ".tmp";
    {
        // The inner block closes the stream, which flushes the text to disk before the rename puts
        // it in place.
        std::ofstream out(temporary);
        out << bundle_id << "\n";
        for (const std::string& file : files) out << file << "\n";
    }
    fs::rename(temporary, record, error);
    result.installed = true;
    return result;
}
