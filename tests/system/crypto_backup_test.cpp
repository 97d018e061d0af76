// The "crypto_backup" command on the simulated device's console against the co-processor model's
// user-data area (kept in the data folder): a backup made, refused a second time, verified and
// restored; the file sealed on the card; a changed file refused before anything is wiped; and a
// co-processor that stalls in the middle of a read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sim_process.h"

namespace {

// Drives the backup command through scripted console sessions and checks both the answers and the
// files left on the host. The data folder is the state that links the steps: each test takes a
// fresh one, and later runs on the same folder find the area, backup and device key that earlier
// runs or the test itself left there. Between runs the tests overwrite those files to imitate a
// changed area, a damaged backup or another board. This unlock prefix is typed first in the runs
// that create or remove a backup, while verify and restore are run without it.
constexpr const char* kUnlock = "sysctl debug 1\rsysctl storage_bkp_unlock 1\r";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Truncation replaces the old content whole, and binary mode keeps the bytes as given. The
// temporary stream closes at the end of the statement, so the next run reads the finished file.
void write_host(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The console text from the echo of `command` (its `nth` time) to the next prompt.
std::string answer(const SimRun& run, const std::string& command, size_t nth = 0) {
    return answer_to(run.console, command, nth);
}

// Starts a new simulator run on the caller's folder, so calls with the same folder continue from
// the files of the previous one. Extra options go after the common ones.
SimRun console(const std::string& folder, const std::string& script, std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {"--time", "virtual", "--console", "--stop-after", "60000", "--data", folder};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return run_sim(arguments, script);
}

TEST(CryptoBackupCommand, CreateVerifyRestoreRoundTripWithTheSealedFile) {
    const std::string folder = fresh_folder("crypto-backup");
    const std::string area_file = folder + "/coprocessor_user_data.bin";
    const std::string backup_file = folder + "/bkp/crypto_backup.bin";

    // The order matters: the second create must meet the file made by the first, and both removes
    // must leave it in place for the runs below.
    const SimRun made = console(folder, std::string(kUnlock) +
                                            "crypto_backup create\rcrypto_backup create\rcrypto_backup verify\r"
                                            "crypto_backup remove\rcrypto_backup remove yes\r");
    EXPECT_TRUE(has(answer(made, "crypto_backup create"), "Data successfully created to /bkp/crypto_backup.bin")) << made.console;
    EXPECT_TRUE(has(answer(made, "crypto_backup create"), "RET: 0"));
    // The index counts from zero, so 1 selects the answer to the second create.
    EXPECT_TRUE(has(answer(made, "crypto_backup create", 1), "Error: Failed to create to /bkp/crypto_backup.bin"));
    EXPECT_TRUE(has(answer(made, "crypto_backup create", 1), "RET: 1"));
    EXPECT_TRUE(has(made.log, "File already exists"));
    EXPECT_TRUE(has(answer(made, "crypto_backup verify"), "Data verification successful")) << made.console;
    for (const char* refused : {"crypto_backup remove", "crypto_backup remove yes"}) {
        EXPECT_TRUE(has(answer(made, refused), "may result in the device not functioning properly")) << refused;
        EXPECT_TRUE(has(answer(made, refused), "RET: 1")) << refused;
    }

    // On the card the area is sealed: none of its bytes in the clear.
    const std::string area = read_file(area_file);
    const std::string sealed = read_file(backup_file);
    // Fatal, because substr(1000, 16) below throws if the area is shorter than 1000 bytes.
    ASSERT_EQ(area.size(), 20480u);
    EXPECT_EQ(sealed.size(), 20480u + 33u);
    EXPECT_EQ(sealed.substr(0, 4), "SEAL");
    EXPECT_FALSE(has(sealed, area.substr(1000, 16)));

    // The area changed since: verify sees it, restore brings the backup back.
    write_host(area_file, std::string(20480, '\x42'));
    // The replacement area has the same size as the original, so the first verify has to notice
    // different content, not a different length.
    const SimRun restored = console(folder, "crypto_backup verify\rcrypto_backup restore\rcrypto_backup verify\r");
    EXPECT_TRUE(has(answer(restored, "crypto_backup verify"), "Error: Data verification failed")) << restored.console;
    EXPECT_TRUE(has(answer(restored, "crypto_backup restore"), "Data successfully restored")) << restored.console;
    EXPECT_TRUE(has(answer(restored, "crypto_backup verify", 1), "Data verification successful")) << restored.console;
    EXPECT_EQ(read_file(area_file), area);

    // Capital "Yes" is accepted here, where the bare command and lowercase "yes" were refused
    // above.
    const SimRun removed = console(folder, std::string(kUnlock) + "crypto_backup remove Yes\r");
    EXPECT_TRUE(has(answer(removed, "crypto_backup remove Yes"), "File /bkp/crypto_backup.bin removed successfully"));
    EXPECT_FALSE(std::filesystem::exists(backup_file));
}

TEST(CryptoBackupCommand, AChangedOrForeignFileIsRefusedBeforeTheAreaIsWiped) {
    const std::string folder = fresh_folder("crypto-backup-changed");
    const SimRun made = console(folder, std::string(kUnlock) + "crypto_backup create\r");
    // Fatal, because without a backup file the string read below could be empty, and indexing byte
    // 100 would be out of bounds.
    ASSERT_TRUE(has(answer(made, "crypto_backup create"), "RET: 0")) << made.console;
    const std::string area = read_file(folder + "/coprocessor_user_data.bin");
    std::string sealed = read_file(folder + "/bkp/crypto_backup.bin");
    // Flips one bit beyond the four "SEAL" bytes, so the file keeps its length and its opening
    // mark.
    sealed[100] ^= 1;
    write_host(folder + "/bkp/crypto_backup.bin", sealed);
    const SimRun changed = console(folder, "crypto_backup restore\rcrypto_backup verify\r");
    EXPECT_TRUE(has(answer(changed, "crypto_backup restore"), "Error: Failed to read data from /bkp/crypto_backup.bin"))
        << changed.console;
    EXPECT_TRUE(has(answer(changed, "crypto_backup verify"), "Error: Failed to read data from file")) << changed.console;
    EXPECT_EQ(read_file(folder + "/coprocessor_user_data.bin"), area);  // never wiped

    // The same file with another board's device key.
    sealed[100] ^= 1;
    // A second XOR with 1 cancels the first, so the backup is intact again and the device key is
    // the only difference left.
    write_host(folder + "/bkp/crypto_backup.bin", sealed);
    std::string key = read_file(folder + "/device_key.bin");
    // XOR with a nonzero value changes the byte whatever it held.
    key[0] ^= 0x55;
    write_host(folder + "/device_key.bin", key);
    const SimRun foreign = console(folder, "crypto_backup restore\r");
    EXPECT_TRUE(has(answer(foreign, "crypto_backup restore"), "RET: 1")) << foreign.console;
    EXPECT_EQ(read_file(folder + "/coprocessor_user_data.bin"), area);
}

TEST(CryptoBackupCommand, AStalledReadEndsIncompleteAfterItsBudget) {
    const std::string folder = fresh_folder("crypto-backup-stall");
    // The stall comes at 10240 of the area's 20480 bytes, which is the 50% expected in the
    // progress line.
    const SimRun run = console(folder, std::string(kUnlock) + "crypto_backup create\r", {"--backup-fault", "stall:10240"});
    const std::string text = answer(run, "crypto_backup create");
    EXPECT_TRUE(has(text, "Error: Failed to receive all data, received only 10240 bytes")) << text;
    EXPECT_TRUE(has(text, "Progress: 50%, timeout: 0 s")) << text;
    EXPECT_TRUE(has(text, "RET: 1"));
    // A partial read must leave no file behind, since create refuses to run over an existing one.
    EXPECT_FALSE(std::filesystem::exists(folder + "/bkp/crypto_backup.bin"));
}

}  // namespace
