// Tar archives on the card: archives made by GNU tar and Python's tarfile extracted and compared
// with the source tree, compressed and truncated archives, names that try to leave the
// destination, and archives we write read back by both tools.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>

#include "archive/heatshrink.h"
#include "archive/tar_archive.h"
#include "storage/tests/storage_fixture.h"

namespace {

// Builds one small source tree, has a Python script pack it with the host's tools, and then checks
// the archive code against those files in both directions. A test copies what it needs into its
// own folder, where the host path "ext/x" is what the storage sees as "/ext/x". Archive calls
// happen inside run(), which hands over the Storage, and results are carried out in captured
// variables. The expectations that follow compare the folders on the host, mostly through diff,
// the contents in tree_ and the firmware log.
std::string long_name(char c, size_t n) { return std::string(n, c); }

// The source tree and the archives of the host's tools are made once for all tests (the tools are
// slow to start); each test gets its own copy in its card's folder.
class TarArchiveTest : public StorageTest {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/tar-archives-XXXXXX";
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array rather than
        // a string literal.
        shared_ = mkdtemp(pattern);
        // The fixed seed gives the same bytes on every run, so a failure can be repeated.
        std::mt19937 random(7);
        // 20000 bytes is 39 whole tar blocks of 512 (19968) and 32 bytes more, so the last block
        // of this file is a partly filled one.
        std::string big(20000, '\0');
        // About one byte in seven may take any value and the others are a, b or c, which gives the
        // compressors repeats to find as well as bytes that are not text.
        for (char& c : big) c = static_cast<char>(random() % 7 == 0 ? random() : 'a' + random() % 3);
        tree_["short.txt"] = "short\n";
        tree_["dir/empty.bin"] = "";
        tree_["dir/big.bin"] = big;
        // With its extension this component has 124 characters. The ustar format can split a path
        // only at a slash and has 100 bytes for the last part, so it cannot hold this name; the
        // ustar cases below are compared with the "deep" folder alone.
        tree_["dir/" + long_name('n', 120) + ".txt"] = "a component longer than a header's name field\n";
        // The whole path has 216 characters but still fits ustar: 146 go to the prefix field
        // (limit 155) and "f.../file.txt", 69 characters, to the name field.
        tree_["deep/" + long_name('d', 70) + "/" + long_name('e', 70) + "/" + long_name('f', 60) + "/file.txt"] =
            "deep\n";
        for (const auto& [path, content] : tree_) {
            // The parent folders come first because ofstream does not create them. The temporary
            // stream closes at the end of its statement, so the content is on disk before the
            // script reads it.
            const std::filesystem::path file = shared_ + "/src/" + path;
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << content;
        }
        std::filesystem::create_directories(shared_ + "/archives");
        const std::string command = "python3 " + std::string(ORVEX_ARCHIVE_TEST_DIR) + "/make_archives.py " +
                                    shared_ + "/src " + shared_ + "/archives";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    static void TearDownTestSuite() { std::filesystem::remove_all(shared_); }

    void SetUp() override {
        StorageTest::SetUp();
        std::filesystem::copy(shared_ + "/src", host("src"), std::filesystem::copy_options::recursive);
    }

    void make_archives() {
        std::filesystem::copy(shared_ + "/archives", host("ext"), std::filesystem::copy_options::recursive);
    }

    // A heatshrink file of `source` (a host file) with the stream header.
    void make_heatshrink(const std::string& source, const std::string& target, const char* magic, uint8_t version) {
        const std::string data = read_host(source);
        size_t size = 0;
        // The 9 and 5 given to the encoder are repeated as header bytes below; change them
        // together, or the header no longer describes the data. The finished header has 7 bytes: 4
        // of magic, the version and these two.
        uint8_t* encoded = heatshrink_encode(reinterpret_cast<const uint8_t*>(data.data()), data.size(), 9, 5, &size);
        std::string file(magic, 4);
        file += static_cast<char>(version);
        file += static_cast<char>(9);
        file += static_cast<char>(5);
        // The length is passed explicitly because encoded data may contain zero bytes.
        file.append(reinterpret_cast<char*>(encoded), size);
        free(encoded);
        write_host(target, file);
    }

    // diff exits with 0 only when both trees match, so a file present on one side alone also
    // counts as a difference. Its output goes to stderr to show up beside the test's messages.
    bool same_tree(const std::string& a, const std::string& b) {
        return std::system(("diff -r " + host(a) + " " + host(b) + " >&2").c_str()) == 0;
    }

