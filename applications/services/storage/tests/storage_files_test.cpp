// Files, directories and paths as applications use them: path rules, aliases per application,
// names without regard to case, the one-writer-or-many-readers registry and chunked transfers.
#include <cstring>
#include <set>
#include <vector>

#include "dexi/core/pubsub.h"
#include "dexi_hal/cortex.h"
#include "kernel/exit_status.h"
#include "storage_fixture.h"

namespace {

// Exercises the storage API from two sides: inside run() the code uses device paths such as
// /ext/f, while the host helpers lay out and inspect the same file as ext/f below folder_. The
// body of run() acts as the application "test", and an AppThread takes the part of another
// application where aliases or a second opener matter. Checks on the host side see the exact
// spelling of a name, which the device side hides by ignoring case. Scenarios that end in a reset
// or a halt run under EXPECT_EXIT, so a child process ends instead of the test program. The table
// of error texts needs no running service.
TEST(StorageTexts, EveryErrorHasItsTextAndUnknownValuesSaySo) {
    const std::pair<FS_Error, const char*> cases[] = {
        {FSE_OK, "OK"},
        {FSE_NOT_READY, "filesystem not ready"},
        {FSE_EXIST, "file/dir already exist"},
        {FSE_NOT_EXIST, "file/dir not exist"},
        {FSE_INVALID_PARAMETER, "invalid parameter"},
        {FSE_DENIED, "access denied"},
        {FSE_INVALID_NAME, "invalid name/path"},
        {FSE_INTERNAL, "internal error"},
        {FSE_NOT_IMPLEMENTED, "function not implemented"},
        {FSE_ALREADY_OPEN, "file is already open"},
        {static_cast<FS_Error>(10), "unknown error"},
    };
    for (const auto& [error, text] : cases) {
        // The number is printed through int because the fixture's stream operator for FS_Error
        // would word the error with the very function being checked.
        EXPECT_STREQ(storage_error_get_desc(error), text) << int(error);
        EXPECT_STREQ(filesystem_api_error_get_desc(error), text) << int(error);
    }
    EXPECT_STREQ(storage_data_status_text(StorageStatusNoFS), "no filesystem");
    EXPECT_STREQ(storage_data_status_text(static_cast<StorageStatus>(6)), "unknown");
    EXPECT_STREQ(sd_api_get_fs_type_text(FST_EXFAT), "EXFAT");
}

TEST_F(StorageTest, PathsThatNameNoVolumeOrStepOutsideOneAreInvalidNames) {
    // The file lies beside the ext folder, not in it, so "/ext/../secret" would reach it if the
    // ".." were followed on the host.
    write_host("secret", "outside");
    // The link leads from inside the volume back to its parent folder, a second way to the same
    // file that contains no "..".
    std::filesystem::create_directory_symlink(folder_, host("ext/link"));
    struct Case {
        const char* path;
        FS_Error error;
    };
    const Case cases[] = {
        {"/extra/file", FSE_INVALID_NAME},   {"/ex", FSE_INVALID_NAME},
        {"ext/file", FSE_INVALID_NAME},      {"/", FSE_INVALID_NAME},
        {"/ext/../secret", FSE_INVALID_NAME}, {"/ext/a/../../secret", FSE_INVALID_NAME},
        {"/ext/./file", FSE_INVALID_NAME},   {"/ext/a\\b", FSE_INVALID_NAME},
        {"/ext\\..\\secret", FSE_INVALID_NAME}, {"/data_settings/file", FSE_INVALID_NAME},
        {"/assetsx/file", FSE_INVALID_NAME}, {"/ext/a:b", FSE_INVALID_NAME},
        {"/ext/link/secret", FSE_NOT_EXIST},  // a host link is not part of the volume
        {"/ext//made/", FSE_OK},              // doubled and trailing separators are one name
    };
    run([&](Storage* storage) {
        // The directory has to exist before the loop, because the "/ext//made/" row expects stat
        // to find it under its plain name.
        storage_common_mkdir(storage, "/ext/made");
        for (const Case& test : cases) {
            File* file = storage_file_alloc(storage);
            // FSOM_CREATE_ALWAYS makes an escaping path visible: had the open reached the outside
            // file, it would have emptied it, and the host check at the end would fail.
            storage_file_open(file, test.path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
            // The error belongs to the handle, so it is fetched before the handle is freed.
            const FS_Error open_error = storage_file_get_error(file);
            storage_file_free(file);
            FileInfo info{};
            const FS_Error stat = storage_common_stat(storage, test.path, &info);
            // The one accepted row names a directory, so only stat is judged there; the result of
            // opening it for writing is not checked, and it is not removed.
            if (test.error == FSE_OK) {
                EXPECT_EQ(stat, FSE_OK) << test.path;
                EXPECT_TRUE(file_info_is_dir(&info)) << test.path;
            } else {
                EXPECT_EQ(open_error, test.error) << test.path;
                EXPECT_EQ(stat, test.error) << test.path;
                EXPECT_EQ(storage_common_remove(storage, test.path), test.error) << test.path;
            }
        }
        // The loop also tried to remove paths such as "/" and "/ext/../secret"; the volume's root
        // must have survived that.
        EXPECT_TRUE(storage_dir_exists(storage, "/ext"));
    });
    // Unchanged content shows that neither the opens nor the removes above got out of the volume,
    // whatever error they returned.
    EXPECT_EQ(read_host("secret"), "outside");
}

TEST_F(StorageTest, ResolvingAPathWithAnEmbeddedNulLeavesItUnchanged) {
    run([&](Storage* storage) {
        DexiString* path = dexi_string_alloc_set_str("/data/x");
        // The body runs with the app id "test", so "/data" turns into "/ext/apps_data/test" and
        // the string is rewritten in place.
        storage_common_resolve_path_and_ensure_app_directory(storage, path);
        EXPECT_STREQ(dexi_string_get_cstr(path), "/ext/apps_data/test/x");

        const char raw[] = "/data/ok\0/../../secret";
        DexiString* source = dexi_string_alloc_set_str("");
        // Characters are pushed one at a time because setting from a C string would stop at the
        // NUL. The "- 1" drops only the literal's own terminator and keeps the embedded one, which
        // gives 22 characters.
        for (char c : std::string(raw, sizeof raw - 1)) dexi_string_push_back(source, c);
        const size_t size = dexi_string_size(source);
        storage_common_resolve_path_and_ensure_app_directory(storage, source);
        // The size is compared apart from the text, since the C string below ends at the NUL: it
        // shows the 8 characters of "/data/ok" and would not reveal a lost or altered tail.
        EXPECT_EQ(dexi_string_size(source), size);
        EXPECT_EQ(std::string(dexi_string_get_cstr(source)), "/data/ok");
        dexi_string_free(path);
        dexi_string_free(source);
    });
}

TEST_F(StorageTest, DataAndAssetsAliasesFollowTheCallingApplication) {
    write_host("ext/apps_assets/clock/face.bin", "clock face");
    run([&](Storage* storage) {
        // The app id is set before the thread starts, so each alias in this body resolves to the
        // folders of "clock" rather than to those of "test", which owns the surrounding thread.
        AppThread clock("clock", [&] {
            EXPECT_TRUE(write_all(storage, "/data/x", "clock data"));
            EXPECT_EQ(read_all(storage, "/assets/face.bin"), "clock face");
            // A null info is accepted when only the existence of the path is of interest.
            EXPECT_EQ(storage_common_stat(storage, "/assets/missing", nullptr), FSE_NOT_EXIST);
            EXPECT_TRUE(storage_file_exists(storage, "/ext/apps_data/clock/x"));
            // The comparison expands the alias and also ignores case and a trailing separator, so
            // three differences at once still give the same path.
            EXPECT_TRUE(storage_common_equivalent_path(storage, "/data/x", "/ext/apps_data/clock/X/"));
        });
        clock.join();
        AppThread timer("timer", [&] {
            // Here "/data" stands for /ext/apps_data/timer. Resolving the alias creates that
            // folder, so the mkdir itself already finds it.
            EXPECT_EQ(storage_common_mkdir(storage, "/data"), FSE_EXIST);  // made on the way
            File* file = storage_file_alloc(storage);
            // The same alias now points into the assets folder of "timer", where the file of
            // "clock" does not exist.
            EXPECT_FALSE(storage_file_open(file, "/assets/face.bin", FSAM_READ, FSOM_OPEN_EXISTING));
            storage_file_free(file);
            // "/data/x" means /ext/apps_data/timer/x in this thread, so the equivalence that held
            // for "clock" no longer does.
            EXPECT_FALSE(storage_common_equivalent_path(storage, "/data/x", "/ext/apps_data/clock/x"));
        });
        timer.join();
    });
    EXPECT_EQ(read_host("ext/apps_data/clock/x"), "clock data");
    EXPECT_TRUE(host_exists("ext/apps_data/timer"));
    EXPECT_FALSE(host_exists("ext/apps_assets/timer"));  // assets folders are never made
}

TEST_F(StorageTest, NamesCompareWithoutRegardToCaseAndKeepTheirFirstSpelling) {
    run([&](Storage* storage) {
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/Music"), FSE_OK);
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/MUSIC"), FSE_EXIST);
        ASSERT_TRUE(write_all(storage, "/ext/music/Song.TXT", "la"));
        // The other spelling must overwrite the existing file. If it made a second one, the reads
        // and the removal below could meet different files.
        EXPECT_TRUE(write_all(storage, "/ext/MUSIC/song.txt", "la la"));
        EXPECT_FALSE(write_all(storage, "/EXT/music/song.txt", "no"));  // volume names are exact
        EXPECT_EQ(read_all(storage, "/ext/MUSIC/SONG.txt"), "la la");
        EXPECT_EQ(storage_common_remove(storage, "/ext/mUsIc/sOnG.tXt"), FSE_OK);
        EXPECT_FALSE(storage_common_exists(storage, "/ext/Music/Song.TXT"));
    });
    EXPECT_TRUE(host_exists("ext/Music"));
    // A single entry in the volume proves that "MUSIC", "music" and "mUsIc" did not become folders
    // of their own on the host, where these are distinct names.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(host("ext")), {}), 1);
}

// ---- The open-file registry --------------------------------------------------------------------

struct Holder {
    const char* path;
    bool directory;
    // Has no effect when directory is true, because open_as passes no access mode to
    // storage_dir_open.
    FS_AccessMode access;
};

struct Conflict {
    const char* name;
    Holder first;
    Holder second;
    // True when the second open must block until the first handle is closed. Either way the second
    // open is expected to succeed in the end.
    bool waits;
};

// FSOM_OPEN_ALWAYS lets a case name a file that was not laid out, such as /ext/g, without failing
// for that reason.
bool open_as(File* file, const Holder& holder) {
    return holder.directory ? storage_dir_open(file, holder.path)
                            : storage_file_open(file, holder.path, holder.access, FSOM_OPEN_ALWAYS);
}

TEST_F(StorageTest, ASecondOpenerWaitsForTheCloseOnlyWhenTheOpensConflict) {
    const Conflict cases[] = {
        {"two readers", {"/ext/f", false, FSAM_READ}, {"/ext/f", false, FSAM_READ}, false},
        {"reader then writer", {"/ext/f", false, FSAM_READ}, {"/ext/f", false, FSAM_WRITE}, true},
        {"writer then reader", {"/ext/f", false, FSAM_READ_WRITE}, {"/ext/f", false, FSAM_READ}, true},
        {"two writers", {"/ext/f", false, FSAM_WRITE}, {"/ext/f", false, FSAM_WRITE}, true},
        {"two writers differing in case", {"/ext/A", false, FSAM_WRITE}, {"/ext/a", false, FSAM_WRITE}, true},
        {"two directories", {"/ext/d", true, FSAM_READ}, {"/ext/D", true, FSAM_READ}, true},
        {"different files", {"/ext/f", false, FSAM_WRITE}, {"/ext/g", false, FSAM_WRITE}, false},
    };
    write_host("ext/f", "x");
    write_host("ext/A", "x");
    std::filesystem::create_directory(host("ext/d"));
    run([&](Storage* storage) {
        for (const Conflict& test : cases) {
            File* first = storage_file_alloc(storage);
            ASSERT_TRUE(open_as(first, test.first)) << test.name;
            // Taken once the first open has succeeded and before the second thread exists, so the
            // measured span covers the whole 100 ms hold below.
            const uint32_t start = dexi_get_tick();
            uint32_t opened_at = 0;
            bool opened = false;
            AppThread second("other", [&] {
                File* file = storage_file_alloc(storage);
                opened = open_as(file, test.second);
                opened_at = dexi_get_tick();
                // Freeing also closes, so the next case starts with no file left open by this one.
                storage_file_free(file);
            });
            // Gives the second thread time to reach its open while the first handle is still held.
            dexi_delay_ms(100);
            storage_file_free(first);  // closes, releasing any waiter
            // The thread writes opened and opened_at, so they may be read only after it has ended.
            second.join();
            // A blocked open cannot return before the delay is over and so shows 100 ticks or
            // more; one without a conflict returns during the delay and shows fewer. The
            // comparison takes one tick as one millisecond.
            EXPECT_EQ(opened_at - start >= 100, test.waits) << test.name;
            // Even a conflicting open is made to wait rather than turned down with an error.
            EXPECT_TRUE(opened) << test.name;
        }
    });
}

TEST_F(StorageTest, AnOpenFileCannotBeRemovedOrRenamed) {
    run([&](Storage* storage) {
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/dir"), FSE_OK);
        ASSERT_TRUE(write_all(storage, "/ext/dir/f", "keep"));
        File* file = storage_file_alloc(storage);
        // Opened as "F" but removed and renamed as "f" below, so the registry has to match names
        // without regard to case.
        ASSERT_TRUE(storage_file_open(file, "/ext/dir/F", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_common_remove(storage, "/ext/dir/f"), FSE_ALREADY_OPEN);
        EXPECT_EQ(storage_common_rename(storage, "/ext/dir/f", "/ext/g"), FSE_ALREADY_OPEN);
        // The directory itself is not open, but moving it would change the path of the open file
        // beneath it.
        EXPECT_EQ(storage_common_rename(storage, "/ext/dir", "/ext/dir2"), FSE_ALREADY_OPEN);
        storage_file_free(file);
        // The same call succeeds once the handle is gone, so the earlier refusals came from the
        // open handle alone.
        EXPECT_EQ(storage_common_remove(storage, "/ext/dir/f"), FSE_OK);
    });
}

// ---- Transfers ---------------------------------------------------------------------------------

TEST_F(StorageTest, LargeReadsAndWritesGoInPiecesAndStopAtTheEnd) {
    std::vector<uint8_t> data(100000);
    // i * 7 alone repeats every 256 bytes. The i / 251 term shifts the pattern by 1 or 2 over that
    // distance, so a piece placed 256 bytes off would not compare equal.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    run([&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/big", FSAM_READ_WRITE, FSOM_CREATE_NEW));
        EXPECT_EQ(storage_file_write(file, data.data(), data.size()), data.size());
        EXPECT_EQ(storage_file_size(file), data.size());
        ASSERT_TRUE(storage_file_seek(file, 0, true));
        // Is 100 bytes longer than the file, so that a later read can ask for more than exists
        // without overrunning the buffer.
        std::vector<uint8_t> back(data.size() + 100, 0xEE);
        EXPECT_EQ(storage_file_read(file, back.data(), 100000), 100000u);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
        // The end is reported as soon as the last byte has been read, without a further read that
        // returns nothing.
        EXPECT_TRUE(storage_file_eof(file));

        // A read that asks for more than is left returns what is there.
        ASSERT_TRUE(storage_file_seek(file, 30000, true));
        // From position 30000 the file has 100000 - 30000 = 70000 bytes left, while 100100 are
        // requested.
        EXPECT_EQ(storage_file_read(file, back.data(), back.size()), 70000u);
        // A short read at the end is a normal result, so callers have to look at the returned
        // count and not wait for an error.
        EXPECT_EQ(storage_file_get_error(file), FSE_OK);
        storage_file_free(file);
    });
}

TEST_F(StorageTest, OpenModesPositionsAndTruncation) {
    run([&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(file, "/ext/f", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(file), FSE_NOT_EXIST);
        // The handle is closed even though the open failed, after the error has been read, and
        // then serves for the next open.
        storage_file_close(file);

        ASSERT_TRUE(write_all(storage, "/ext/f", "hello"));
        EXPECT_FALSE(storage_file_open(file, "/ext/f", FSAM_WRITE, FSOM_CREATE_NEW));
        EXPECT_EQ(storage_file_get_error(file), FSE_EXIST);
        storage_file_close(file);

        ASSERT_TRUE(storage_file_open(file, "/ext/f", FSAM_READ_WRITE, FSOM_OPEN_APPEND));
        // Append mode starts at the end of "hello", so the write that follows adds to the text
        // instead of replacing it.
        EXPECT_EQ(storage_file_tell(file), 5u);
        EXPECT_EQ(storage_file_write(file, " world", 6), 6u);
        ASSERT_TRUE(storage_file_seek(file, 5, true));
        // The last argument chooses the origin: true counts from the start, false from the current
        // position, so 5 + 1 gives 6.
        ASSERT_TRUE(storage_file_seek(file, 1, false));
        EXPECT_EQ(storage_file_tell(file), 6u);
        // The cut is made at the current position: the 11 characters of "hello world" shrink to
        // the 6 of "hello ", and the position is then also the end.
        EXPECT_TRUE(storage_file_truncate(file));
        EXPECT_EQ(storage_file_size(file), 6u);
        EXPECT_TRUE(storage_file_eof(file));
        EXPECT_TRUE(storage_file_close(file));
        EXPECT_EQ(read_all(storage, "/ext/f"), "hello ");

        // A read-only handle cannot seek past the end or write.
        ASSERT_TRUE(storage_file_open(file, "/ext/f", FSAM_READ, FSOM_OPEN_EXISTING));
        // The seek reports success although 1000 lies beyond the file; the position is held at the
        // size, 6. A caller who needs to know has to ask with storage_file_tell.
        EXPECT_TRUE(storage_file_seek(file, 1000, true));
        EXPECT_EQ(storage_file_tell(file), 6u);
        EXPECT_EQ(storage_file_write(file, "x", 1), 0u);
        EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
        storage_file_free(file);

        // Closing a closed handle is refused, not a crash.
        File* closed = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_close(closed));
        EXPECT_EQ(storage_file_get_error(closed), FSE_INVALID_PARAMETER);
        storage_file_free(closed);
    });
}

