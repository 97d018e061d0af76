// The file families of the API as a client on the USB cable reaches them: storage paths and their
// replies, streamed uploads that replace a file in one step (also when the client goes away or the
// power fails mid-way), the caps on uploads, the files out of reach, names that would leave their
// folder, the assets folder and sounds played at the set volume. The server runs in its thread on
// an in-memory network, with the storage and audio services up.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "dexi/core/kernel.h"
#include "device_name/device_name.h"
#include "kernel/exit_status.h"
#include "models/emmc.h"
#include "models/speaker.h"
#include "net_engine/net_memory_socket.h"
#include "storage/tests/storage_fixture.h"
#include "web_srv/http_access.h"
#include "web_srv/http_api_endpoints.h"
#include "web_srv/http_upload.h"
#include "web_srv/web_srv.h"
#include "web_srv/tests/web_srv_fixture.h"

namespace {

// Real HTTP requests are sent over an in-memory network to the running server, and the outcome is
// checked twice: in the replies, and in the files left in the host folder that stands for the
// card. A test usually lays out files with write_host(), runs its requests inside serve(), which
// brings up audio and the server first, and looks at the host folder once serve() has returned.
// Connections and delays are only valid inside that body. Several tests walk a table of cases in
// order, where a later case relies on what an earlier one created or removed.
std::string error_body(const std::string& text) { return "{\"error\":\"" + text + "\"}\n"; }
// Replies are compared as exact text, so the newline at the end counts.
const std::string kOk = "{\"result\":\"OK\"}\n";

// Adds the audio service and the web server to the storage fixture. Requests come in three layers:
// send() builds a well-formed request, request() takes raw text so that headers can be left out or
// added, and connect() leaves the connection to tests that send a body in pieces or break off.
class WebFilesTest : public StorageTest {
protected:
    // Forgets earlier sound before anything starts, so that a test sees only samples of its own
    // run. The short delay lets the new threads get ready before the body connects.
    void serve(const std::function<void()>& body) {
        speaker_model_clear_played();
        run([&](Storage*) {
            DexiThread* audio = dexi_thread_alloc_service("AudioSrv", 2048, audio_srv, nullptr);
            dexi_thread_set_appid(audio, "audio");
            dexi_thread_start(audio);
            net_ = web_srv_fixture_start_server();
            dexi_delay_ms(10);
            body();
        });
    }

    int connect() {
        int fd = net_memory_client_connect(net_, kUsbComputer, 80);
        // Not an ASSERT, which cannot be used in a function that returns a value; a failed connect
        // is reported here and the test goes on.
        EXPECT_GE(fd, 0);
        return fd;
    }

    // Reads one reply from an open connection.
    Response read_reply(int fd) { return web_srv_fixture_read_reply(net_, fd); }

    Response request(const std::string& raw) {
        int fd = connect();
        net_memory_client_write(net_, fd, raw.data(), raw.size());
        Response response = read_reply(fd);
        net_memory_client_close(net_, fd);
        return response;
    }