    // Static because googletest creates a new fixture object for each test, while this folder has
    // to last until the whole suite is torn down.
    static inline std::string shared_;
    static inline std::map<std::string, std::string> tree_;
};

// The defaults describe an archive that did not open: not ok, with all counts at zero.
struct Unpacked {
    bool opened = false;
    bool ok = false;
    TarArchiveUnpackStats stats{};
};

Unpacked unpack(Storage* storage, const char* archive_path, const char* destination,
                TarOpenMode mode = TarOpenModeReadAuto) {
    Unpacked result;
    TarArchive* archive = tar_archive_alloc(storage);
    result.opened = tar_archive_open(archive, archive_path, mode);
    if (result.opened) {
        result.ok = tar_archive_unpack_to(archive, destination, nullptr);
        // The counts belong to the archive object, so they are copied out before it is freed.
        result.stats = tar_archive_get_unpack_stats(archive);
    }
    tar_archive_free(archive);
    return result;
}

TEST_F(TarArchiveTest, ArchivesOfGnuTarAndPythonExtractToTheSameTree) {
    make_archives();
    // The version byte is 0x7F here and 1 in the other tests, and the archive is expected to open
    // with either.
    make_heatshrink("ext/gnu.tar", "ext/gnu.tar.hs", "HSDS", 0x7F);
    std::filesystem::create_directories(host("deep_only"));
    std::filesystem::copy(host("src/deep"), host("deep_only/deep"), std::filesystem::copy_options::recursive);
    struct Case {
        const char* archive;
        const char* compare_with;
    };
    const Case cases[] = {
        {"gnu.tar", "src"},         {"gnu-pax.tgz", "src"},          {"gnu-ustar.tar", "deep_only"},
        {"py-ustar.tar", "deep_only"}, {"py-pax.tar.gz", "src"},     {"py-gnu.tar", "src"},
        {"py-files-only.tar", "src"}, {"gnu.tar.hs", "src"},
    };
    std::vector<Unpacked> results(std::size(cases));
    run([&](Storage* storage) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            const std::string archive = std::string("/ext/") + cases[i].archive;
            const std::string destination = std::string("/ext/out/") + cases[i].archive;
            results[i] = unpack(storage, archive.c_str(), destination.c_str());
        }
    });
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].archive);
        EXPECT_TRUE(results[i].opened);
        EXPECT_TRUE(results[i].ok);
        // Refused entries do not make the unpacking fail, as the crafted archive below shows, so
        // they have to be checked separately from ok.
        EXPECT_EQ(results[i].stats.refused, 0u);
        EXPECT_TRUE(same_tree(cases[i].compare_with, std::string("ext/out/") + cases[i].archive));
    }
}

TEST_F(TarArchiveTest, UnsafeNamesAndLinksAreRefusedAndCountedWhileTheRestExtracts) {
    make_archives();
    Unpacked result;
    run([&](Storage* storage) { result = unpack(storage, "/ext/crafted.tar", "/ext/out/crafted"); });
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.stats.refused, 7u);  // ../, /abs, good/../.., backslash, symbolic link, hard link, NUL
    EXPECT_EQ(result.stats.files, 2u);
    EXPECT_EQ(result.stats.skipped, 1u);  // the FIFO
    EXPECT_EQ(read_host("ext/out/crafted/good/a.txt"), "good");
    EXPECT_EQ(read_host("ext/out/crafted/good/b.txt"), "after");
    std::vector<std::string> outside;
    // Looks through the whole test folder, not just the destination, for a regular file that an
    // entry managed to place elsewhere.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_)) {
        const std::string relative = std::filesystem::relative(entry.path(), folder_).string();
        // rfind with position 0 matches only at the start, which makes this a prefix test. The
        // destination itself and the source copy are expected to hold files.
        if (relative.rfind("ext/out/crafted/", 0) == 0 || relative.rfind("src", 0) == 0) continue;
        if (entry.is_regular_file() && relative.find(".tar") == std::string::npos &&
            relative.find(".tgz") == std::string::npos && relative.find(".gz") == std::string::npos) {
            outside.push_back(relative);
        }
    }
    // Once the archives are passed over by name, the card's own emmc.cfg is the only file that may
    // remain.
    EXPECT_EQ(outside, (std::vector<std::string>{"emmc.cfg"}));
    const std::string log = firmware_test_log();
    EXPECT_NE(log.find("refusing entry \"sym\""), std::string::npos);
    EXPECT_NE(log.find("not extracting unsupported type \"fifo\""), std::string::npos);
}