TEST_F(StorageTest, DirectoryListingGivesEachEntryOnceThenNotExist) {
    write_host("ext/list/b.txt", "12345");
    write_host("ext/list/a_rather_long_name.txt", "");
    std::filesystem::create_directory(host("ext/list/sub"));
    run([&](Storage* storage) {
        File* dir = storage_file_alloc(storage);
        ASSERT_TRUE(storage_dir_open(dir, "/ext/list"));
        EXPECT_TRUE(storage_file_is_dir(dir));
        std::vector<std::pair<std::string, FileInfo>> entries;
        // Room for 7 characters and the terminator, which cuts the long name while the two others
        // still fit.
        char name[8];
        FileInfo info{};
        while (storage_dir_read(dir, &info, name, sizeof name)) entries.emplace_back(name, info);
        // The read returns false both at the end and on failure, so FSE_NOT_EXIST is what marks a
        // finished listing.
        EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
        ASSERT_EQ(entries.size(), 3u);
        // The fixed indexes rely on the entries arriving in name order, although b.txt was created
        // first.
        EXPECT_EQ(entries[0].first, "a_rathe");  // cut to the buffer
        EXPECT_EQ(entries[1].first, "b.txt");
        EXPECT_EQ(entries[1].second.size, 5u);
        EXPECT_FALSE(file_info_is_dir(&entries[1].second));
        EXPECT_TRUE(file_info_is_dir(&entries[2].second));

        EXPECT_TRUE(storage_dir_rewind(dir));
        // After the rewind there is an entry again, and it can be stepped over without asking for
        // its info or name.
        EXPECT_TRUE(storage_dir_read(dir, nullptr, nullptr, 0));
        EXPECT_TRUE(storage_dir_close(dir));
        // A path that exists but is a file counts as a missing directory, hence FSE_NOT_EXIST
        // below.
        EXPECT_FALSE(storage_dir_open(dir, "/ext/list/b.txt"));
        EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
        storage_file_free(dir);
    });
}