    // `method` on `target` (path and query) with a body and its length.
    Response send(const std::string& method, const std::string& target, const std::string& body = "") {
        // The length is sent even for an empty body, as "Content-Length: 0", because an upload
        // without this header is refused with 411.
        return request(method + " /api/" + target + " HTTP/1.1\r\n" + kHost + "Content-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    // What a folder lists, as the client parses it; null when the reply is no list.
    cJSON* list(const std::string& path) {
        Response response = send("GET", "storage/list?path=" + path);
        EXPECT_EQ(response.status, 200) << path << ": " << response.body;
        return cJSON_Parse(response.body.c_str());
    }

    // The names a folder of the card holds on the host, as the card stores them.
    std::vector<std::string> host_names(const std::string& relative) const {
        std::vector<std::string> names;
        // Lists everything directly in the folder, hidden names and sub-folders too, so a
        // temporary file left behind shows up in the comparison. The iterator's order is
        // unspecified, hence the sort.
        for (const auto& entry : std::filesystem::directory_iterator(host(relative))) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Set by serve() on each run and of use only within its body.
    NetMemoryNetwork* net_ = nullptr;
};

// Makes bytes that reveal a lost, doubled or shifted piece. With i * 7 alone the pattern would
// repeat every 256 bytes; i / 251 breaks that, so that byte 0 is 0 while byte 256 is 1792 + 1, cut
// to 1.
std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++) bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

TEST_F(WebFilesTest, StoragePathsAndReplies) {
    write_host("ext/dir/a.txt", "alpha");
    std::filesystem::create_directories(host("ext/empty"));
    serve([&] {
        // The order matters from "mkdir" on: the second mkdir fails because the first worked, the
        // second rename because its source has moved, and the second remove succeeds although the
        // first already took the folder. The path refusals come earlier, while /ext/dir/a.txt
        // still exists, so they are not refused merely for a missing file.
        const struct {
            const char* name;
            std::string method;
            std::string target;
            int status;
            std::string body;  // empty: not compared
        } cases[] = {
            {"another volume", "GET", "storage/list?path=/bkp/x", 400, error_body("Bad Request")},
            {"a relative path", "GET", "storage/list?path=data.txt", 400, ""},
            {"a name that only begins with ext", "GET", "storage/list?path=/extra", 400, ""},
            {"ext followed by dots", "GET", "storage/read?path=/ext..", 400, ""},
            {"a parent step", "GET", "storage/read?path=/ext/dir/../dir/a.txt", 400, ""},
            {"a backslash", "GET", "storage/read?path=/ext/dir%5Ca.txt", 400, ""},
            {"a NUL", "GET", "storage/read?path=/ext/dir/a.txt%00.png", 400, ""},
            {"a doubled slash", "GET", "storage/read?path=/ext//dir/a.txt", 400, ""},
            {"no path", "GET", "storage/list", 400, ""},
            {"one trailing slash is dropped", "GET", "storage/list?path=/ext/dir/", 200,
             "{\"list\":[{\"type\":\"file\",\"name\":\"a.txt\",\"size\":5}]}\n"},
            {"an empty folder", "GET", "storage/list?path=/ext/empty", 200, "{\"list\":[]}\n"},
            {"a folder that is not there", "GET", "storage/list?path=/ext/none", 400, ""},
            {"reading a folder", "GET", "storage/read?path=/ext/dir", 400, ""},
            {"reading a missing file", "GET", "storage/read?path=/ext/dir/b.txt", 400, ""},
            {"reading a file", "GET", "storage/read?path=/ext/dir/a.txt", 200, "alpha"},
            {"a sub-route serves only its own node", "GET", "storage/list/more?path=/ext", 404, ""},
            {"mkdir", "POST", "storage/mkdir?path=/ext/made", 200, kOk},
            {"mkdir of what exists", "POST", "storage/mkdir?path=/ext/made", 400, ""},
            {"rename", "POST", "storage/rename?path=/ext/made&new_path=/ext/moved", 200, kOk},
            {"rename of what is gone", "POST", "storage/rename?path=/ext/made&new_path=/ext/other", 400, ""},
            {"remove a tree", "DELETE", "storage/remove?path=/ext/dir", 200, kOk},
            {"remove what is absent", "DELETE", "storage/remove?path=/ext/dir", 200, kOk},
            {"the wrong method", "GET", "storage/remove?path=/ext/moved", 405, ""},
        };
        for (const auto& c : cases) {
            Response response = send(c.method, c.target);
            EXPECT_EQ(response.status, c.status) << c.name << ": " << response.body;
            if (!c.body.empty()) {
                EXPECT_EQ(response.body, c.body) << c.name;
            }
        }
        Response status = send("GET", "storage/status");
        cJSON* space = cJSON_Parse(status.body.c_str());
        ASSERT_NE(space, nullptr) << status.body;
        double total = cJSON_GetObjectItem(space, "total_bytes")->valuedouble;
        EXPECT_GT(total, 0);
        // Compared exactly although cJSON gives doubles: byte counts below 2^53 are held without
        // rounding.
        EXPECT_EQ(cJSON_GetObjectItem(space, "used_bytes")->valuedouble + cJSON_GetObjectItem(space, "free_bytes")->valuedouble,
                  total);
        cJSON_Delete(space);
    });
    // The folder also has to outlive the last case, a GET on the remove route that was answered
    // with 405.
    EXPECT_TRUE(host_exists("ext/moved"));
    EXPECT_FALSE(host_exists("ext/dir"));
}

// A static file server might send the .gz neighbour to a client that accepts gzip, or name the
// type after the extension. A storage read must do neither: the HTML comes as plain bytes to be
// saved, not as a page to be shown.
TEST_F(WebFilesTest, AReadIsAnAttachmentOfBytesWhateverItsNameOrNeighbours) {
    write_host("ext/page.html", "<b>bold</b>");
    write_host("ext/page.html.gz", "not the file");
    serve([&] {
        Response page = request("GET /api/storage/read?path=/ext/page.html HTTP/1.1\r\n" + kHost +
                                "Accept-Encoding: gzip\r\n\r\n");
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.body, "<b>bold</b>");
        EXPECT_NE(page.head.find("Content-Type: application/octet-stream\r\n"), std::string::npos) << page.head;
        EXPECT_NE(page.head.find("Content-Disposition: attachment; filename=\"page.html\"\r\n"), std::string::npos);
        EXPECT_EQ(page.head.find("Content-Encoding"), std::string::npos) << page.head;
    });
}

TEST_F(WebFilesTest, AListNamesEveryEntryWholeWithItsFullSize) {
    // The card allows no double quote or backslash in a name; an apostrophe, a comma, braces and
    // letters beyond ASCII it does, and a list must still parse.
    const std::string long_name = std::string(100, 'n') + "it's {a}, [b] \xc3\xa9" + std::string(84, 'm');
    // Counts bytes, not letters: 100 + 16 + 84, where the accented letter takes two.
    ASSERT_EQ(long_name.size(), 200u);
    write_host("ext/long/" + long_name, "long");
    // A sparse file larger than 32 bits can count.
    { std::ofstream(host("ext/long/huge.bin")); }
    // Growing the file this way needs no 5 GB of data. A size cut to 32 bits would come out as
    // 705032704.
    std::filesystem::resize_file(host("ext/long/huge.bin"), 5000000000ull);
    serve([&] {
        Response response = send("GET", "storage/list?path=/ext/long");
        // Looks at the reply's text, with the closing brace, so that the number must be written
        // out in full digits and end there.
        EXPECT_NE(response.body.find("\"size\":5000000000}"), std::string::npos) << response.body;
        cJSON* parsed = cJSON_Parse(response.body.c_str());
        ASSERT_NE(parsed, nullptr) << response.body;
        std::vector<std::string> names;
        cJSON* entry = nullptr;
        cJSON_ArrayForEach(entry, cJSON_GetObjectItem(parsed, "list")) {
            names.push_back(cJSON_GetObjectItem(entry, "name")->valuestring);
        }
        // The names were copied into strings above, so the tree they came from can be freed before
        // they are compared.
        cJSON_Delete(parsed);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"huge.bin", long_name}));
        // The whole name reaches the file.
        Response read = send("GET", "storage/read?path=/ext/long/" + std::string(100, 'n') +
                                        "it's%20%7Ba%7D,%20%5Bb%5D%20%C3%A9" + std::string(84, 'm'));
        EXPECT_EQ(read.body, "long");
    });
}