TEST_F(TarArchiveTest, TruncatedOrWrongCompressedArchivesFailWithoutHanging) {
    make_archives();
    const std::string whole = read_host("ext/gnu-pax.tgz");
    // The front half keeps the gzip header, so opening still succeeds and the damage shows only
    // while unpacking.
    write_host("ext/cut.tgz", whole.substr(0, whole.size() / 2));
    make_heatshrink("ext/gnu.tar", "ext/cut.hs", "HSDS", 1);
    const std::string hs = read_host("ext/cut.hs");
    // Two thirds of the file still includes the 7-byte header, so this one also opens and fails
    // later.
    write_host("ext/cut.hs", hs.substr(0, hs.size() * 2 / 3));
    make_heatshrink("ext/gnu.tar", "ext/wrong.hs", "HSDX", 1);
    // These bytes match neither compressed format, so automatic detection falls back to plain tar:
    // opening succeeds and the unpacking has to reject the first header.
    write_host("ext/noise.bin", std::string(2000, '\x42'));
    Unpacked cut_gzip, cut_heatshrink, wrong_magic, noise;
    run([&](Storage* storage) {
        cut_gzip = unpack(storage, "/ext/cut.tgz", "/ext/out/cut_gz");
        cut_heatshrink = unpack(storage, "/ext/cut.hs", "/ext/out/cut_hs");
        // Naming the mode rules out the fallback to tar, so the wrong magic must make the opening
        // itself fail.
        wrong_magic = unpack(storage, "/ext/wrong.hs", "/ext/out/wrong", TarOpenModeReadHeatshrink);
        noise = unpack(storage, "/ext/noise.bin", "/ext/out/noise");
    });
    EXPECT_TRUE(cut_gzip.opened);
    EXPECT_FALSE(cut_gzip.ok);
    EXPECT_TRUE(cut_heatshrink.opened);
    EXPECT_FALSE(cut_heatshrink.ok);
    EXPECT_FALSE(wrong_magic.opened);
    EXPECT_TRUE(noise.opened);
    EXPECT_FALSE(noise.ok);
    EXPECT_NE(firmware_test_log().find("File format cannot be recognized, assuming TAR"), std::string::npos);
}

TEST_F(TarArchiveTest, AFileWhoseDataIsCutNeverAppearsUnderItsName) {
    make_archives();
    // The owner's own file under the cut entry's name, and one under its temporary name.
    write_host("ext/out/over/cut.bin", "the owner's file");
    write_host("ext/out/over/cut.bin.part", "the owner's other file");
    struct Case {
        const char* archive;
        const char* destination;
        const char* cut_name;
    };
    const Case cases[] = {
        {"cut.tar", "out/fresh", "cut.bin"},
        {"cut.tar", "out/over", "cut.bin"},
        {"huge.tar", "out/huge", "huge.bin"},
    };
    std::vector<Unpacked> results(std::size(cases));
    run([&](Storage* storage) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            const std::string archive = std::string("/ext/") + cases[i].archive;
            const std::string destination = std::string("/ext/") + cases[i].destination;
            results[i] = unpack(storage, archive.c_str(), destination.c_str());
        }
    });
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].destination);
        EXPECT_TRUE(results[i].opened);
        EXPECT_FALSE(results[i].ok);
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(host(std::string("ext/") + cases[i].destination))) {
            left.push_back(entry.path().filename().string());
        }
        std::sort(left.begin(), left.end());
        const std::string cut = cases[i].cut_name;
        if (std::string(cases[i].destination) == "out/over") {
            EXPECT_EQ(left, (std::vector<std::string>{cut, cut + ".part", "whole.txt"}));
            EXPECT_EQ(read_host("ext/out/over/cut.bin"), "the owner's file");
            EXPECT_EQ(read_host("ext/out/over/cut.bin.part"), "the owner's other file");
        } else if (cut == "cut.bin") {
            EXPECT_EQ(left, (std::vector<std::string>{"whole.txt"}));
        } else {
            EXPECT_TRUE(left.empty()) << left.front();
        }
    }
    EXPECT_EQ(read_host("ext/out/fresh/whole.txt"), "whole");
}

