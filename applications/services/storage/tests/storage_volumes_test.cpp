// The card and its volumes: what a new card looks like, start-up with missing or outdated
// partitions, the backup lock, space from the card's capacity, format and new partitions, and
// whole-file writes on a full volume.
#include "models/emmc.h"
#include "storage_fixture.h"

namespace {

constexpr uint64_t kMiB = 1ull << 20;

class StorageVolumeTest : public StorageTest {
protected:
    // The card's capacity is set outside the fixture and would otherwise carry over into the next
    // test. WriteEntireFileSucceedsOnlyWhenEveryByteIsWritten shrinks it, so the default goes back
    // here even when a test ends early on a failed ASSERT.
    void TearDown() override {
        emmc_set_capacity(kEmmcDefaultCapacityBytes);
        StorageTest::TearDown();
    }
};

// Both host folders have to go for the card to count as new, and the service then partitions it
// during start-up. With only one folder gone, the card counts as having lost a partition, as the
// next tests show.
TEST_F(StorageVolumeTest, ANewCardIsPartitionedFormattedAndEmpty) {
    std::filesystem::remove(host("bkp"));
    std::filesystem::remove(host("ext"));
    run([&](Storage* storage) {
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_OK);
        // The root names the whole card and not a volume, so the name itself is refused, whatever
        // state the volumes are in.
        EXPECT_EQ(storage_sd_status(storage, "/"), FSE_INVALID_NAME);
        uint64_t total = 0, free_space = 0;
        bool read_only = true;
        ASSERT_EQ(storage_common_fs_info(storage, "/bkp", &total, &free_space, &read_only), FSE_OK);
        EXPECT_EQ(total, 256 * kMiB);
        EXPECT_EQ(free_space, total);
        EXPECT_TRUE(read_only);
        ASSERT_EQ(storage_common_fs_info(storage, "/ext", &total, nullptr, &read_only), FSE_OK);
        // The external volume gets what the backup leaves of the card: 8192 MiB - 256 MiB = 7936
        // MiB.
        EXPECT_EQ(total, 8192 * kMiB - 256 * kMiB);
        EXPECT_FALSE(read_only);

        SDInfo info{};
        ASSERT_EQ(storage_sd_info(storage, "/ext", &info), FSE_OK);
        EXPECT_EQ(info.fs_type, FST_EXFAT);
        EXPECT_EQ(info.sector_size, 512);
        // Counted in sectors: 64 * 512 bytes = 32 KiB, the amount by which free space drops for a
        // one-byte file in the next test.
        EXPECT_EQ(info.cluster_size, 64);
        EXPECT_EQ(info.kb_total, (8192u - 256u) * 1024u);
        EXPECT_STREQ(info.product_name, "SIMMC");
        EXPECT_NE(info.product_serial_number, 0u);
    });
    // Checked after the run, on the host side: start-up has made both folders again and left no
    // files of its own in them.
    EXPECT_TRUE(std::filesystem::is_empty(host("bkp")));
    EXPECT_TRUE(std::filesystem::is_empty(host("ext")));
}

TEST_F(StorageVolumeTest, WrittenFilesTakeWholeClustersOfFreeSpace) {
    run([&](Storage* storage) {
        uint64_t before = 0, after = 0;
        ASSERT_EQ(storage_common_fs_info(storage, "/ext", nullptr, &before, nullptr), FSE_OK);
        ASSERT_TRUE(write_all(storage, "/ext/one_byte", "x"));
        ASSERT_EQ(storage_common_fs_info(storage, "/ext", nullptr, &after, nullptr), FSE_OK);
        EXPECT_EQ(before - after, 32 * 1024u);  // one 32 KiB cluster
        // Removing the file must give back the whole cluster and not just its single byte, so free
        // space returns exactly to the first reading.
        ASSERT_EQ(storage_common_remove(storage, "/ext/one_byte"), FSE_OK);
        ASSERT_EQ(storage_common_fs_info(storage, "/ext", nullptr, &after, nullptr), FSE_OK);
        EXPECT_EQ(after, before);
    });
}

