// The storage and tar commands typed into a shell session, against the real storage service.
#include <cstdlib>

#include "archive/tar_cli.h"
#include "cli/tests/cli_session.h"
#include "storage/tests/storage_fixture.h"
#include "storage_cli/storage_cli.h"

namespace {

// Types whole command lines into a shell session and compares the replies with expected text, with
// the storage service running behind it. Each test collects its replies inside the callback passed
// to session() and checks them once that call has returned and the registry is gone. Files are
// prepared and inspected from the host side with helpers such as write_host and read_host. Order
// matters inside a session: later commands work on files left by earlier ones, and a command
// waiting for a key takes the next type() call as its answer.
class StorageCliTest : public StorageTest {
protected:
    // A session of a registry with the two commands.
    void session(const std::function<void(CliSession&)>& body) {
        run([&](Storage*) {
            CliRegistry* registry = cli_registry_alloc();
            cli_registry_add_command(registry, "storage", CliCommandFlagParallelSafe, storage_cli, nullptr);
            cli_registry_add_command(registry, "tar", CliCommandFlagDefault, tar_cli, nullptr);
            {
                // The inner block ends the shell's life before cli_registry_free below, because
                // the session was built on that registry.
                CliSession shell(registry);
                // The body runs to its end before session() returns, so strings it captures by
                // reference are complete when the checks read them.
                body(shell);
            }
            cli_registry_free(registry);
        });
    }
};

// A reply also holds the echoed command line and the next prompt, so checks look for a fragment
// instead of comparing the whole text.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(StorageCliTest, UsageListsEveryCommandWithTabsByNameLength) {
    std::string storage_usage, tar_usage, unknown;
    session([&](CliSession& shell) {
        storage_usage = shell.type("storage\r");
        // An unknown command word must bring up the same command list as no arguments at all.
        unknown = shell.type("storage nothing /ext\r");
        tar_usage = shell.type("tar\r");
    });
    EXPECT_TRUE(contains(storage_usage, "Usage:\r\nstorage <cmd> <path> <args>\r\nThe path must start with /bkp or "
                                        "/ext\r\nCmd list:\r\n"));
    // With tab stops every 8 columns, "list" ends at column 12 and needs two tabs to reach column
    // 24, while "timestamp" ends at 17 and needs only one.
    EXPECT_TRUE(contains(storage_usage, "\tlist\t\t - list files and dirs\r\n"));
    EXPECT_TRUE(contains(storage_usage, "\ttimestamp\t - last modification timestamp\r\n"));
    EXPECT_TRUE(contains(storage_usage, "\tmkfs\t\t - create filesystem, path must be \"/\"\r\n"));
    EXPECT_TRUE(contains(unknown, "Cmd list:"));
    EXPECT_TRUE(contains(tar_usage, "tar <cmd> <path> <args>\r\n"));
    EXPECT_TRUE(contains(tar_usage, "\tx\t - Extract files from tar archive, <path> is the tar file path, <args> is the "
                                    "destination directory\r\n"));
}