// ---- Composed operations -----------------------------------------------------------------------

struct RenameCase {
    const char* name;
    const char* from;  // inside the case's own folder
    const char* to;
    FS_Error error;
    const char* from_after;  // host content of the source afterwards ("" when gone, "dir" for a directory)
    // Uses the same coding as from_after and is looked up by exact host spelling. After renaming
    // "a" to "A" the host still has only "a", so this is "" although the device would find the
    // file under either name.
    const char* to_after;
};

TEST_F(StorageTest, RenameCases) {
    // A missing source gives FSE_INVALID_NAME here, unlike storage_common_copy, which answers
    // FSE_NOT_EXIST.
    const RenameCase cases[] = {
        {"file onto itself", "a", "a", FSE_OK, "A", "A"},
        {"file onto itself in other case", "a", "A", FSE_OK, "A", ""},
        {"file onto an existing file", "a", "b", FSE_OK, "", "A"},
        {"file to a new name", "a", "dir/new", FSE_OK, "", "A"},
        {"missing source", "none", "b", FSE_INVALID_NAME, "", "B"},
        {"directory onto itself", "dir", "DIR/", FSE_INVALID_NAME, "dir", ""},
        {"directory onto a file", "dir", "b", FSE_INVALID_NAME, "dir", "B"},
        {"directory into itself", "dir", "dir/inner/moved", FSE_INVALID_NAME, "dir", ""},
        {"directory onto a directory", "dir", "other", FSE_EXIST, "dir", "dir"},
        {"directory to a new name", "dir", "moved", FSE_OK, "", "dir"},
    };
    const size_t count = std::size(cases);
    for (size_t i = 0; i < count; ++i) {
        // Each case gets its own folder, so a rename cannot disturb the starting files of the next
        // one. Host paths have no leading separator; the device paths built later do.
        const std::string folder = "ext/case" + std::to_string(i) + "/";
        write_host(folder + "a", "A");
        write_host(folder + "b", "B");
        write_host(folder + "dir/inner/f", "F");
        // The directory is empty, and even so a rename onto it is refused with FSE_EXIST.
        std::filesystem::create_directory(host(folder + "other"));
    }
    run([&](Storage* storage) {
        for (size_t i = 0; i < count; ++i) {
            const std::string folder = "/ext/case" + std::to_string(i) + "/";
            EXPECT_EQ(storage_common_rename(storage, (folder + cases[i].from).c_str(), (folder + cases[i].to).c_str()),
                      cases[i].error)
                << cases[i].name;
        }
    });
    for (size_t i = 0; i < count; ++i) {
        auto content = [&](const char* name) -> std::string {
            const std::string relative = "ext/case" + std::to_string(i) + "/" + name;
            // Directories are sorted out first because read_host can only give the content of a
            // file.
            if (std::filesystem::is_directory(host(relative))) return "dir";
            // The files laid out each hold a letter, so an empty result can only mean that the
            // name is gone.
            return host_exists(relative) ? read_host(relative) : "";
        };
        EXPECT_EQ(content(cases[i].from), cases[i].from_after) << cases[i].name;
        EXPECT_EQ(content(cases[i].to), cases[i].to_after) << cases[i].name;
    }
}