TEST_F(WebFilesTest, AnUploadWritesTheWholeBodyAndReplacesTheFileInOneStep) {
    write_host("ext/up/file.bin", "old content");
    const std::string body = pattern(200000);
    serve([&] {
        // The body in pieces, as a slow client sends it.
        int fd = connect();
        std::string head = "POST /api/storage/write?path=/ext/up/file.bin HTTP/1.1\r\n" + kHost +
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        net_memory_client_write(net_, fd, head.data(), head.size());
        // 200000 bytes go out as six pieces of 30000 and a last one of 20000. The pause after each
        // lets the server take it before the next arrives, so the body is not received in one go.
        for (size_t at = 0; at < body.size(); at += 30000) {
            net_memory_client_write(net_, fd, body.data() + at, std::min<size_t>(30000, body.size() - at));
            dexi_delay_ms(5);
        }
        Response response = read_reply(fd);
        net_memory_client_close(net_, fd);
        EXPECT_EQ(response.status, 200) << response.body;
        EXPECT_EQ(response.body, kOk);
        EXPECT_EQ(send("GET", "storage/read?path=/ext/up/file.bin").body, body);

        // Nothing beyond the announced length is kept; an empty body makes an empty file at once.
        EXPECT_EQ(request("POST /api/storage/write?path=/ext/up/short HTTP/1.1\r\n" + kHost +
                          "Content-Length: 3\r\n\r\nabcdef").status, 200);
        EXPECT_EQ(send("POST", "storage/write?path=/ext/up/empty").status, 200);
        // The parent folder is made, one level.
        EXPECT_EQ(send("POST", "storage/write?path=/ext/newdir/f", "in a new folder").status, 200);
        // Only the last folder of a path is made on demand. Here both "no" and "such" are missing,
        // so the upload fails.
        EXPECT_EQ(send("POST", "storage/write?path=/ext/no/such/f", "two levels").status, 500);
        EXPECT_EQ(send("POST", "storage/write?path=/ext/up", "onto a folder").status, 500);
    });
    EXPECT_EQ(read_host("ext/up/short"), "abc");
    EXPECT_TRUE(host_exists("ext/up/empty"));
    EXPECT_EQ(read_host("ext/up/empty"), "");
    EXPECT_EQ(read_host("ext/newdir/f"), "in a new folder");
    // The failed upload onto /ext/up itself must leave nothing here either.
    EXPECT_EQ(host_names("ext/up"), (std::vector<std::string>{"empty", "file.bin", "short"})) << "no temporary file";
}

