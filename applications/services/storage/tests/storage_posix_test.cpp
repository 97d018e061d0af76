// The descriptor layer: POSIX open flags, descriptor numbers, seeks, and the C library's calls of
// firmware code reaching it.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "storage/storage_posix.h"
#include "storage/tests/storage_fixture.h"

namespace {

using StoragePosixTest = StorageTest;

// Drives the descriptor layer by two routes: the underscored calls reach it directly and number
// files from 3, while the C library's plain open, read and write give its files numbers from
// kStoragePosixHostBase up, apart from the host's own. Failures come back as -1 with the reason in
// errno. The storage API and the host folder of StorageTest serve as the second view that confirms
// what the descriptors did to the files.
TEST_F(StoragePosixTest, OpenFlagsFollowPosix) {
    write_host("ext/old.txt", "old content");
    struct Case {
        const char* path;
        int flags;
        int error;  // 0: opens
        const char* content_after;  // null: file absent
    };
    // The rows run in order on shared files: the truncation of old.txt comes last because earlier
    // rows still expect its content.
    const Case cases[] = {
        {"/ext/old.txt", O_RDONLY, 0, "old content"},
        {"/ext/old.txt", O_WRONLY | O_CREAT, 0, "old content"},
        {"/ext/new1.txt", O_WRONLY | O_CREAT, 0, ""},
        {"/ext/missing.txt", O_WRONLY | O_TRUNC, ENOENT, nullptr},
        {"/ext/missing.txt", O_RDONLY, ENOENT, nullptr},
        {"/ext/old.txt", O_WRONLY | O_CREAT | O_EXCL, EEXIST, "old content"},
        {"/ext/new2.txt", O_RDWR | O_CREAT | O_EXCL, 0, ""},
        {"/ext/old.txt", O_WRONLY | O_TRUNC, 0, ""},
    };
    run([&](Storage* storage) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.path << " flags 0x" << std::hex << c.flags);
            // Cleared so that a value left by an earlier case cannot pass for the error of this
            // one.
            errno = 0;
            const int fd = _open(c.path, c.flags);
            if (c.error == 0) {
                // Each successful case closes its descriptor, so the first number is free again
                // every time.
                EXPECT_EQ(fd, kStoragePosixFirstDescriptor);
                // The close has to come before read_all below, whose open for reading would wait
                // for a writer to finish.
                EXPECT_EQ(_close(fd), 0);
            } else {
                EXPECT_EQ(fd, -1);
                EXPECT_EQ(errno, c.error);
            }
            // Null stands for a file that must not exist, while "" stands for one that exists and
            // is empty.
            if (c.content_after) {
                EXPECT_EQ(read_all(storage, c.path), c.content_after);
            } else {
                EXPECT_FALSE(storage_common_exists(storage, c.path));
            }
        }
    });
}

TEST_F(StoragePosixTest, DescriptorsStartAfterTheStandardStreamsAndTheSmallestFreeIsReused) {
    run([](Storage*) {
        const int a = _open("/ext/a", O_WRONLY | O_CREAT);
        const int b = _open("/ext/b", O_WRONLY | O_CREAT);
        const int c = _open("/ext/c", O_WRONLY | O_CREAT);
        EXPECT_EQ(a, 3);
        EXPECT_EQ(b, 4);
        EXPECT_EQ(c, 5);
        _close(b);
        EXPECT_EQ(_open("/ext/d", O_WRONLY | O_CREAT), 4);
        EXPECT_EQ(_open("/ext/missing", O_RDONLY), -1);
        // 3, 4 and 5 are in use, so 6 comes next; the failed open just before did not use up a
        // number.
        EXPECT_EQ(_open("/ext/e", O_WRONLY | O_CREAT), 6);
    });
}

TEST_F(StoragePosixTest, SeeksTakeSignedOffsetsFromEachOrigin) {
    write_host("ext/hundred.bin", std::string(100, 'h'));
    run([](Storage*) {
        const int fd = _open("/ext/hundred.bin", O_RDONLY);
        ASSERT_GE(fd, 0);
        struct Case {
            off_t pos;
            int whence;
            off_t result;
            int error;
        };
        // The rows build on each other's position: 100 - 10 = 90, then 100, then 100 - 5 = 95,
        // then 20, and 20 - 30 would be negative, hence EINVAL. 0x100000000 is one more than 32
        // bits can hold, hence EOVERFLOW.
        const Case cases[] = {
            {-10, SEEK_END, 90, 0}, {0, SEEK_END, 100, 0},     {-5, SEEK_CUR, 95, 0},
            {20, SEEK_SET, 20, 0},  {-30, SEEK_CUR, -1, EINVAL}, {-200, SEEK_END, -1, EINVAL},
            {0, 7, -1, EINVAL},     {0x100000000LL, SEEK_SET, -1, EOVERFLOW},
        };
        for (const Case& c : cases) {
            errno = 0;
            EXPECT_EQ(_lseek(fd, c.pos, c.whence), c.result) << c.pos << " whence " << c.whence;
            if (c.error) {
                EXPECT_EQ(errno, c.error) << c.pos << " whence " << c.whence;
            }
        }
        struct stat st;
        EXPECT_EQ(_fstat(fd, &st), 0);
        EXPECT_EQ(st.st_size, 100);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(_isatty(fd), 0);
        _close(fd);
    });
}

TEST_F(StoragePosixTest, TheCLibraryOfFirmwareCodeReachesTheLayerAndAppendWritesAtTheEnd) {
    write_host("ext/log.txt", "one\n");
    run([](Storage* storage) {
        const int fd = open("/ext/log.txt", O_WRONLY | O_APPEND);
        ASSERT_GE(fd, kStoragePosixHostBase);
        // Moves to the start on purpose: with O_APPEND the write must still land after "one\n".
        lseek(fd, 0, SEEK_SET);
        EXPECT_EQ(write(fd, "two\n", 4), 4);
        EXPECT_EQ(close(fd), 0);
        EXPECT_EQ(read_all(storage, "/ext/log.txt"), "one\ntwo\n");

        const int in = open("/ext/log.txt", O_RDONLY);
        // Zeroed because read adds no terminator, and the 4 bytes are then compared as a string.
        char buffer[16] = {};
        // The file is 8 bytes long, so 4 before its end is position 4, where "two\n" begins.
        EXPECT_EQ(lseek(in, -4, SEEK_END), 4);
        EXPECT_EQ(read(in, buffer, sizeof buffer), 4);
        EXPECT_STREQ(buffer, "two\n");
        struct stat st;
        EXPECT_EQ(fstat(in, &st), 0);
        EXPECT_EQ(st.st_size, 8);
        EXPECT_EQ(close(in), 0);
        // Host paths stay with the host.
        const int host_fd = open("/dev/null", O_RDONLY);
        EXPECT_GE(host_fd, 0);
        // The number alone tells whose descriptor it is, so the host's must stay below the base.
        EXPECT_LT(host_fd, kStoragePosixHostBase);
        close(host_fd);
    });
}

}  // namespace