TEST_F(StorageTest, RenamingOntoAFileReplacesItInOneStepWithTheNewSpelling) {
    write_host("ext/settings.json", "old");
    run([&](Storage* storage) {
        ASSERT_TRUE(write_all(storage, "/ext/settings.tmp", "new"));
        // The target differs in case from the existing file. The device must take both as one file
        // and replace it, and the new spelling is the one to remain.
        EXPECT_EQ(storage_common_rename(storage, "/ext/settings.tmp", "/ext/Settings.json"), FSE_OK);
        EXPECT_EQ(read_all(storage, "/ext/settings.json"), "new");
    });
    EXPECT_EQ(read_host("ext/Settings.json"), "new");
    // Had the old spelling survived beside the new one, two host files would stand for a single
    // device name.
    EXPECT_FALSE(host_exists("ext/settings.json"));
    EXPECT_FALSE(host_exists("ext/settings.tmp"));
}

// The first file the copy closes is its source: the copy is written but has not taken the
// target's place yet, and the device resets right there.
void reset_on_file_close(const void* message, void*) {
    // Events of other types pass without effect. The reset ends the process, which the death test
    // recognises by kExitStatusReset.
    if (static_cast<const StorageEvent*>(message)->type == StorageEventTypeFileClose) dexi_hal_cortex_system_reset();
}