// A refusal has to come from the headers alone. The oversized cases announce far more than the
// single byte they send, so a server that waited for the body would never answer them. All of them
// aim at keep.txt, whose content shows at the end that none got as far as the file.
TEST_F(WebFilesTest, AnUploadWithoutALengthOrOverACapIsRefusedBeforeAByte) {
    write_host("ext/keep.txt", "kept");
    serve([&] {
        const struct {
            const char* name;
            std::string headers;
            std::string body;
            int status;
            std::string reply;
        } cases[] = {
            {"no Content-Length", "", "hello", 411, error_body("Length Required")},
            {"a chunked body", "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n", 411, ""},
            {"over the upload cap", "Content-Length: " + std::to_string(kHttpUploadSizeMax + 1) + "\r\n", "x", 413, ""},
            {"over the free space", "Content-Length: 40000000000000\r\n", "x", 413, ""},
        };
        for (const auto& c : cases) {
            Response response = request("POST /api/storage/write?path=/ext/keep.txt HTTP/1.1\r\n" + kHost + c.headers +
                                        "\r\n" + c.body);
            EXPECT_EQ(response.status, c.status) << c.name << ": " << response.body;
            if (!c.reply.empty()) {
                EXPECT_EQ(response.body, c.reply) << c.name;
            }
        }
        // More uploads at once than the cap: the next one waits for none of them.
        std::vector<int> open;
        // Each of these sends 5 of its 10 announced bytes and stays open, so it keeps its upload
        // slot without ever finishing.
        for (size_t i = 0; i < kHttpUploadsAtOnceMax; i++) {
            int fd = connect();
            std::string head = "POST /api/storage/write?path=/ext/slow" + std::to_string(i) + " HTTP/1.1\r\n" + kHost +
                               "Content-Length: 10\r\n\r\n12345";
            net_memory_client_write(net_, fd, head.data(), head.size());
            open.push_back(fd);
        }
        // Gives the server time to read the heads and take the slots; the count is exact only
        // after that.
        dexi_delay_ms(20);
        EXPECT_EQ(http_upload_count(), kHttpUploadsAtOnceMax);
        Response refused = send("POST", "storage/write?path=/ext/keep.txt", "one too many");
        EXPECT_EQ(refused.status, 503) << refused.body;
        // Closing the connections is what frees the slots. The next upload then succeeds, which
        // shows that the refusal was not lasting.
        for (int fd : open) net_memory_client_close(net_, fd);
        dexi_delay_ms(20);
        EXPECT_EQ(http_upload_count(), 0u);
        EXPECT_EQ(send("POST", "storage/write?path=/ext/after", "free again").status, 200);
    });
    // Four refused requests and the one over the limit were aimed at this file.
    EXPECT_EQ(read_host("ext/keep.txt"), "kept");
    EXPECT_EQ(host_names("ext"), (std::vector<std::string>{"after", "apps_data", "assets", "keep.txt"}))
        << "the interrupted uploads left nothing";
}

