// Path helpers, the directory walker and file streams against the real storage service.
#include <string>
#include <vector>

#include "storage/tests/storage_fixture.h"
#include "toolbox/dir_walk.h"
#include "toolbox/file_stream.h"
#include "toolbox/path.h"

namespace {

using StorageHelpersTest = StorageTest;

// Pure text helpers run on any thread with the host's heap.
std::string apply(void (*helper)(DexiString*), const char* text) {
    // The helper edits the string in place. The text is copied out before the free, since the C
    // string belongs to `s`.
    DexiString* s = dexi_string_alloc_set_str(text);
    helper(s);
    std::string out = dexi_string_get_cstr(s);
    dexi_string_free(s);
    return out;
}

TEST(PathHelpers, TextCases) {
    // White space goes from both ends and then the slashes at the end, however many there are. The
    // root is nothing but a slash, so it becomes an empty string.
    EXPECT_EQ(apply(path_cleanup, " \t/ext/a///\r\n"), "/ext/a");
    EXPECT_EQ(apply(path_cleanup, "/"), "");

    // One output string serves all the calls below, so each helper must replace the old content;
    // appending to it would break the next comparison.
    DexiString* out = dexi_string_alloc();
    struct Join {
        const char* path;
        const char* suffix;
        const char* joined;
    };
    // Exactly one slash joins the parts, whether or not the path already ends in one, and the
    // suffix loses its outer spaces and its closing slash. An empty path still gets the slash,
    // giving "/x".
    for (const Join& c : {Join{"/ext/", " /b/ ", "/ext/b"}, Join{"/ext", "c.txt", "/ext/c.txt"},
                          Join{"", "x", "/x"}}) {
        path_concat(c.path, c.suffix, out);
        EXPECT_STREQ(dexi_string_get_cstr(out), c.joined) << c.path << " + " << c.suffix;
    }

    struct Dirname {
        const char* path;
        const char* dirname;
    };
    // A closing slash is dropped before the last part is cut off, so "/ext/a/" gives "/ext" and
    // not "/ext/a". A name without a slash comes back unchanged.
    for (const Dirname& c : {Dirname{"/ext/a/b.txt", "/ext/a"}, Dirname{"/ext/a/", "/ext"}, Dirname{"name", "name"}}) {
        path_extract_dirname(c.path, out);
        EXPECT_STREQ(dexi_string_get_cstr(out), c.dirname) << c.path;
    }

    struct Filename {
        const char* path;
        bool trim_ext;
        const char* name;
    };
    // Only the last extension is trimmed, so "a.b.c" becomes "a.b". A dot at the start of the name
    // is not an extension, which keeps ".hidden" whole. Unlike the directory helper, a closing
    // slash here means that the name is empty.
    for (const Filename& c : {Filename{"/ext/a.b.c", true, "a.b"}, Filename{"/ext/a.b.c", false, "a.b.c"},
                              Filename{"/ext/.hidden", true, ".hidden"}, Filename{"name", false, "name"},
                              Filename{"name.txt", true, "name"}, Filename{"/ext/dir/", false, ""}}) {
        DexiString* path = dexi_string_alloc_set_str(c.path);
        path_extract_filename(path, out, c.trim_ext);
        EXPECT_STREQ(dexi_string_get_cstr(out), c.name) << c.path << " trim " << c.trim_ext;
        dexi_string_free(path);
    }

    // Only dots in the last part count: the one in "dir.d" must not be taken for the start of an
    // extension when the file name has none.
    path_extract_filename_no_ext("/ext/dir.d/file.tar.gz", out);
    EXPECT_STREQ(dexi_string_get_cstr(out), "file.tar");
    path_extract_filename_no_ext("/ext/dir.d/file", out);
    EXPECT_STREQ(dexi_string_get_cstr(out), "file");
    dexi_string_free(out);
}

TEST_F(StorageHelpersTest, RecursiveCreateMakesTheParentChainAndStopsAtALockedVolume) {
    run([](Storage* storage) {
        EXPECT_EQ(path_recursive_create_dir(storage, "/ext/a/b/c"), FSE_OK);
        EXPECT_TRUE(storage_dir_exists(storage, "/ext/a/b/c"));
        // Creating a chain that already exists counts as success, so callers need not check for it
        // first.
        EXPECT_EQ(path_recursive_create_dir(storage, "/ext/a/b/c"), FSE_OK);
        // On the locked volume the storage error itself is returned, rather than a general
        // failure, and the log names the path that could not be made.
        EXPECT_EQ(path_recursive_create_dir(storage, "/bkp/x/y"), FSE_DENIED);
    });
    EXPECT_NE(firmware_test_log().find("Failed to create directory: /bkp/x"), std::string::npos);
}

TEST_F(StorageHelpersTest, RecursiveWalkReturnsEveryEntryOnceWithSubdirectoriesRightAfterTheirEntry) {
    write_host("ext/tree/a.txt", "a");
    write_host("ext/tree/d1/b.txt", "bb");
    write_host("ext/tree/d1/d2/c.txt", "ccc");
    write_host("ext/tree/d1/d2/e.txt", "");
    // An empty directory must still be listed as an entry, and entering it must not end the walk
    // before z.txt.
    std::filesystem::create_directories(host("ext/tree/d1/empty"));
    write_host("ext/tree/z.txt", "z");
    struct Walked {
        std::vector<std::string> entries;
        DirWalkResult end;
    };
    // Collects one whole walk, marking directories "D" and files "F". The options are set before
    // the directory is opened. The lambda returns a value, so it uses EXPECT_TRUE: the ASSERT
    // macros work only in functions returning void.
    auto walk = [](Storage* storage, bool recursive, DirWalkFilterCb filter) {
        Walked walked;
        DirWalk* dir_walk = dir_walk_alloc(storage);
        dir_walk_set_recursive(dir_walk, recursive);
        dir_walk_set_filter_cb(dir_walk, filter, nullptr);
        EXPECT_TRUE(dir_walk_open(dir_walk, "/ext/tree"));
        DexiString* path = dexi_string_alloc();
        FileInfo info;
        DirWalkResult result;
        while ((result = dir_walk_read(dir_walk, path, &info)) == DirWalkOK) {
            walked.entries.push_back(std::string(file_info_is_dir(&info) ? "D " : "F ") + dexi_string_get_cstr(path));
        }
        // The result that ended the loop is kept, so that the tests can tell a walk that reached
        // its end from one stopped by an error.
        walked.end = result;
        dir_walk_close(dir_walk);
        dir_walk_free(dir_walk);
        dexi_string_free(path);
        return walked;
    };
    Walked all, top, files;
    run([&](Storage* storage) {
        all = walk(storage, true, nullptr);
        top = walk(storage, false, nullptr);
        // The filter decides only what is returned, not where the walk goes: directories are held
        // back here, yet the files inside them still appear below.
        files = walk(storage, true, [](const char*, FileInfo* info, void*) { return !file_info_is_dir(info); });
    });
    // The card lists entries in name order.
    const std::vector<std::string> expected = {
        "F /ext/tree/a.txt",       "D /ext/tree/d1",          "F /ext/tree/d1/b.txt",  "D /ext/tree/d1/d2",
        "F /ext/tree/d1/d2/c.txt", "F /ext/tree/d1/d2/e.txt", "D /ext/tree/d1/empty", "F /ext/tree/z.txt"};
    // The order is checked too: everything under d1 comes before z.txt, its next neighbour at the
    // top level.
    EXPECT_EQ(all.entries, expected);
    EXPECT_EQ(all.end, DirWalkLast);
    EXPECT_EQ(top.entries, (std::vector<std::string>{"F /ext/tree/a.txt", "D /ext/tree/d1", "F /ext/tree/z.txt"}));
    EXPECT_EQ(files.entries, (std::vector<std::string>{"F /ext/tree/a.txt", "F /ext/tree/d1/b.txt",
                                                       "F /ext/tree/d1/d2/c.txt", "F /ext/tree/d1/d2/e.txt",
                                                       "F /ext/tree/z.txt"}));
    EXPECT_EQ(files.end, DirWalkLast);
}

TEST_F(StorageHelpersTest, FileStreamSeeksStopAtTheEndsOfTheFile) {
    write_host("ext/s.bin", std::string(100, 'x'));
    run([](Storage* storage) {
        Stream* stream = file_stream_alloc(storage);
        ASSERT_TRUE(file_stream_open(stream, "/ext/s.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        struct Case {
            int32_t offset;
            StreamOffset type;
            bool ok;
            size_t position;
        };
        // The cases share one stream, so each relative seek starts where the previous case ended:
        // 40, then 40 + 10 = 50, then 100 - 10 = 90. A target outside the 100 bytes returns false
        // but still moves to the nearest end: 150 stops at 100, and 100 - 200 stops at 0. An
        // unknown offset type fails and leaves the position at 0.
        const Case cases[] = {
            {40, StreamOffsetFromStart, true, 40},    {10, StreamOffsetFromCurrent, true, 50},
            {-10, StreamOffsetFromEnd, true, 90},     {150, StreamOffsetFromStart, false, 100},
            {-200, StreamOffsetFromCurrent, false, 0}, {5, StreamOffsetFromEnd, false, 100},
            {3, static_cast<StreamOffset>(7), false, 0},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(stream_seek(stream, c.offset, c.type), c.ok) << c.offset << " type " << int(c.type);
            EXPECT_EQ(stream_tell(stream), c.position) << c.offset << " type " << int(c.type);
        }
        stream_free(stream);
    });
}

// Writes the replacement text into the scratch stream it is given. Returning false on a short
// write makes the whole edit fail.
bool insert_hello(Stream* scratch, const void*) {
    return stream_write(scratch, reinterpret_cast<const uint8_t*>("HELLO"), 5) == 5;
}

TEST_F(StorageHelpersTest, DeleteAndInsertReplacesTheFileWholeAndLeavesNoScratch) {
    write_host("ext/doc/text.txt", "0123456789");
    run([&](Storage* storage) {
        Stream* stream = file_stream_alloc(storage);
        ASSERT_TRUE(file_stream_open(stream, "/ext/doc/text.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
        ASSERT_TRUE(stream_seek(stream, 3, StreamOffsetFromStart));
        // From position 3 the four bytes "3456" give way to "HELLO", making "012HELLO789". The
        // position ends after the inserted text, 3 + 5 = 8, and the size is 10 - 4 + 5 = 11.
        EXPECT_TRUE(stream_delete_and_insert(stream, 4, insert_hello, nullptr));
        EXPECT_EQ(stream_tell(stream), 8u);
        EXPECT_EQ(stream_size(stream), 11u);
        // Deleting past the end deletes what is there; no callback inserts nothing.
        EXPECT_TRUE(stream_delete_and_insert(stream, 100, nullptr, nullptr));
        // Only the three bytes "789" were left to delete. The position stays at 8, now the end of
        // the file, so the next write appends.
        EXPECT_EQ(stream_tell(stream), 8u);
        const uint8_t tail[] = "!";
        EXPECT_EQ(stream_write(stream, tail, 1), 1u);
        stream_free(stream);
        // Read back only after the stream is freed, so the check sees the finished file and not an
        // open one.
        EXPECT_EQ(read_all(storage, "/ext/doc/text.txt"), "012HELLO!");

        // A failing insertion leaves the file as it was.
        stream = file_stream_alloc(storage);
        ASSERT_TRUE(file_stream_open(stream, "/ext/doc/text.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
        // The new stream starts at position 0, so a deletion carried out before the failed
        // insertion would have cost the file its "01".
        EXPECT_FALSE(stream_delete_and_insert(stream, 2, [](Stream*, const void*) { return false; }, nullptr));
        stream_free(stream);
        EXPECT_EQ(read_all(storage, "/ext/doc/text.txt"), "012HELLO!");

        // A stream opened for reading only cannot be changed.
        stream = file_stream_alloc(storage);
        ASSERT_TRUE(file_stream_open(stream, "/ext/doc/text.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_FALSE(stream_delete_and_insert(stream, 2, insert_hello, nullptr));
        stream_free(stream);
    });
    // Counts the entries left in the folder after the successful, failed and refused edits
    // together: only the document itself may remain.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(host("ext/doc")), {}), 1);
}

TEST_F(StorageHelpersTest, CopyStopsAtTheFirstShortReadAndCopyFullStartsFromTheBeginning) {
    write_host("ext/src.bin", std::string(1300, 'q'));
    run([&](Storage* storage) {
        Stream* from = file_stream_alloc(storage);
        Stream* to = file_stream_alloc(storage);
        ASSERT_TRUE(file_stream_open(from, "/ext/src.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        ASSERT_TRUE(file_stream_open(to, "/ext/dst.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        stream_seek(from, 1000, StreamOffsetFromStart);
        // From 1000 of 1300 bytes only 300 are left, so the request for 5000 returns 300. The
        // return value is the number of bytes copied, and a short count is how the caller learns
        // that the source ended.
        EXPECT_EQ(stream_copy(from, to, 5000), 300u);
        // Both streams are past their start by now. The full copy must rewind the source to reach
        // 1300 bytes, and the target as well, or the file would end up 1600 bytes long.
        EXPECT_EQ(stream_copy_full(from, to), 1300u);
        stream_free(from);
        stream_free(to);
    });
    EXPECT_EQ(read_host("ext/dst.bin"), std::string(1300, 'q'));
}

}  // namespace