TEST_F(TarArchiveTest, ASecondUnpackOfACompressedArchiveStartsAgainAfterTheHeader) {
    make_archives();
    make_heatshrink("ext/gnu.tar", "ext/again.hs", "HSDS", 1);
    bool first = false, second = false, gzip_first = false, gzip_second = false;
    run([&](Storage* storage) {
        TarArchive* archive = tar_archive_alloc(storage);
        // A failed ASSERT leaves only this lambda, not the test. The flags start as false, so the
        // expectation after run() fails as well.
        ASSERT_TRUE(tar_archive_open(archive, "/ext/again.hs", TarOpenModeReadAuto));
        first = tar_archive_unpack_to(archive, "/ext/out/first", nullptr);
        // Uses the archive that is already open and read to its end, so the stream must go back to
        // the first compressed byte with its decoder reset.
        second = tar_archive_unpack_to(archive, "/ext/out/second", nullptr);
        tar_archive_free(archive);
        archive = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(archive, "/ext/gnu-pax.tgz", TarOpenModeReadGzip));
        gzip_first = tar_archive_unpack_to(archive, "/ext/out/gz_first", nullptr);
        gzip_second = tar_archive_unpack_to(archive, "/ext/out/gz_second", nullptr);
        tar_archive_free(archive);
    });
    EXPECT_TRUE(first && second && gzip_first && gzip_second);
    EXPECT_TRUE(same_tree("src", "ext/out/second"));
    EXPECT_TRUE(same_tree("src", "ext/out/gz_second"));
}

TEST_F(TarArchiveTest, FilterAndConverterChooseWhatIsExtractedAndUnderWhichName) {
    make_archives();
    bool ok = false;
    run([&](Storage* storage) {
        TarArchive* archive = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(archive, "/ext/gnu.tar", TarOpenModeRead));
        // Directories pass whatever their names; a file passes only with ".bin" in its name, which
        // leaves out short.txt.
        tar_archive_set_file_callback(
            archive, [](const char* name, bool is_directory, void*) { return is_directory || strstr(name, ".bin"); },
            nullptr);
        ok = tar_archive_unpack_to(archive, "/ext/out/filtered",
                                   [](DexiString* name) { dexi_string_cat_str(name, ".renamed"); });
        tar_archive_free(archive);
    });
    EXPECT_TRUE(ok);
    // Only the file's own name carries the suffix; the folder is still "dir" although the
    // converter appends to what it is given.
    EXPECT_EQ(read_host("ext/out/filtered/dir/big.bin.renamed"), tree_["dir/big.bin"]);
    EXPECT_TRUE(host_exists("ext/out/filtered/dir/empty.bin.renamed"));
    EXPECT_FALSE(host_exists("ext/out/filtered/short.txt"));
    // Both spellings are checked, so a filtered file cannot slip through under its converted name.
    EXPECT_FALSE(host_exists("ext/out/filtered/short.txt.renamed"));
}

TEST_F(TarArchiveTest, ArchivesWeWriteAreReadByGnuTarAndPython) {
    // This copy lies under "ext", where the storage can reach it. The one SetUp() made in "src"
    // stays untouched as the reference for the comparisons.
    for (const auto& [path, content] : tree_) write_host("ext/src/" + path, content);
    bool written = false, into_itself = false;
    run([&](Storage* storage) {
        TarArchive* archive = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(archive, "/ext/backup.tar", TarOpenModeWrite));
        written = tar_archive_add_dir(archive, "/ext/src", "") && tar_archive_finalize(archive);
        tar_archive_free(archive);
        // An archive inside the folder it packs leaves itself out instead of waiting on itself.
        archive = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(archive, "/ext/src/self.tar", TarOpenModeWrite));
        into_itself = tar_archive_add_dir(archive, "/ext/src", "") && tar_archive_finalize(archive);
        tar_archive_free(archive);
    });
    EXPECT_TRUE(written);
    EXPECT_TRUE(into_itself);
    std::filesystem::create_directories(host("gnu_x"));
    std::filesystem::create_directories(host("py_x"));
    ASSERT_EQ(std::system(("tar -xf " + host("ext/backup.tar") + " -C " + host("gnu_x")).c_str()), 0);
    ASSERT_EQ(std::system(("python3 -c 'import tarfile,sys; tarfile.open(sys.argv[1]).extractall(sys.argv[2])' " +
                           host("ext/backup.tar") + " " + host("py_x"))
                              .c_str()),
              0);
    EXPECT_TRUE(same_tree("src", "gnu_x"));
    EXPECT_TRUE(same_tree("src", "py_x"));
    const std::string listing = "tar -tf " + host("ext/src/self.tar") + " | grep -c self.tar >&2";
    // The pipeline returns the status of grep, which is non-zero when no line matches, so this
    // expects that self.tar is not listed.
    EXPECT_NE(std::system(listing.c_str()), 0);
}

}  // namespace