TEST_F(WebFilesTest, AClientThatGoesHalfwayLeavesTheOldFileByteForByte) {
    const std::string old_content = pattern(5000);
    write_host("ext/up/file.bin", old_content);
    serve([&] {
        int fd = connect();
        std::string head = "POST /api/storage/write?path=/ext/up/file.bin HTTP/1.1\r\n" + kHost +
                           "Content-Length: 100000\r\n\r\n";
        std::string half = pattern(50000);
        net_memory_client_write(net_, fd, head.data(), head.size());
        net_memory_client_write(net_, fd, half.data(), half.size());
        // The server must have taken in the half body before the connection closes, or the test
        // would only cover a client that leaves before its upload starts.
        dexi_delay_ms(20);
        net_memory_client_close(net_, fd);
        dexi_delay_ms(20);
        EXPECT_EQ(send("GET", "storage/read?path=/ext/up/file.bin").body, old_content);
        EXPECT_EQ(http_upload_count(), 0u);

        // One that falls silent holds its upload slot only for a while.
        fd = connect();
        net_memory_client_write(net_, fd, head.data(), head.size());
        net_memory_client_write(net_, fd, half.data(), half.size());
        // Checked on both sides of the limit: after half the idle time the slot is still held, and
        // after one and a half times the idle time it has been given up.
        dexi_delay_ms(kHttpUploadIdleMs / 2);
        EXPECT_EQ(http_upload_count(), 1u);
        dexi_delay_ms(kHttpUploadIdleMs);
        EXPECT_EQ(http_upload_count(), 0u) << "a silent client still holds its slot";
        // Closed only after the count has dropped to zero, so it was the silence and not the close
        // that ended the upload.
        net_memory_client_close(net_, fd);
        EXPECT_EQ(send("GET", "storage/read?path=/ext/up/file.bin").body, old_content);
    });
    EXPECT_EQ(read_host("ext/up/file.bin"), old_content);
    EXPECT_EQ(host_names("ext/up"), (std::vector<std::string>{"file.bin"}));
}