// The external folder is still there, yet it is not mounted either: a failed backup mount stops
// the external one as well. The reverse does not hold, as the next test shows.
TEST_F(StorageVolumeTest, AMissingBackupFolderIsAMissingPartitionAndLeavesBothUnmounted) {
    std::filesystem::remove(host("bkp"));
    run([&](Storage* storage) {
        EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_NOT_READY);
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
        // Path calls and file opens report the missing mount as FSE_NOT_READY and not as a missing
        // file, so a caller can tell the two apart.
        EXPECT_EQ(storage_common_stat(storage, "/ext", nullptr), FSE_NOT_READY);
        File* file = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(file, "/ext/f", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_get_error(file), FSE_NOT_READY);
        storage_file_free(file);

        // The repair the supervisor offers: format the missing volume.
        storage_backup_set_readonly(storage, false);
        // Formatting works on a volume that is not mounted and mounts it as part of the call. The
        // lock is lifted first because a locked backup refuses a format with FSE_DENIED.
        EXPECT_EQ(storage_sd_format(storage, "/bkp"), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_OK);
    });
    EXPECT_NE(firmware_test_log().find("Backup mount failed: no filesystem"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(host("bkp")));
}

TEST_F(StorageVolumeTest, AMissingExternalFolderLeavesTheBackupUsable) {
    write_host("bkp/recovery/update.json", "{}");
    std::filesystem::remove(host("ext"));
    run([&](Storage* storage) {
        EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
        EXPECT_EQ(read_all(storage, "/bkp/recovery/update.json"), "{}");
    });
    EXPECT_NE(firmware_test_log().find("External mount failed: no filesystem"), std::string::npos);
}

TEST_F(StorageVolumeTest, ABackupPartitionFromAnOldTableIsUnmountedAndTheExternalStaysUnmounted) {
    // The order matters: the card has to exist before its backup partition can be resized, and
    // both must be done before run starts the service, which looks at the partition size while
    // mounting.
    ASSERT_TRUE(emmc_init());  // a new card in the folder
    emmc_set_backup_partition_sectors(2 * 1024 * 1024);  // 1 GiB, as older devices made it
    run([&](Storage* storage) {
        EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_NOT_READY);
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);

        // New partitions need both volumes writable, and only "/" names the whole card.
        EXPECT_EQ(storage_sd_make_filesystem(storage, "/ext"), FSE_INVALID_NAME);
        // The backup lock is not lifted here, yet the call succeeds, since the outdated backup
        // partition is unmounted. With a mounted, locked backup the same call gives FSE_DENIED, as
        // the next test checks.
        EXPECT_EQ(storage_sd_make_filesystem(storage, "/"), FSE_OK);
    });
    // 2 * 1024 * 1024 sectors of 512 bytes are the 1024MiB in the message.
    EXPECT_NE(firmware_test_log().find("Backup partition is too big, probably old partition table, size: 1024MiB"),
              std::string::npos);
    // The card now has the device's table and two empty exFAT volumes, ready for the reboot.
    ASSERT_TRUE(emmc_init());
    EmmcVolumeSpace backup{};
    ASSERT_EQ(emmc_volume_space(0, &backup), EmmcResult::Ok);
    // Volume 0 is the backup and volume 1 the external one. Clusters times sectors per cluster
    // gives the size in sectors, which must be the full backup partition and no longer the 1 GiB
    // set above.
    EXPECT_EQ(uint64_t{backup.cluster_count} * backup.cluster_sectors, kEmmcBackupPartitionSectors);
    EXPECT_EQ(backup.fs_type, EmmcFsType::ExFat);
    EXPECT_EQ(emmc_volume_mount(1), EmmcResult::Ok);
}