std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

TEST_F(StorageTest, RenameBetweenVolumesKeepsTheTargetUntilTheCopyIsComplete) {
    // The death test's child runs this test afresh on the parent's folder (the fixture hands it
    // over) and writes the same files again.
    write_host("bkp/recovery/update.json", "recovery");
    write_host("ext/update.json", "old");
    EXPECT_EXIT(run([](Storage* storage) {
                    // The backup volume has to be writable because the rename also removes its
                    // source. The setting is made in the child and does not carry over to the
                    // later run.
                    storage_backup_set_readonly(storage, false);
                    dexi_pubsub_subscribe(storage_get_pubsub(storage), reset_on_file_close, nullptr);
                    storage_common_rename(storage, "/bkp/recovery/update.json", "/ext/update.json");
                }),
                testing::ExitedWithCode(kExitStatusReset), "");
    EXPECT_EQ(read_host("ext/update.json"), "old") << "a reset during the copy leaves the target whole";
    EXPECT_EQ(read_host("bkp/recovery/update.json"), "recovery");
    // Taken after the reset so that whatever the interrupted copy left behind counts as already
    // present in the comparison at the end.
    const std::set<std::string> after_reset = names_in(host("ext"));

    run([&](Storage* storage) {
        // This run starts with the backup volume read-only again. The refusal has to come before
        // the target is touched, as the next read shows.
        EXPECT_EQ(storage_common_rename(storage, "/bkp/recovery/update.json", "/ext/update.json"), FSE_DENIED);
        EXPECT_EQ(read_all(storage, "/ext/update.json"), "old");
        storage_backup_set_readonly(storage, false);
        // The same rename now completes in spite of any remains of the interrupted one.
        EXPECT_EQ(storage_common_rename(storage, "/bkp/recovery/update.json", "/ext/update.json"), FSE_OK);
        EXPECT_EQ(read_all(storage, "/ext/update.json"), "recovery");
        EXPECT_FALSE(storage_common_exists(storage, "/bkp/recovery/update.json"));
        EXPECT_EQ(storage_common_rename(storage, "/bkp/recovery", "/ext/recovery"), FSE_OK);
        EXPECT_TRUE(storage_dir_exists(storage, "/ext/recovery"));
    });
    // update.json was there before, so the moved recovery folder is the one new name that two
    // completed renames may add.
    std::set<std::string> expected = after_reset;
    expected.insert("recovery");
    EXPECT_EQ(names_in(host("ext")), expected) << "no temporary left beyond the reset's";
}