// Tries a cut at the first write, then the second, and so on, until an upload gets through without
// reaching the planned write. Every try runs in a child process, since a power cut ends the
// process, while the files lie on the host's disk where the parent can inspect them. If an upload
// took six writes, tries 1 to 6 would be cut and the seventh would complete.
TEST_F(WebFilesTest, APowerCutAtAnyWriteOfAnUploadLeavesTheOldOrTheNewFile) {
    const std::string old_content = pattern(3000);
    const std::string new_content = std::string(30000, 'N');
    // Writes the card takes before the upload (the settings services at start) are not counted:
    // the cut is planned once the server answers.
    bool completed = false;
    int cuts = 0;
    // The limit of 200 keeps the loop finite if no upload ever completes; the check on `completed`
    // after the loop then fails.
    for (uint64_t nth = 1; !completed && nth < 200; nth++) {
        SCOPED_TRACE("power cut at write " + std::to_string(nth) + " of the upload");
        // Put back before each try, because the previous one may already have replaced the file.
        write_host("ext/up/file.bin", old_content);
        int status = 0;
        auto upload = [&] {
            serve([&] {
                // A served request shows that start-up is over. Only then are the faults cleared
                // and the cut planned, so `nth` counts from the upload on.
                EXPECT_EQ(send("GET", "storage/list?path=/ext/up").status, 200);
                emmc_clear_write_faults();
                emmc_cut_power_at_write(nth);
                status = send("POST", "storage/write?path=/ext/up/file.bin", new_content).status;
                // Drops a cut that was not reached, so that writes made while the services shut
                // down do not trigger it.
                emmc_clear_write_faults();
            });
            // `status` lives in the child's copy of memory, so the exit code is the only way to
            // tell the parent how the upload went.
            std::exit(status == 200 ? 0 : 1);
        };
        // The check runs in the parent, which is why it can set `completed` and `cuts` for the
        // loop. An upload that was neither cut nor answered with 200 exits with 1 and fails the
        // test. The empty pattern accepts any error output.
        EXPECT_EXIT(upload(), [&](int exit_status) {
            completed = WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0;
            bool cut = WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == kExitStatusPowerOff;
            cuts += cut ? 1 : 0;
            return completed || cut;
        }, "");
        const std::string now = read_host("ext/up/file.bin");
        // A mix of both, a shortened file or a missing one all fail here; the contents differ in
        // length as well as in bytes.
        EXPECT_TRUE(now == old_content || now == new_content) << "a file of " << now.size() << " bytes";
        if (completed) {
            EXPECT_EQ(now, new_content);
        }
    }
    EXPECT_TRUE(completed) << "the upload never got through";
    // Guards the test itself: with hardly any cuts, the loop would have proved little about the
    // steps in between.
    EXPECT_GT(cuts, 2) << "the upload took fewer writes than it has pieces";
    // A temporary file that a cut left behind goes with the next upload into the folder.
    write_host("ext/up/.upload-7.part", "stale");
    serve([&] { EXPECT_EQ(send("POST", "storage/write?path=/ext/up/other.bin", "next").status, 200); });
    // The stale part file lay in the folder before this upload to a different name, so cleaning up
    // does not depend on the same file being sent again.
    EXPECT_EQ(host_names("ext/up"), (std::vector<std::string>{"file.bin", "other.bin"}));
}

// Each guarded path is tried with every storage operation that names a path: as the thing read,
// listed, written or removed, as the parent of a new folder, and as both source and target of a
// rename. The target matters as much as the source, since renaming onto a guarded file would
// replace it.
TEST_F(WebFilesTest, FilesOfSecretsAndTrustAreOutOfReachForEveryMethod) {
    const char* guarded[] = {
        "/ext/apps_assets/ca/cacert.pem",   "/ext/apps_assets/CA",
        "/ext/apps_assets/mqtt/device.key", "/ext/apps_assets/mqtt/device.crt",
        "/ext/apps_assets/mqtt/signing-ca.crt", "/ext/apps_data/web_server/access.json",
        "/ext/apps_data/wifi/settings.json", "/ext/apps_data/mqtt/state.json",
        "/ext/apps_data/mqtt/settings.json", "/ext/.sys_update.txt",
        "/ext/.update_session.json",
    };
    // Skipping the first character turns "/ext/..." into a path below the host folder. The "CA"
    // entry is a folder, in other letter case than "ca", so it gets a file inside instead of
    // content of its own.
    for (const char* path : guarded) write_host(std::string(path + 1) + (std::string(path).ends_with("CA") ? "/x" : ""), "secret");
    write_host("ext/apps_assets/kuvo/themes/t/theme.json", "{}");
    serve([&] {
        for (const char* path : guarded) {
            const std::string p = path;
            // An ordinary theme file serves as the source for the rename onto a guarded path, so
            // the 403 can only be due to the target.
            const struct {
                std::string method;
                std::string target;
                std::string body;
            } asks[] = {
                {"GET", "storage/read?path=" + p, ""},
                {"GET", "storage/list?path=" + p, ""},
                {"POST", "storage/write?path=" + p, "replaced"},
                {"POST", "storage/mkdir?path=" + p + "/x", ""},
                {"POST", "storage/rename?path=" + p + "&new_path=/ext/taken", ""},
                {"POST", "storage/rename?path=/ext/apps_assets/kuvo/themes/t/theme.json&new_path=" + p, ""},
                {"DELETE", "storage/remove?path=" + p, ""},
            };
            for (const auto& ask : asks) {
                Response response = send(ask.method, ask.target, ask.body);
                EXPECT_EQ(response.status, 403) << ask.method << " " << ask.target << ": " << response.body;
            }
        }
        // Folders that hold such files cannot be moved or removed either; the rest of them can be read.
        for (const char* folder : {"/ext", "/ext/apps_data", "/ext/apps_assets/mqtt", "/ext/apps_data/wifi/"}) {
            // Removing or moving a parent would take the guarded files along. The folder with a
            // trailing slash checks that this spelling is refused as well.
            EXPECT_EQ(send("DELETE", std::string("storage/remove?path=") + folder).status, 403) << folder;
            EXPECT_EQ(send("POST", std::string("storage/rename?path=") + folder + "&new_path=/ext/elsewhere").status, 403);
        }
        // The protection is no wider than needed: the folder around a guarded file can be listed,
        // and an unguarded theme can be read and removed.
        EXPECT_EQ(send("GET", "storage/list?path=/ext/apps_data/wifi").status, 200);
        EXPECT_EQ(send("GET", "storage/read?path=/ext/apps_assets/kuvo/themes/t/theme.json").body, "{}");
        EXPECT_EQ(send("DELETE", "storage/remove?path=/ext/apps_assets/kuvo/themes/t").status, 200);
    });
    for (const char* path : guarded) {
        // The folder entry has no content to read; its file lies one level deeper.
        if (!std::string(path).ends_with("CA")) {
            EXPECT_EQ(read_host(path + 1), "secret") << path;
        }
    }
    EXPECT_FALSE(host_exists("ext/taken"));
    EXPECT_FALSE(host_exists("ext/apps_assets/kuvo/themes/t"));
}