TEST_F(StorageVolumeTest, TheBackupLockRefusesEveryChangeUntilLifted) {
    write_host("bkp/firmware.bin", "recovery image");
    run([&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        // Both modes are tried with read access only, so the refusal comes from the mode alone.
        // FSOM_CREATE_NEW meets an existing file here and still has to report the lock, not the
        // file.
        const FS_OpenMode changing_modes[] = {FSOM_CREATE_ALWAYS, FSOM_CREATE_NEW};
        for (FS_OpenMode mode : changing_modes) {
            EXPECT_FALSE(storage_file_open(file, "/bkp/firmware.bin", FSAM_READ, mode)) << int(mode);
            EXPECT_EQ(storage_file_get_error(file), FSE_DENIED) << int(mode);
        }
        EXPECT_FALSE(storage_file_open(file, "/bkp/new", FSAM_READ, FSOM_OPEN_ALWAYS));  // opens, never creates
        EXPECT_EQ(storage_file_get_error(file), FSE_NOT_EXIST);
        storage_file_close(file);
        // The opposite case to the loop above: a mode that changes nothing, refused because of the
        // write access.
        EXPECT_FALSE(storage_file_open(file, "/bkp/firmware.bin", FSAM_WRITE, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
        EXPECT_FALSE(write_all(storage, "/bkp/firmware.bin", "x"));
        EXPECT_EQ(storage_common_remove(storage, "/bkp/firmware.bin"), FSE_DENIED);
        EXPECT_EQ(storage_common_mkdir(storage, "/bkp/dir"), FSE_DENIED);
        EXPECT_EQ(storage_sd_format(storage, "/bkp"), FSE_DENIED);
        EXPECT_EQ(storage_sd_make_filesystem(storage, "/"), FSE_DENIED);
        EXPECT_EQ(read_all(storage, "/bkp/firmware.bin"), "recovery image");

        EXPECT_EQ(storage_backup_set_readonly(storage, false), FSE_OK);
        EXPECT_TRUE(write_all(storage, "/bkp/firmware.bin", "new image"));
        EXPECT_EQ(storage_backup_set_readonly(storage, true), FSE_OK);
        // Locking again takes effect at once, without a restart. The host file read after the run
        // confirms that the write made between the two calls is what stayed.
        EXPECT_EQ(storage_common_remove(storage, "/bkp/firmware.bin"), FSE_DENIED);
        storage_file_free(file);
    });
    EXPECT_EQ(read_host("bkp/firmware.bin"), "new image");
}

TEST_F(StorageVolumeTest, FormatGivesAnEmptyLabelledVolumeAndKeepsTheOther) {
    write_host("ext/old", "gone");
    write_host("bkp/kept", "kept");
    run([&](Storage* storage) {
        // Only the root of a volume can be formatted. A path below it is refused even though it
        // lies on a valid volume, so a file's path can't wipe the card by mistake.
        EXPECT_EQ(storage_sd_format(storage, "/ext/old"), FSE_INVALID_NAME);
        EXPECT_EQ(storage_sd_format(storage, "/other"), FSE_INVALID_NAME);
        EXPECT_EQ(storage_sd_format(storage, "/ext"), FSE_OK);
        EXPECT_FALSE(storage_common_exists(storage, "/ext/old"));
        EXPECT_TRUE(write_all(storage, "/ext/new", "usable at once"));
        SDInfo info{};
        ASSERT_EQ(storage_sd_info(storage, "/ext", &info), FSE_OK);
        EXPECT_STREQ(info.label, "Orvex SD");
        // Formatting one volume gives FAT32 here, whereas a newly partitioned card starts out as
        // exFAT. Code that reads fs_type has to expect both.
        EXPECT_EQ(info.fs_type, FST_FAT32);
        EXPECT_EQ(read_all(storage, "/bkp/kept"), "kept");
    });
}

TEST_F(StorageVolumeTest, WriteEntireFileSucceedsOnlyWhenEveryByteIsWritten) {
    // A card with 1 MiB for the external volume: 256 clusters of 4 KiB.
    emmc_set_capacity((uint64_t{kEmmcBackupPartitionSectors} + 2048) * 512);
    // The external volume has 2048 sectors * 512 bytes = 1 MiB, so 2 MiB can't fit, whatever the
    // file system needs for itself.
    const std::string too_big(2 * kMiB, 'z');
    run([&](Storage* storage) {
        EXPECT_TRUE(write_all(storage, "/ext/small", "fits"));
        EXPECT_FALSE(write_all(storage, "/ext/big", too_big));
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/big", FSAM_READ, FSOM_OPEN_EXISTING));
        // The failed write leaves a shortened file behind. The return value tells the caller about
        // it, and cleaning up is left to the caller, unlike with the copy below.
        EXPECT_LT(storage_file_size(file), too_big.size());
        storage_file_free(file);

        // A copy that does not fit leaves no truncated target behind.
        ASSERT_EQ(storage_common_remove(storage, "/ext/big"), FSE_OK);
        storage_backup_set_readonly(storage, false);
        // The backup keeps its full 256 MiB on the small card, so the source of the copy fits
        // there.
        ASSERT_TRUE(write_all(storage, "/bkp/big", too_big));
        EXPECT_NE(storage_common_copy(storage, "/bkp/big", "/ext/big"), FSE_OK);
        EXPECT_FALSE(storage_common_exists(storage, "/ext/big"));
        EXPECT_EQ(read_all(storage, "/ext/small"), "fits");
    });
}

TEST_F(StorageVolumeTest, TheTimestampMarksTheLastChangeOfEachVolume) {
    run([&](Storage* storage) {
        uint32_t ext_before = 0, bkp_before = 0, ext_after = 0, bkp_after = 0;
        // Only the volume part of the path counts: no file of this name exists, and the call still
        // succeeds.
        ASSERT_EQ(storage_common_timestamp(storage, "/ext/anything", &ext_before), FSE_OK);
        ASSERT_EQ(storage_common_timestamp(storage, "/bkp", &bkp_before), FSE_OK);
        dexi_delay_ms(5000);
        ASSERT_TRUE(write_all(storage, "/ext/f", "x"));
        ASSERT_EQ(storage_common_timestamp(storage, "/ext", &ext_after), FSE_OK);
        ASSERT_EQ(storage_common_timestamp(storage, "/bkp", &bkp_after), FSE_OK);
        // Timestamps count seconds, so a delay of 5000 ms moves the value by at least 5. The
        // backup's value must stay equal, which shows that each volume keeps its own.
        EXPECT_GE(ext_after, ext_before + 5);
        EXPECT_EQ(bkp_after, bkp_before);
        EXPECT_EQ(storage_common_timestamp(storage, "/nowhere", &ext_after), FSE_INVALID_NAME);
    });
}

TEST_F(StorageVolumeTest, ShutdownSyncsOpenWritersAndStopsServing) {
    run([&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/log", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        ASSERT_EQ(storage_file_write(file, "line", 4), 4u);
        // The file is deliberately not closed, so the bytes found on the host after the run can
        // only have got there through the shutdown's sync.
        storage_common_shutdown(storage);
        // A caller after shutdown waits for ever, as the device is about to lose power.
        static bool answered;
        // The thread body must convert to a plain function pointer and so can't capture; it
        // reaches the flag because it is static. A static is initialised only once per process,
        // hence the separate reset for repeated runs.
        answered = false;
        DexiThread* late = dexi_thread_alloc_ex("Late", 4096, [](void* context) -> int32_t {
            storage_common_exists(static_cast<Storage*>(context), "/ext/log");
            answered = true;
            return 0;
        }, storage);
        dexi_thread_start(late);
        dexi_delay_ms(1000);
        EXPECT_FALSE(answered);
        // The handle and the late caller are left as the device leaves them before power-off.
    });
    EXPECT_NE(firmware_test_log().find("Storage shutdown done"), std::string::npos);
    EXPECT_EQ(read_host("ext/log"), "line");
}

}  // namespace