TEST_F(StorageTest, CopyDuplicatesFilesAndTreesButNeverOverwritesOrRecursesIntoItself) {
    write_host("ext/tree/a", "A");
    write_host("ext/tree/sub/b", "B");
    run([&](Storage* storage) {
        EXPECT_EQ(storage_common_copy(storage, "/ext/tree", "/ext/copy"), FSE_OK);
        EXPECT_EQ(read_all(storage, "/ext/copy/sub/b"), "B");
        // "A" is the "a" made by the tree copy just above, so a different spelling does not get
        // round the rule against overwriting.
        EXPECT_EQ(storage_common_copy(storage, "/ext/tree/a", "/ext/copy/A"), FSE_EXIST);
        EXPECT_EQ(read_all(storage, "/ext/copy/a"), "A");
        // The target lies inside the source, so a copy that went ahead would meet its own output
        // while walking the tree.
        EXPECT_EQ(storage_common_copy(storage, "/ext/tree", "/ext/tree/sub/again"), FSE_INVALID_NAME);
        // A file onto itself, in any spelling: the copy would wait for its own source to close.
        EXPECT_EQ(storage_common_copy(storage, "/ext/tree/a", "/ext/TREE/A"), FSE_INVALID_NAME);
        EXPECT_EQ(storage_common_copy(storage, "/ext/tree/a", "/ext/tree/a/"), FSE_INVALID_NAME);
        EXPECT_EQ(read_all(storage, "/ext/tree/a"), "A");
        EXPECT_EQ(storage_common_copy(storage, "/ext/none", "/ext/x"), FSE_NOT_EXIST);
    });
    EXPECT_FALSE(host_exists("ext/tree/sub/again"));
}