TEST_F(WebFilesTest, AssetsGoIntoTheirProgramsFolderAndNowhereElse) {
    serve([&] {
        // The first case makes the "clock" folder that the later delete removes. A name of 32
        // characters or a missing one is refused with 400, while a file name with a slash in it
        // gets as far as opening the file and fails there with 500. "canvas" never had an upload,
        // so there is nothing to delete.
        const struct {
            const char* name;
            std::string method;
            std::string target;
            int status;
            std::string reply;
        } cases[] = {
            {"upload", "POST", "assets/upload?app_id=clock&file=a.bin", 200, kOk},
            {"upload without a file", "POST", "assets/upload?app_id=clock", 400, error_body("Bad Request")},
            {"upload without an app", "POST", "assets/upload?file=a.bin", 400, ""},
            {"a file that climbs out", "POST", "assets/upload?app_id=clock&file=../x", 500,
             error_body("Failed to open file for writing")},
            {"a file in a sub-folder", "POST", "assets/upload?app_id=clock&file=d/x", 500, ""},
            {"a file of 32 characters", "POST", "assets/upload?app_id=clock&file=" + std::string(32, 'f'), 400, ""},
            {"an app of 32 characters", "POST", "assets/upload?app_id=" + std::string(32, 'a') + "&file=x", 400, ""},
            {"an app that has none", "DELETE", "assets/upload?app_id=canvas", 500, error_body("Assets missing")},
            {"delete without an app", "DELETE", "assets/upload", 400, ""},
            {"delete the program's assets", "DELETE", "assets/upload?app_id=clock", 200, kOk},
            {"the wrong method", "GET", "assets/upload?app_id=clock", 405, ""},
        };
        for (const auto& c : cases) {
            Response response = send(c.method, c.target, c.method == "POST" ? "asset bytes" : "");
            EXPECT_EQ(response.status, c.status) << c.name << ": " << response.body;
            if (!c.reply.empty()) {
                EXPECT_EQ(response.body, c.reply) << c.name;
            }
            // Has to be checked within the loop, because a later case deletes the program's folder
            // again.
            if (std::string(c.name) == "upload") {
                EXPECT_EQ(read_host("ext/assets/clock/a.bin"), "asset bytes");
            }
        }
        // App ids that would leave the assets folder, in all three families.
        for (const std::string app : {"..", "a/b", "", ".", "a..b", "a%5Cb", "a%00b"}) {
            // The percent codes stand for a backslash and a NUL, so the ids must be judged after
            // decoding. Ids such as "a..b" are refused too, although they would not climb out.
            SCOPED_TRACE("app_id \"" + app + "\"");
            EXPECT_EQ(send("POST", "assets/upload?app_id=" + app + "&file=x", "bytes").status, 400);
            EXPECT_EQ(send("DELETE", "assets/upload?app_id=" + app).status, 400);
            EXPECT_EQ(send("POST", "audio/play?app_id=" + app + "&path=x").status, 400);
            // For the storage route, "a/b" is simply a folder inside another and no bad name, so
            // it is left out there.
            if (app != "a/b") {
                EXPECT_EQ(send("POST", "storage/write?path=/ext/assets/" + app + "/x", "bytes").status, 400);
            }
        }
    });
    EXPECT_TRUE(host_exists("ext/assets")) << "made when the server starts";
    EXPECT_FALSE(host_exists("ext/assets/clock"));
    // This is where app id ".." with file "x" would have landed.
    EXPECT_FALSE(host_exists("ext/x"));
    EXPECT_EQ(host_names("ext"), (std::vector<std::string>{"apps_data", "assets"})) << "nothing landed beside the folder";
}