TEST_F(StorageCliTest, FilesAreWrittenReadListedCopiedAndRemoved) {
    std::map<std::string, std::string> out;
    session([&](CliSession& shell) {
        out["mkdir"] = shell.type("storage mkdir /ext/notes\r");
        // The quotes keep the space inside one path argument. The 5 is the number of bytes to
        // take, so the "hello" typed next completes the write without Enter.
        out["chunk"] = shell.type("storage write_chunk \"/ext/notes/a b.txt\" 5\r");
        out["chunk data"] = shell.type("hello");
        out["read"] = shell.type("storage read \"/ext/notes/a b.txt\"\r");
        out["write"] = shell.type("storage write /ext/notes/w.txt\r");
        // Six bytes: the five letters and 0x03, which is Ctrl+C and ends the input. The host file
        // must then hold "typed" without the 0x03.
        out["write data"] = shell.type(std::string("typed\x03", 6));
        out["copy"] = shell.type("storage copy /ext/notes/w.txt /ext/notes/c.txt\r");
        // The target exists from the line before, so this copy must be refused instead of
        // overwriting it.
        out["copy again"] = shell.type("storage copy /ext/notes/w.txt /ext/notes/c.txt\r");
        // Takes c.txt out of the directory, which is why the listing expects "a b.txt" directly
        // followed by w.txt.
        out["rename"] = shell.type("storage rename /ext/notes/c.txt /ext/moved.txt\r");
        out["list"] = shell.type("storage list /ext/notes\r");
        out["list root"] = shell.type("storage list /\r");
        out["tree"] = shell.type("storage tree /ext\r");
        out["stat file"] = shell.type("storage stat /ext/moved.txt\r");
        out["stat dir"] = shell.type("storage stat /ext/notes\r");
        out["stat bkp"] = shell.type("storage stat /bkp\r");
        out["md5"] = shell.type("storage md5 /ext/moved.txt\r");
        out["remove"] = shell.type("storage remove /ext/moved.txt\r");
        out["stat gone"] = shell.type("storage stat /ext/moved.txt\r");
        out["timestamp"] = shell.type("storage timestamp /ext\r");
        out["timestamp bad"] = shell.type("storage timestamp /nowhere\r");
    });
    // Success prints nothing of its own: the whole reply is the echoed line, an empty line and the
    // prompt.
    EXPECT_EQ(out["mkdir"], "storage mkdir /ext/notes\r\n\r\n>: ");
    EXPECT_TRUE(contains(out["chunk"], "Ready\r\n"));
    EXPECT_TRUE(contains(out["read"], "Size: 5\r\nhello\r\n"));
    EXPECT_TRUE(contains(out["write"], "Just write your text data. New line by Ctrl+Enter, exit by Ctrl+C.\r\n"));
    EXPECT_TRUE(contains(out["write data"], "typed"));
    EXPECT_EQ(read_host("ext/notes/w.txt"), "typed");
    EXPECT_TRUE(contains(out["copy again"], "Storage error: file/dir already exist\r\n"));
    EXPECT_TRUE(contains(out["list"], "\t[F] a b.txt 5b\r\n\t[F] w.txt 5b\r\n"));
    EXPECT_TRUE(contains(out["list root"], "\t[D] bkp\r\n\t[D] ext\r\n"));
    // tree prints full paths and goes down into a directory right after naming it, so /ext/notes
    // comes before its files.
    EXPECT_TRUE(contains(out["tree"], "\t[F] /ext/moved.txt 5b\r\n\t[D] /ext/notes\r\n\t[F] /ext/notes/a b.txt 5b\r\n"));
    EXPECT_TRUE(contains(out["stat file"], "File, size: 5b\r\n"));
    EXPECT_TRUE(contains(out["stat dir"], "Directory\r\n"));
    EXPECT_TRUE(contains(out["stat bkp"], "Storage, read-only, "));
    EXPECT_TRUE(contains(out["md5"], "710914450f935be2b55c4a1dbef7aedd\r\n"));  // md5("typed")
    EXPECT_TRUE(contains(out["stat gone"], "Storage error: file/dir not exist\r\n"));
    EXPECT_TRUE(contains(out["timestamp"], "Timestamp "));
    EXPECT_TRUE(contains(out["timestamp bad"], "Invalid arguments\r\n"));
}

// Seven bytes in blocks of three come as "123", "456" and "7", each released by one key. The first
// reply holds only the size and the question.
TEST_F(StorageCliTest, ReadChunksWaitsForAKeyBeforeEachBlockAndRefusesABlockOfZero) {
    write_host("ext/seven.txt", "1234567");
    std::string zero, start, second, third;
    session([&](CliSession& shell) {
        // A block of zero bytes could never get through the file. The command answers with its
        // usage and does not wait for a key, so the next line is read as a new command.
        zero = shell.type("storage read_chunks /ext/seven.txt 0\r");
        start = shell.type("storage read_chunks /ext/seven.txt 3\r");
        second = shell.type("x");
        // Releases the middle block, "456", whose reply is not looked at.
        shell.type("x");
        third = shell.type("x");
    });
    EXPECT_TRUE(contains(zero, "Cmd list:"));
    EXPECT_TRUE(contains(start, "Size: 7\r\n\r\nReady?\r\n"));
    // Compared exactly: the key itself is not echoed, and the question follows because data
    // remains.
    EXPECT_EQ(second, "123\r\nReady?\r\n");
    EXPECT_TRUE(contains(third, "7"));
}

// The block size is the user's: one far beyond the heap is read in bounded pieces, not allocated.
TEST_F(StorageCliTest, ReadChunksTakesABlockOfAnySize) {
    std::string content;
    // The repeating alphabet makes a lost or doubled byte visible, since the letters after it
    // would shift.
    for (size_t i = 0; i < 3000; i++) content += char('a' + i % 26);
    write_host("ext/big.txt", content);
    // The first two blocks exceed the 3000-byte file, so one key brings all of it. With 1025, 1975
    // bytes are left for later keys.
    const struct {
        const char* block;
        size_t first_block;
    } cases[] = {{"4000000000", 3000}, {"4294967295", 3000}, {"1025", 1025}};
    for (const auto& test : cases) {
        std::string start, first;
        // A new session for each case, because the 1025 case ends while the command still waits
        // for a key.
        session([&](CliSession& shell) {
            start = shell.type(std::string("storage read_chunks /ext/big.txt ") + test.block + "\r");
            first = shell.type("x");
        });
        EXPECT_TRUE(contains(start, "Size: 3000\r\n\r\nReady?\r\n")) << test.block << ": " << start;
        EXPECT_EQ(first.substr(0, test.first_block), content.substr(0, test.first_block)) << test.block;
        // Ten is the length of "\r\nReady?\r\n", which must stand directly behind the block when
        // more data follows.
        const bool more = first.compare(test.first_block, 10, "\r\nReady?\r\n") == 0;
        EXPECT_EQ(more, test.first_block < content.size()) << test.block;
    }
}