TEST_F(StorageTest, CopyOfADeepTreeNeedsNoMoreStackThanOfAShallowOne) {
    // A chain of directories, each with a file; the deepest file holds the depth.
    const auto chain = [&](const std::string& root, int depth) {
        std::string path = "ext/" + root;
        // Level n writes its number into f and then steps down, so a depth of 60 puts "59" in the
        // deepest file.
        for (int level = 0; level < depth; ++level) {
            write_host(path + "/f", std::to_string(level));
            path += "/d";
        }
        // The path is now one step below the last file, which leaves an empty directory at the
        // bottom of the chain.
        std::filesystem::create_directories(host(path));
    };
    chain("shallow", 2);
    chain("deep", 60);
    uint32_t free_after[2] = {0, 0};
    run([&](Storage* storage) {
        const char* roots[] = {"shallow", "deep"};
        for (int i = 0; i < 2; ++i) {
            // Each copy runs on a new thread with a stack of the same size, so the two readings
            // can be compared. The destructor joins at the end of each pass, before the next copy
            // starts.
            AppThread copier("copier", [&, i] {
                const std::string from = std::string("/ext/") + roots[i];
                EXPECT_EQ(storage_common_copy(storage, from.c_str(), (from + "_copy").c_str()), FSE_OK);
                // Has to be read by the copying thread itself, before it ends and its stack is
                // released.
                free_after[i] = dexi_thread_get_stack_space(dexi_thread_get_current_id());
            });
        }
    });
    std::string deepest = "ext/deep_copy";
    // 59 steps below the root is the directory of level 59, the last of the 60 that hold a file.
    for (int level = 0; level < 59; ++level) deepest += "/d";
    EXPECT_EQ(read_host(deepest + "/f"), "59");
    // The deep tree has 58 more levels, so a slack of 512 allows less than 9 per level, too little
    // for a call that recurses. Adding it on the left avoids a wrap below zero in unsigned
    // arithmetic.
    EXPECT_GT(free_after[1] + 512, free_after[0]) << "stack left: " << free_after[0] << " and " << free_after[1];
}