// Writes each sample with the low byte first, whatever the host's own byte order: -10000 is 0xD8F0
// and becomes F0 D8.
std::string sound_bytes(const std::vector<int16_t>& samples) {
    std::string bytes;
    for (int16_t sample : samples) {
        bytes.push_back(char(sample & 0xff));
        bytes.push_back(char((sample >> 8) & 0xff));
    }
    return bytes;
}

TEST_F(WebFilesTest, AnUploadedSoundPlaysAtTheSetVolume) {
    std::vector<int16_t> samples(6000);
    // A sawtooth from -10000 to 9950 that repeats every 400 samples. At volume 40 it spans -4000
    // to 3980, with both signs and many levels covered.
    for (size_t i = 0; i < samples.size(); i++) samples[i] = int16_t((i % 400) * 50 - 10000);
    serve([&] {
        // The refused values come first. The last accepted one, 40, stays set and is the factor
        // 0.4 in the comparison of the samples.
        const struct {
            std::string volume;
            int status;
        } volumes[] = {{"101", 400}, {"-1", 400}, {"4.5", 400}, {"", 400}, {"10000", 400}, {"0", 200},
                       {"100", 200}, {"57", 200}, {"40", 200}};
        for (const auto& v : volumes) {
            EXPECT_EQ(send("POST", "audio/volume?volume=" + v.volume).status, v.status) << v.volume;
            if (v.status == 200) {
                EXPECT_EQ(send("GET", "audio/volume").body, "{\"volume\":" + v.volume + "}\n");
            }
        }
        EXPECT_EQ(send("POST", "assets/upload?app_id=clock&file=beep.snd", sound_bytes(samples)).status, 200);
        EXPECT_EQ(send("POST", "audio/play?app_id=clock&path=none.snd").status, 400);
        // The path leads back to the very file uploaded above, so it is refused for the step
        // upwards and not because the sound is missing.
        EXPECT_EQ(send("POST", "audio/play?app_id=clock&path=../clock/beep.snd").status, 400);
        EXPECT_EQ(send("POST", "audio/play?app_id=clock&path=beep.snd").status, 200);
        // Waits for the sound to end, but for no more than 100 * 47 ms = 4.7 s, so that playback
        // that never stops fails the test instead of hanging it.
        for (int i = 0; i < 100 && speaker_model_playing(); i++) dexi_delay_ms(47);
        std::vector<int16_t> played = speaker_model_played();
        // The speaker may have taken more samples than the file holds; only the first 6000 are
        // compared. Checking the count first keeps the loop below from reading past the end.
        ASSERT_GE(played.size(), samples.size());
        for (size_t i = 0; i < samples.size(); i++) {
            // An ASSERT, so that a wrong volume stops at the first sample instead of reporting
            // thousands. The first one, -10000, must come out as -4000.
            ASSERT_EQ(played[i], int16_t(std::lround(float(samples[i]) * 0.4f))) << "sample " << i;
        }
        EXPECT_EQ(send("DELETE", "audio/play").body, kOk);
    });
}

}  // namespace
