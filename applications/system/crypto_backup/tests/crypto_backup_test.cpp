// The backup exchange against the co-processor model's channel 6 in virtual time, and against
// peers that behave as the model never does: what the device sends, what the area holds after,
// and that a misbehaving peer ends the exchange with an error instead of a crash or a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "crypto_backup/crypto_backup.h"
#include "intercom/tests/intercom_fixture.h"
#include "models/coprocessor/backup_channel.h"
#include "storage/tests/storage_fixture.h"

namespace {

std::vector<uint8_t> pattern(uint8_t seed) {
    std::vector<uint8_t> data(kCryptoBackupUserDataSize);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + seed);
    return data;
}

// The commands the device sent on channel 6, in order.
std::vector<uint32_t> commands_sent() {
    std::vector<uint32_t> commands;
    for (const std::vector<uint8_t>& payload : coprocessor()->received_on(BackupChannel::kId)) {
        if (payload.size() == kCryptoBackupEventSize) {
            commands.push_back(uint32_t(payload[0]) | uint32_t(payload[1]) << 8 | uint32_t(payload[2]) << 16);
        }
    }
    return commands;
}

class CryptoBackupExchange : public StorageTest {
protected:
    void TearDown() override {
        backup_channel_set_faults({});
        StorageTest::TearDown();
    }

    static void with_link(const BackupChannelFaults& faults, const std::function<void()>& body) {
        backup_channel_set_faults(faults);
        run([&](Storage*) {
            start_link();
            body();
        });
    }

    static const BackupChannel& model() {
        return *static_cast<const BackupChannel*>(coprocessor()->channel(BackupChannel::kId));
    }
};

TEST_F(CryptoBackupExchange, AWrittenAreaReadsBackAsWritten) {
    with_link({}, [] {
        const std::vector<uint8_t> written = pattern(3);
        ASSERT_TRUE(crypto_backup_client_write_917_user_data(written.data(), written.size()));
        EXPECT_TRUE(std::equal(written.begin(), written.end(), model().area().begin()));
        std::vector<uint8_t> read(kCryptoBackupUserDataSize);
        ASSERT_TRUE(crypto_backup_client_read_917_user_data(read.data(), read.size()));
        EXPECT_EQ(read, written);
    });
}

TEST_F(CryptoBackupExchange, ARefusedPieceIsSentAgainOnceOrStopsTheWriteButReleasesTheCoprocessor) {
    BackupChannelFaults once;
    once.refuse_piece_once = 3;
    with_link(once, [] {
        const std::vector<uint8_t> written = pattern(5);
        EXPECT_TRUE(crypto_backup_client_write_917_user_data(written.data(), written.size()));
        EXPECT_TRUE(std::equal(written.begin(), written.end(), model().area().begin()));
    });
    BackupChannelFaults always;
    always.refuse_piece = 3;
    with_link(always, [] {
        const std::vector<uint8_t> written = pattern(9);
        EXPECT_FALSE(crypto_backup_client_write_917_user_data(written.data(), written.size()));
        const std::vector<uint32_t> sent = commands_sent();
        // Init, wipe, two pieces, the third piece three times, and the release all the same.
        const std::vector<uint32_t> expected = {CryptoBackupCmdNwpInit, CryptoBackupCmdUserDataWipe, CryptoBackupCmdWrite,
                                                CryptoBackupCmdWrite,   CryptoBackupCmdWrite,        CryptoBackupCmdWrite,
                                                CryptoBackupCmdWrite,   CryptoBackupCmdNwpDeinit};
        EXPECT_EQ(sent, expected);
    });
}

// A peer that answers every command at once and, after the Read, sends its data: first all of
// it, then one more message that claims 600 bytes, or sends its data before its answer.
class OddPeer : public CoprocessorChannel {
public:
    enum class Mode { OversizedPiece, DataBeforeAnswer };
    explicit OddPeer(Mode mode) : CoprocessorChannel(BackupChannel::kId), mode_(mode) {}

    void on_frame(const uint8_t* data, size_t size) override {
        if (size != kCryptoBackupEventSize) return;
        if (data[0] != CryptoBackupCmdRead) return answer(CryptoBackupCmdAsk);
        if (mode_ == Mode::OversizedPiece) {
            answer(CryptoBackupCmdAsk);
            piece(0, 600);
            return;
        }
        for (uint32_t offset = 0; offset < kCryptoBackupUserDataSize; offset += kCryptoBackupDataSize) {
            piece(offset, kCryptoBackupDataSize);
        }
        answer(CryptoBackupCmdAsk);
    }

private:
    void answer(uint32_t cmd) {
        uint8_t message[kCryptoBackupEventSize] = {};
        message[0] = uint8_t(cmd);
        send(message, sizeof message);
    }
    void piece(uint32_t offset, uint32_t length) {
        uint8_t message[kCryptoBackupEventSize] = {};
        message[0] = CryptoBackupCmdRead;
        for (int i = 0; i < 4; ++i) {
            message[4 + i] = uint8_t(offset >> (8 * i));
            message[8 + i] = uint8_t(length >> (8 * i));
        }
        std::memset(message + 12, 0xA5, kCryptoBackupDataSize);
        send(message, sizeof message);
    }
    Mode mode_;
};

TEST_F(CryptoBackupExchange, DataStaysApartFromAnswersAndAnOversizedPieceIsRefused) {
    run([](Storage*) {
        start_link(CoprocessorConfig{}, [](Coprocessor& peer) {
            peer.add_channel(std::make_unique<OddPeer>(OddPeer::Mode::DataBeforeAnswer));
        });
        std::vector<uint8_t> read(kCryptoBackupUserDataSize);
        EXPECT_TRUE(crypto_backup_client_read_917_user_data(read.data(), read.size()));
        EXPECT_EQ(read, std::vector<uint8_t>(kCryptoBackupUserDataSize, 0xA5));

        coprocessor()->add_channel(std::make_unique<OddPeer>(OddPeer::Mode::OversizedPiece));
        dexi_delay_ms(100);
        EXPECT_FALSE(crypto_backup_client_read_917_user_data(read.data(), read.size()));
    });
}

}  // namespace