TEST_F(StorageTest, RecursiveRemoveEmptiesATreeAndRemovesItsRoot) {
    write_host("ext/tree/a", "A");
    write_host("ext/tree/sub/deeper/b", "B");
    write_host("ext/tree/sub/c", "C");
    write_host("ext/keep", "K");
    run([&](Storage* storage) {
        EXPECT_TRUE(storage_simply_remove_recursive(storage, "/ext/tree"));
        EXPECT_TRUE(storage_simply_remove_recursive(storage, "/ext/tree"));  // nothing there is fine
        // The storage_simply calls report whether the wanted state holds, so removing what is
        // absent succeeds.
        EXPECT_TRUE(storage_simply_remove(storage, "/ext/none"));
        EXPECT_TRUE(storage_simply_mkdir(storage, "/ext/made"));
        // An existing directory counts as success here, where storage_common_mkdir would answer
        // FSE_EXIST.
        EXPECT_TRUE(storage_simply_mkdir(storage, "/ext/made"));
    });
    EXPECT_FALSE(host_exists("ext/tree"));
    EXPECT_EQ(read_host("ext/keep"), "K");
}

TEST_F(StorageTest, NextFreeFileNameSkipsTakenNumbers) {
    write_host("ext/dir/a.txt", "");
    write_host("ext/dir/a1.txt", "");
    run([&](Storage* storage) {
        DexiString* name = dexi_string_alloc();
        // Both "a" and "a1" are taken, so the count goes on to 2. The extension is used for the
        // lookup but is not part of the result.
        storage_get_next_filename(storage, "/ext/dir", "a", ".txt", name, 255);
        EXPECT_STREQ(dexi_string_get_cstr(name), "a2");
        storage_get_next_filename(storage, "/ext/dir", "b", ".txt", name, 255);
        EXPECT_STREQ(dexi_string_get_cstr(name), "b");
        // The last argument limits the length: "a1" would need 2 characters, so the bare "a" comes
        // back even though a.txt exists.
        storage_get_next_filename(storage, "/ext/dir", "a", ".txt", name, 1);
        EXPECT_STREQ(dexi_string_get_cstr(name), "a");  // no room for a number
        dexi_string_free(name);
    });
}

TEST_F(StorageTest, ReadEntireFileKeepsTheTextTerminated) {
    write_host("ext/text", "0123456789");
    run([&](Storage* storage) {
        char buffer[6];
        // Filled with a visible character so that a terminator found later must have been written
        // by the call.
        memset(buffer, 'x', sizeof buffer);
        // One of the 6 bytes is kept for the terminator, so 5 of the 10 digits are read and
        // counted.
        EXPECT_EQ(storage_simply_read_entire_file(storage, "/ext/text", buffer, sizeof buffer), 5u);
        EXPECT_STREQ(buffer, "01234");
        EXPECT_EQ(storage_simply_read_entire_file(storage, "/ext/none", buffer, sizeof buffer), 0u);
        // The buffer still held "01234" from the previous call, so a failed read must also write a
        // terminator.
        EXPECT_STREQ(buffer, "");
    });
}

}  // namespace

namespace {

TEST_F(StorageTest, AMissingPathIsMisuseAndStopsTheDevice) {
    EXPECT_EXIT(run([](Storage* storage) {
                    File* file = storage_file_alloc(storage);
                    // A null path is not reported through the return value or the handle's error:
                    // the process exits with status 4, which is why this runs in a death test.
                    storage_file_open(file, nullptr, FSAM_READ, FSOM_OPEN_EXISTING);
                }),
                testing::ExitedWithCode(4), "");
}

}  // namespace