TEST_F(StorageCliTest, FormatAsksFirstAndIgnoresOtherKeys) {
    write_host("ext/keep.txt", "keep");
    std::string no, other, yes;
    session([&](CliSession& shell) {
        no = shell.type("storage format /ext\r");
        no += shell.type("n");
        other = shell.type("storage format /ext\r");
        // "q" is no answer, so the question stays open and the "y" below is typed in reply to it,
        // without a new command.
        other += shell.type("q");
        yes = shell.type("y");
    });
    EXPECT_TRUE(contains(no, "Formatting \"/ext\", All data will be lost! Are you sure (y/n)?\r\n"));
    EXPECT_TRUE(contains(no, "Cancelled.\r\n"));
    EXPECT_FALSE(contains(other, "Formatting, please wait"));
    EXPECT_TRUE(contains(yes, "Formatting, please wait...\r\nPatition was successfully formatted.\r\n"));
    // The file was written before the session, so its absence shows that the confirmed format
    // really erased the storage.
    EXPECT_FALSE(host_exists("ext/keep.txt"));
}

TEST_F(StorageCliTest, TarPacksAndExtractsAndStorageExtractListsTheEntries) {
    write_host("ext/src/a.txt", "alpha");
    write_host("ext/src/sub/b.txt", "beta");
    std::string bad_path, bad_source, missing, pack, unpack, extract, not_archive;
    session([&](CliSession& shell) {
        bad_path = shell.type("tar c backup.tar /ext/src\r");
        bad_source = shell.type("tar x /ext/backup.tar /tmp\r");
        missing = shell.type("tar c /ext/backup.tar /ext/none\r");
        pack = shell.type("tar c /ext/backup.tar /ext/src\r");
        // Neither /ext/new nor /ext/new/deeper exists yet, so extraction has to create both
        // levels.
        unpack = shell.type("tar x /ext/backup.tar /ext/new/deeper\r");
        extract = shell.type("storage extract /ext/backup.tar /ext/again\r");
        not_archive = shell.type("storage extract /ext/none.tar /ext/x\r");
    });
    EXPECT_TRUE(contains(bad_path, "Error: Destination path must start with /ext or /bkp: backup.tar\r\n"));
    EXPECT_TRUE(contains(bad_path, "Example: tar c /ext/backup.tar /ext/mydir\r\nRET: 1\r\n"));
    EXPECT_TRUE(contains(bad_source, "Error: Source path must start with /ext or /bkp: /tmp\r\n"));
    EXPECT_TRUE(contains(missing, "Error: Destination directory does not exist: /ext/none\r\n"));
    EXPECT_TRUE(contains(pack, "Compressing directory /ext/src to /ext/backup.tar\r\n"));
    // The tar command wraps "success" in the terminal codes for green and reset; "storage extract"
    // below prints it plain.
    EXPECT_TRUE(contains(pack, "Compression \033[32msuccess\033[0m in "));
    EXPECT_TRUE(contains(pack, "RET: 0\r\n"));
    EXPECT_TRUE(contains(unpack, "Extracting archive /ext/backup.tar to /ext/new/deeper\r\n"));
    EXPECT_TRUE(contains(unpack, "RET: 0\r\n"));
    EXPECT_EQ(read_host("ext/new/deeper/sub/b.txt"), "beta");
    // Entry names are relative to the packed directory, so "src" does not appear, and a directory
    // is listed before the files in it.
    EXPECT_TRUE(contains(extract, "Unpacking to /ext/again\r\n\tF a.txt\r\n\tD sub/\r\n\tF sub/b.txt\r\n"));
    EXPECT_TRUE(contains(extract, "Decompression success in "));
    EXPECT_TRUE(contains(not_archive, "Failed to open archive\r\n"));
    EXPECT_EQ(read_host("ext/again/a.txt"), "alpha");
}

TEST_F(StorageCliTest, ExtractingSaysHowManyEntriesWereLeftOut) {
    // Old-format (v7) archives hold their files as the NUL type, which is not extracted.
    write_host("src/a.txt", "alpha");
    write_host("src/b.txt", "beta");
    // The host's own tar builds the archive. "-C" makes the entry names plain a.txt and b.txt, and
    // the assertion stops the test if no archive could be made.
    ASSERT_EQ(std::system(("tar -c --format=v7 -f " + host("ext/old.tar") + " -C " + host("src") + " a.txt b.txt")
                              .c_str()),
              0);
    std::string unpack, extract;
    session([&](CliSession& shell) {
        unpack = shell.type("tar x /ext/old.tar /ext/old\r");
        extract = shell.type("storage extract /ext/old.tar /ext/again\r");
    });
    // Both commands must count the two files they passed over, so that the user learns the result
    // is incomplete.
    EXPECT_TRUE(contains(unpack, "Skipped 2 unsupported entries\r\n"));
    EXPECT_TRUE(contains(extract, "Skipped 2 unsupported entries\r\n"));
    EXPECT_FALSE(host_exists("ext/old/a.txt"));
}

}  // namespace
