// The co-processor uploader: one run walks the boot loader's menu on the serial line and sends the
// image by Kermit. Everything runs in the calling thread's own event loop; the serial receive
// interrupt only copies bytes into the stream buffer. The line is the intercom link's (USART1):
// the link stands down for the run and resynchronises after it.
#include "sl_updater/sl_updater.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi/core/semaphore.h"
#include "dexi/core/stream_buffer.h"
#include "dexi_hal/power_917.h"
#include "dexi_hal/serial.h"
#include "intercom/intercom.h"
#include "sl_updater/kermit.h"
#include "storage/storage.h"

// Installs an image through the co-processor's boot loader, or only reads the loader's version, as
// a dialogue driven by received text. A run takes the serial line, restarts the co-processor and
// stays in the event loop until a handler stops it. Received bytes pass from the interrupt through
// the stream buffer to on_rx, which gives them to the menu steps or to Kermit depending on
// bootloader_state. The same state, read after the loop has ended, is the result of the run. A
// watchdog ends runs on a silent line, and a tick reports the progress of the installation.
const SlUpdaterBaudeRate SL_UPDATER_BAUD_RATES[kSlUpdaterBaudRateCount] = {
    {'4', 921600}, {'3', 460800}, {'2', 230400}, {'5', 115200}, {'1', 38400}, {'0', 9600},
};

namespace {

constexpr const char* kTag = "SlUpdater";
// Size of the stream buffer and of the chunk on_rx takes, so one receive can empty a full buffer.
constexpr size_t kRxBufferSize = 512;
// Each run starts the dialogue at this rate; the menu then switches to the chosen one.
constexpr uint32_t kBootLoaderBaudRate = 115200;
// Longest silence allowed before the installation phase.
constexpr uint32_t kWatchdogMs = 3000;
constexpr uint32_t kTickMs = 100;
constexpr uint32_t kImageTypeDelayMs = 10;
// Only announced to the receiver in the init packet. On this side the watchdog bounds the waits.
constexpr uint8_t kKermitTimeoutSeconds = 2;
// The automatic baud-rate detection's wait for the boot loader's 0x55, in microseconds.
constexpr uint32_t kAutoBaudLimit = 13000;
// How long the intercom link may take to give the line up (a frame in flight takes under 1 ms).
constexpr uint32_t kStandDownTimeoutMs = 2000;
// The attempt number is also the index into SL_UPDATER_BAUD_RATES, so the three tries of an update
// use 921600, 460800 and 230400 baud.
constexpr uint8_t kCliAttempts = 3;

// Header of an ".rps" image: the version fields at offsets 12 (build, security, minor, major)
// and 44 (patch, customer id, ROM id, chip id).
constexpr size_t kRpsVersionOffset = 12;
constexpr size_t kRpsExtVersionOffset = 44;
// Ends right behind the second group of version fields, 44 + 4 bytes.
constexpr size_t kRpsHeaderSize = 48;

}  // namespace

// One object serves many runs. The loop, buffers, timer and Kermit sender live from
// sl_updater_alloc to sl_updater_free, the image settings are written before each upload, and
// serial_handle is valid only inside run_session_alone.
struct SlUpdater {
    DexiEventLoop* event_loop;
    DexiStreamBuffer* rx_buffer;
    // Text received but not yet consumed by a prompt; a prompt split over two chunks is put
    // together here.
    DexiString* rx_string;
    // Borrowed from the caller of a probe for the length of its run, null otherwise.
    DexiString* bootloader_version;
    DexiHalSerial* serial_handle;
    DexiEventLoopTimer* idle_timer;
    uint8_t install_timeout_seconds;
    bool is_stack_image;
    // Index into SL_UPDATER_BAUD_RATES; both entry points check its range before they store it.
    uint8_t baud_throttle;
    // Decides who gets the received bytes and, once the loop has stopped, whether the run
    // succeeded.
    Si917BootloaderState bootloader_state;
    Si917BootloaderMode bootloader_mode;
    Storage* storage;
    File* firmware_file;
    kermit_t* kermit;
    SlUpdaterProgressCallback progress_callback;
    void* progress_callback_context;
    // Completion of each transmission (released by the DMA interrupt).
    DexiSemaphore* tx_done;
    uint64_t file_size;
    // Tick at which the upload ended, the zero point of the installation's percentage.
    uint32_t install_started_at;
    // The watchdog's period (its requests take effect on the loop's next pass) and when the line
    // last moved: a send that outlasts the period (long packets at low speeds) is no silence.
    uint32_t watchdog_ms;
    uint32_t line_moved_at;
};

namespace {

void watchdog_start(SlUpdater* updater, uint32_t period_ms) {
    updater->watchdog_ms = period_ms;
    updater->line_moved_at = dexi_get_tick();
    dexi_event_loop_timer_start(updater->idle_timer, period_ms);
}

// Keeps the current period, so text received during the installation does not bring back the short
// one.
void watchdog_restart(SlUpdater* updater) { watchdog_start(updater, updater->watchdog_ms); }

// ---- The line ------------------------------------------------------------------------------------

void rx_interrupt(const uint8_t* data, size_t size, void* context) {
    auto* updater = static_cast<SlUpdater*>(context);
    // A wait of 0, because an interrupt must not block.
    dexi_stream_buffer_send(updater->rx_buffer, data, size, 0);
}

void tx_interrupt(void* context) { dexi_semaphore_release(static_cast<SlUpdater*>(context)->tx_done); }

// Sends and waits until the bytes left the wire; the boot loader's silence is counted from then.
size_t send_bytes(SlUpdater* updater, const uint8_t* data, size_t size) {
    const uint32_t rate = dexi_hal_serial_get_baud_rate(updater->serial_handle);
    // A byte takes ten bits on the wire: start, eight data bits and stop. A full packet of 9032
    // bytes at 115200 baud needs 784 ms.
    const uint32_t wire_ms = static_cast<uint32_t>(static_cast<uint64_t>(size) * 10 * 1000 / rate);
    dexi_hal_serial_dma_tx(updater->serial_handle, data, size, tx_interrupt, updater);
    // Twice the wire time plus a second, for that packet 2568 ms. The fixed second matters for
    // single bytes, whose wire time rounds down to 0 at this rate.
    if (dexi_semaphore_acquire(updater->tx_done, wire_ms * 2 + 1000) != DexiStatusOk) {
        dexi_hal_serial_abort(updater->serial_handle);
        // Receiving is started anew after the abort, so that answers still reach rx_interrupt. The
        // watchdog is not restarted on this path, so the time lost here counts as silence.
        dexi_hal_serial_rx_start(updater->serial_handle, rx_interrupt, updater);
        dexi_log_print_format(DexiLogLevelError, kTag, "Send timed out");
        return 0;
    }
    watchdog_restart(updater);
    return size;
}

void send_char(SlUpdater* updater, char character) {
    const auto byte = static_cast<uint8_t>(character);
    send_bytes(updater, &byte, 1);
}

// ---- Kermit's side of the file and the line ------------------------------------------------------

int32_t kermit_file_read(void* context, uint8_t* buffer, size_t length) {
    auto* updater = static_cast<SlUpdater*>(context);
    const size_t read = storage_file_read(updater->firmware_file, buffer, length);
    if (storage_file_get_error(updater->firmware_file) != FSE_OK) return -1;
    if (updater->progress_callback != nullptr) {
        // The 1 added to the size avoids a division by zero for an empty file and keeps the result
        // below 100: a fully read file of 1000 bytes gives 100000 / 1001 = 99.
        const uint64_t position = storage_file_tell(updater->firmware_file);
        updater->progress_callback(SL_UPDATER_PROGRESS_PHASE_UPLOADING,
                                   static_cast<uint8_t>(position * 100 / (updater->file_size + 1)),
                                   updater->progress_callback_context);
    }
    return static_cast<int32_t>(read);
}

// Blocks until the packet has left the wire and thereby restarts the watchdog for the receiver's
// answer.
size_t kermit_comms_send(void* context, const uint8_t* data, size_t length) {
    return send_bytes(static_cast<SlUpdater*>(context), data, length);
}

// ---- The boot loader's menu ----------------------------------------------------------------------

void stop(SlUpdater* updater) {
    dexi_log_print_format(DexiLogLevelInfo, kTag, "Stopping event loop, state: %d", updater->bootloader_state);
    dexi_event_loop_stop(updater->event_loop);
}

// Finds `prompt` in the text received since the last one and drops the text up to its end (what
// came after it belongs to the next step).
bool take_prompt(SlUpdater* updater, const char* prompt) {
    // Without a match the text stays as it is, to be searched again when more has arrived.
    const size_t at = dexi_string_search_str(updater->rx_string, prompt, 0);
    if (at == DEXI_STRING_FAILURE) return false;
    dexi_string_right(updater->rx_string, at + std::strlen(prompt));
    return true;
}

bool take_version_line(SlUpdater* updater) {
    const size_t at = dexi_string_search_str(updater->rx_string, "BootLoader Version", 0);
    if (at == DEXI_STRING_FAILURE) return false;
    // Waits for the carriage return, so a version that has only partly arrived is not reported cut
    // short.
    const size_t end = dexi_string_search_char(updater->rx_string, '\r', at);
    if (end == DEXI_STRING_FAILURE) return false;
    if (updater->bootloader_version != nullptr) {
        // Takes the text from "BootLoader Version" up to the carriage return, which is left out.
        dexi_string_set_n(updater->bootloader_version, updater->rx_string, at, end - at);
    }
    dexi_string_right(updater->rx_string, end);
    return true;
}

void change_baud_rate(SlUpdater* updater) {
    const SlUpdaterBaudeRate& rate = SL_UPDATER_BAUD_RATES[updater->baud_throttle];
    // Has to go out at the old rate. send_char returns only after the byte has left the wire or
    // the send timed out, so the switch below does not garble it.
    send_char(updater, rate.choice);
    const char choice[2] = {rate.choice, '\0'};
    dexi_log_print_format(DexiLogLevelInfo, kTag, "UART Baud Rate speed request sent: %s", choice);
    dexi_hal_serial_set_baud_rate(updater->serial_handle, rate.baudrate);
    dexi_log_print_format(DexiLogLevelInfo, kTag, "Reference baud set %ld", static_cast<long>(rate.baudrate));
    // The bits of 'U', 0x55, alternate, which lets the other end measure the new rate.
    send_char(updater, 'U');
    // A failed detection does not end the run: the state moves on regardless, and the next step
    // repeats the 'U' until the boot loader confirms the rate.
    const uint32_t detected = dexi_hal_serial_auto_baud_rate(updater->serial_handle, kAutoBaudLimit);
    if (detected != 0) {
        dexi_log_print_format(DexiLogLevelInfo, kTag, "Baud rate auto set %ld", static_cast<long>(detected));
    } else {
        dexi_log_print_format(DexiLogLevelError, kTag, "Baud rate auto set failed");
    }
    updater->bootloader_state = Si917BootloaderStateChangeBaudRateNewLeader;
}

// One step of the menu on the text received so far; true when it moved on (the rest of the
// text may hold the next prompt already).
bool menu_step(SlUpdater* updater) {
    // The kind of image selects the menu letter, the slot and the prompts to wait for in the later
    // steps.
    const bool network = updater->is_stack_image;
    switch (updater->bootloader_state) {
    case Si917BootloaderStateInit:
        if (!take_prompt(updater, "Enter 'U'")) return false;
        send_char(updater, 'U');
        dexi_log_print_format(DexiLogLevelInfo, kTag, "Leader sent: %c", 'U');
        updater->bootloader_state = Si917BootloaderStateBoot;
        return true;
    case Si917BootloaderStateBoot:
        // A probe ends here, before any menu command is sent, and borrows the install-success
        // state to report that the version line was found.
        if (updater->bootloader_mode == Si917BootloaderModeProbe) {
            if (!take_version_line(updater)) return false;
            dexi_log_print_format(DexiLogLevelInfo, kTag, "Probe success");
            updater->bootloader_state = Si917BootloaderStateInstallSuccess;
            stop(updater);
            return false;
        }
        if (!take_prompt(updater, "Change UART Baud Rate\r\n")) return false;
        send_char(updater, 'b');
        dexi_log_print_format(DexiLogLevelInfo, kTag, "UART Baud Rate change request sent: %c", 'b');
        updater->bootloader_state = Si917BootloaderStateChangeBaudRate;
        return true;
    case Si917BootloaderStateChangeBaudRate:
        if (!take_prompt(updater, "5 115200\r\n")) return false;
        change_baud_rate(updater);
        return false;  // the next text is the answer to the new leader
    case Si917BootloaderStateChangeBaudRateNewLeader:
        // Each chunk that does not complete the confirmation is answered with one more 'U'. The
        // text gathered so far is kept, so a confirmation split over two chunks is still found.
        if (!take_prompt(updater, "Baud Rate was updated successfully!")) {
            send_char(updater, 'U');
            dexi_log_print_format(DexiLogLevelDebug, kTag, "New Leader sent: %c", 'U');
            return false;
        }
        dexi_log_print_format(DexiLogLevelInfo, kTag, "BL baud rate set to %ld",
                              static_cast<long>(dexi_hal_serial_get_baud_rate(updater->serial_handle)));
        updater->bootloader_state = Si917BootloaderStateSetImageType;
        return true;
    case Si917BootloaderStateSetImageType: {
        if (!take_prompt(updater, "Enter Next Command")) return false;
        dexi_delay_ms(kImageTypeDelayMs);
        const char type = network ? 'B' : '4';
        send_char(updater, type);
        dexi_log_print_format(DexiLogLevelInfo, kTag, "Image type set to: %c", type);
        updater->bootloader_state = Si917BootloaderStateSetImageSlot;
        return true;
    }
    case Si917BootloaderStateSetImageSlot: {
        // The slot sent is the lowest each prompt offers: 0 of 0-f for the stack image, 1 of 1-f
        // for the application.
        if (!take_prompt(updater, network ? "Enter Wireless Image No(0-f)" : "Enter M4 Image No(1-f)")) return false;
        const char slot = network ? '0' : '1';
        send_char(updater, slot);
        dexi_log_print_format(DexiLogLevelInfo, kTag, "Image slot set to: %c", slot);
        updater->bootloader_state = Si917BootloaderStateKermitInit;
        return true;
    }
    case Si917BootloaderStateKermitInit:
        if (!take_prompt(updater, network ? "Send NWP firmware(*.rps) " : "Send MCU firmware(*.rps)")) return false;
        dexi_log_print_format(DexiLogLevelWarn, kTag, "Kermit init");
        // From here on_rx hands the raw bytes to Kermit and adds nothing to rx_string until the
        // upload is complete.
        updater->bootloader_state = Si917BootloaderStateKermitSend;
        kermit_start(updater->kermit, kKermitTimeoutSeconds);
        return false;
    // The boot loader reports the outcome as text; until one of the two messages is complete the
    // step just waits for more.
    case Si917BootloaderStateWaitInstall:
        if (take_prompt(updater, "Upgradation Successful")) {
            dexi_log_print_format(DexiLogLevelWarn, kTag, "Install success");
            updater->bootloader_state = Si917BootloaderStateInstallSuccess;
        } else if (take_prompt(updater, "Upgradation Failed")) {
            dexi_log_print_format(DexiLogLevelError, kTag, "Install failed");
            updater->bootloader_state = Si917BootloaderStateInstallFail;
        } else {
            return false;
        }
        stop(updater);
        return false;
    // Text that still arrives after the outcome is known only repeats the request to stop.
    case Si917BootloaderStateInstallSuccess:
    case Si917BootloaderStateInstallFail:
        stop(updater);
        return false;
    default:
        dexi_log_print_format(DexiLogLevelError, kTag, "Invalid state: %d", updater->bootloader_state);
        stop(updater);
        return false;
    }
}

void kermit_step(SlUpdater* updater, const uint8_t* data, size_t size) {
    // The upload runs inside this call: an acknowledgement in the chunk makes the sender read the
    // file and transmit the next packet before it returns. After an error the state remains
    // KermitSend, so the run counts as failed.
    if (!kermit_feed_serial_data(updater->kermit, data, size)) {
        dexi_log_print_format(DexiLogLevelError, kTag, "Kermit error");
        stop(updater);
        return;
    }
    // Still active means that the sender waits for its next acknowledgement.
    if (kermit_is_active(updater->kermit)) return;
    dexi_log_print_format(DexiLogLevelInfo, kTag, "Kermit upload complete");
    updater->bootloader_state = Si917BootloaderStateWaitInstall;
    // The installation is timed from the last acknowledgement, not from the start of the run.
    updater->install_started_at = dexi_get_tick();
    if (updater->progress_callback != nullptr) {
        updater->progress_callback(SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL, 0, updater->progress_callback_context);
    }
}

void on_rx(DexiStreamBuffer* buffer, void* context) {
    auto* updater = static_cast<SlUpdater*>(context);
    uint8_t chunk[kRxBufferSize];
    const size_t size = dexi_stream_buffer_receive(buffer, chunk, sizeof chunk, 0);
    if (size == 0) return;
    // Any received byte proves the boot loader alive, whether or not it completes a prompt.
    watchdog_restart(updater);
    if (updater->bootloader_state == Si917BootloaderStateKermitSend) {
        kermit_step(updater, chunk, size);
        return;
    }
    for (size_t i = 0; i < size; ++i) {
        // Zero bytes are left out, as they would end the text early for C string functions.
        if (chunk[i] != 0) dexi_string_push_back(updater->rx_string, static_cast<char>(chunk[i]));
    }
    // One chunk may hold several prompts. Each step that moves on is followed by another on the
    // remaining text, until one has to wait.
    while (menu_step(updater)) {
    }
}

// The timer is periodic, so an early return merely waits for its next expiry.
void on_watchdog(void* context) {
    auto* updater = static_cast<SlUpdater*>(context);
    // Armed before a send that took longer than the period: the wait for an answer starts after it.
    if (dexi_get_tick() - updater->line_moved_at < updater->watchdog_ms) return;
    const uint32_t install_ms = static_cast<uint32_t>(updater->install_timeout_seconds) * 1000;
    // The first silent period after the upload swaps the short watchdog for the installation's own
    // time-out; only the next expiry ends the run. With a time-out of 30 seconds the line may thus
    // stay silent for about 33. If both periods are equal, the first expiry already stops.
    if (updater->bootloader_state == Si917BootloaderStateWaitInstall && updater->watchdog_ms != install_ms) {
        dexi_log_print_format(DexiLogLevelInfo, kTag, "Setting install timeout to %d seconds",
                              updater->install_timeout_seconds);
        watchdog_start(updater, install_ms);
        return;
    }
    // The state is still that of the unfinished step, which makes the run fail.
    dexi_log_print_format(DexiLogLevelWarn, kTag, "Watchdog expired");
    stop(updater);
}

// Only reports; ending an installation that takes too long is the watchdog's task.
void on_tick(void* context) {
    auto* updater = static_cast<SlUpdater*>(context);
    if (updater->bootloader_state != Si917BootloaderStateWaitInstall || updater->progress_callback == nullptr) return;
    const uint32_t install_ms = static_cast<uint32_t>(updater->install_timeout_seconds) * 1000;
    // Unsigned subtraction stays right when the tick counter wraps.
    const uint32_t elapsed = dexi_get_tick() - updater->install_started_at;
    // Capped at 100, and a time-out of 0 counts as complete instead of dividing by zero. After
    // 15000 of 60000 ms the result is 25.
    const uint32_t percent = install_ms == 0 ? 100 : (elapsed >= install_ms ? 100 : elapsed * 100 / install_ms);
    updater->progress_callback(SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL, static_cast<uint8_t>(percent),
                               updater->progress_callback_context);
}

// ---- A run ---------------------------------------------------------------------------------------

// The intercom link gives the line up, when it runs. True when the link is to resume afterwards.
bool take_line_from_intercom(bool* resume) {
    *resume = false;
    // Without the intercom's record nobody has to give the line up, and nothing is to be resumed.
    if (!dexi_record_exists(RECORD_INTERCOM)) return true;
    auto* intercom = static_cast<Intercom*>(dexi_record_open(RECORD_INTERCOM));
    const bool free = intercom_stand_down(intercom, kStandDownTimeoutMs);
    if (free) {
        IntercomStatus status;
        // Read after the link has stood down. Only a status of unknown asks for a resume; with any
        // other, give_line_back restarts the co-processor itself.
        dexi_state_get(intercom_get_state(intercom), &status);
        *resume = status == IntercomStatusUnknown;
    }
    dexi_record_close(RECORD_INTERCOM);
    return free;
}

void give_line_back(bool resume) {
    // One of the two paths must run after each session that took the line, otherwise the
    // co-processor would stay in its boot loader.
    if (!resume) {
        // Nobody restarts the co-processor into its firmware but this run.
        dexi_hal_power_reset_917(false);
        return;
    }
    // The link's start-up restarts the co-processor into its firmware and synchronises.
    auto* intercom = static_cast<Intercom*>(dexi_record_open(RECORD_INTERCOM));
    intercom_resume(intercom);
    dexi_record_close(RECORD_INTERCOM);
}

// Expects the mode, the baud index and, for an upload, the open file to be set already. The caller
// makes sure that no second session runs at the same time.
bool run_session_alone(SlUpdater* updater) {
    // An earlier run may have ended at any step. An old prompt left in the text or the stream
    // buffer would otherwise be answered before the boot loader has asked.
    kermit_reset_state(updater->kermit);
    updater->bootloader_state = Si917BootloaderStateInit;
    dexi_string_reset(updater->rx_string);
    dexi_stream_buffer_reset(updater->rx_buffer);
    bool resume = false;
    // Nothing has been acquired yet, so this return has nothing to undo.
    if (!take_line_from_intercom(&resume)) {
        dexi_log_print_format(DexiLogLevelError, kTag, "The intercom link did not give the serial line up");
        return false;
    }
    updater->serial_handle = dexi_hal_serial_acquire(DexiHalSerialIdIntercom, kBootLoaderBaudRate);
    // Receiving and the watchdog start before the restart below, so the boot loader's first text
    // is not missed and its silence is noticed.
    dexi_hal_serial_rx_start(updater->serial_handle, rx_interrupt, updater);
    // Sets the short period again, since an earlier run may have left the installation's time-out
    // in watchdog_ms.
    watchdog_start(updater, kWatchdogMs);
    dexi_hal_power_reset_917(true);
    send_char(updater, '\0');
    // Blocks until a handler calls stop; the rest of the dialogue happens in the callbacks.
    dexi_event_loop_run(updater->event_loop);

    // The timer and the receive interrupt are stopped before the handle they work with is
    // released.
    dexi_event_loop_timer_stop(updater->idle_timer);
    dexi_hal_serial_rx_stop(updater->serial_handle);
    dexi_hal_serial_release(updater->serial_handle);
    updater->serial_handle = nullptr;
    // Comes after the release, because a resumed link needs the serial line for itself.
    give_line_back(resume);
    // A watchdog expiry, a Kermit error and a failed installation all end in another state and
    // return false.
    return updater->bootloader_state == Si917BootloaderStateInstallSuccess;
}

// One run at a time on the one line, whichever thread asks.
std::atomic<bool> session_running{false};

bool run_session(SlUpdater* updater) {
    // Tests and sets the flag in one step, so two threads cannot both find it clear. The second
    // caller fails at once instead of waiting and leaves the flag to its owner.
    if (session_running.exchange(true)) {
        dexi_log_print_format(DexiLogLevelError, kTag, "Another upload holds the serial line");
        return false;
    }
    const bool installed = run_session_alone(updater);
    session_running.store(false);
    return installed;
}

// ---- The command line ----------------------------------------------------------------------------

struct CliProgress {
    // Starts at -1, which no percentage equals, so 0% is printed as well.
    int last_percent;
    // Set after the first report of the waiting phase, since the tick keeps sending more of them.
    bool awaiting;
};

void cli_progress(SlUpdaterProgressPhase phase, uint8_t percent, void* context) {
    auto* progress = static_cast<CliProgress*>(context);
    if (phase == SL_UPDATER_PROGRESS_PHASE_UPLOADING) {
        // The callback comes with every read of the file; only a changed number is printed.
        if (percent == progress->last_percent) return;
        progress->last_percent = percent;
        printf("Uploading: %d%%\r", percent);
    } else if (!progress->awaiting) {
        progress->awaiting = true;
        printf("\nUpload complete. Awaiting installation...\r");
    }
    // The lines end in a carriage return without a newline, so a buffered output might hold them
    // back.
    fflush(stdout);
}

}  // namespace

// Prepares everything that is reused between runs but leaves the serial line alone; that is taken
// for each run and returned after it.
SlUpdater* sl_updater_alloc(void) {
    dexi_log_print_format(DexiLogLevelInfo, kTag, "Starting");
    auto* updater = static_cast<SlUpdater*>(calloc(1, sizeof(SlUpdater)));
    updater->event_loop = dexi_event_loop_alloc();
    updater->rx_buffer = dexi_stream_buffer_alloc(kRxBufferSize, 1);
    updater->rx_string = dexi_string_alloc();
    // May be a local because kermit_alloc copies it. The updater itself is the context both
    // functions receive.
    const kermit_io_t io = {kermit_file_read, kermit_comms_send};
    updater->kermit = kermit_alloc(&io, updater);
    updater->storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    updater->firmware_file = storage_file_alloc(updater->storage);
    updater->idle_timer = dexi_event_loop_timer_alloc(updater->event_loop, on_watchdog, DexiEventLoopTimerTypePeriodic,
                                                      updater);
    // Starts empty, so the first send really waits for its interrupt.
    updater->tx_done = dexi_semaphore_alloc(1, 0);
    dexi_event_loop_subscribe_stream_buffer(updater->event_loop, updater->rx_buffer, DexiEventLoopEventIn, on_rx, updater);
    dexi_event_loop_tick_set(updater->event_loop, kTickMs, on_tick, updater);
    return updater;
}

// Must not be called during a run. The tick, the stream buffer and the timer are detached from the
// event loop before the loop itself is freed.
void sl_updater_free(SlUpdater* updater) {
    dexi_check(updater != nullptr);
    dexi_event_loop_tick_set(updater->event_loop, 0, nullptr, nullptr);
    dexi_event_loop_unsubscribe(updater->event_loop, updater->rx_buffer);
    dexi_event_loop_timer_free(updater->idle_timer);
    storage_file_free(updater->firmware_file);
    dexi_record_close(RECORD_STORAGE);
    kermit_free(updater->kermit);
    dexi_semaphore_free(updater->tx_done);
    dexi_string_free(updater->rx_string);
    dexi_stream_buffer_free(updater->rx_buffer);
    dexi_event_loop_free(updater->event_loop);
    free(updater);
}

void sl_updater_set_progress_callback(SlUpdater* updater, SlUpdaterProgressCallback callback, void* context) {
    dexi_check(updater != nullptr);
    // Null turns the reports off. The callback runs in the thread that called sl_updater_run,
    // inside its event loop, so a slow one delays the transfer; the context has to stay valid for
    // as long as runs may follow.
    updater->progress_callback = callback;
    updater->progress_callback_context = context;
}

// Blocks for the whole upload and installation. The result is true only if the boot loader
// reported success.
bool sl_updater_run(SlUpdater* updater, const char* firmware_path, bool is_stack_image, uint8_t install_timeout_seconds,
                    uint8_t baud_throttle) {
    dexi_check(updater != nullptr && firmware_path != nullptr);
    // Opened anew for each run, which puts the read position at the start of the image; the Kermit
    // sender does not rewind it.
    if (!storage_file_open(updater->firmware_file, firmware_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        dexi_log_print_format(DexiLogLevelError, kTag, "Failed to open firmware file");
        storage_file_close(updater->firmware_file);
        return false;
    }
    bool success = false;
    // An index beyond the table fails without touching the serial line, and the file is still
    // closed below.
    if (baud_throttle < kSlUpdaterBaudRateCount) {
        updater->file_size = storage_file_size(updater->firmware_file);
        updater->is_stack_image = is_stack_image;
        updater->install_timeout_seconds = install_timeout_seconds;
        updater->baud_throttle = baud_throttle;
        updater->bootloader_mode = Si917BootloaderModeDefault;
        updater->bootloader_version = nullptr;
        success = run_session(updater);
    }
    storage_file_close(updater->firmware_file);
    return success;
}

bool sl_update_probe(SlUpdater* updater, uint8_t baud_throttle, DexiString* version) {
    dexi_check(updater != nullptr && version != nullptr);
    if (baud_throttle >= kSlUpdaterBaudRateCount) return false;
    updater->baud_throttle = baud_throttle;
    // Makes the dialogue end at the version line. The rate change comes later in the menu, so a
    // probe stays at the boot loader's first rate whatever the index.
    updater->bootloader_mode = Si917BootloaderModeProbe;
    updater->bootloader_version = version;
    const bool success = run_session(updater);
    // The string belongs to the caller, so the updater does not keep the pointer after the run.
    updater->bootloader_version = nullptr;
    return success;
}

// Needs only the storage, neither an updater nor the serial line, so it can be used while a run is
// in progress.
bool sl_updater_rps_version_read(const char* firmware_path, DexiString* version) {
    dexi_check(firmware_path != nullptr && version != nullptr);
    auto* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    uint8_t header[kRpsHeaderSize];
    bool read = false;
    if (storage_file_open(file, firmware_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        // A file shorter than 48 bytes counts as unreadable, and `version` then keeps its old
        // content.
        read = storage_file_read(file, header, sizeof header) == sizeof header;
    }
    storage_file_close(file);
    storage_file_free(file);
    dexi_record_close(RECORD_STORAGE);
    if (!read) return false;
    const uint8_t* v = header + kRpsVersionOffset;     // build, security, minor, major
    const uint8_t* x = header + kRpsExtVersionOffset;  // patch, customer id, ROM id, chip id
    // Chip id 0x19 and ROM id 0x17 with version 2.14.0, patch 3, customer 0 and build 5 give
    // "1917.2.14.0.3.0.5". The two hexadecimal parts are not padded: a ROM id of 0x05 would give
    // "195".
    dexi_string_printf(version, "%x%x.%u.%u.%u.%u.%u.%u", x[3], x[2], v[3], v[2], v[1], x[0], x[1], v[0]);
    return true;
}

bool sl_updater_cli_update(PipeSide* pipe, const char* firmware_path, bool is_stack_image) {
    (void)pipe;  // the command's standard output is its session
    SlUpdater* updater = sl_updater_alloc();
    // A local is enough, because the updater that holds its address is freed before this function
    // returns.
    CliProgress progress{-1, false};
    sl_updater_set_progress_callback(updater, cli_progress, &progress);
    const uint8_t timeout =
        is_stack_image ? kSlUpdaterStackImageInstallTimeoutSeconds : kSlUpdaterApplicationImageInstallTimeoutSeconds;
    bool success = false;
    for (uint8_t attempt = 0; attempt < kCliAttempts && !success; ++attempt) {
        // Cleared for each attempt, so that a retry prints its progress from the beginning.
        progress = CliProgress{-1, false};
        printf("Update in progress\r");
        fflush(stdout);
        success = sl_updater_run(updater, firmware_path, is_stack_image, timeout, attempt);
        // The last attempt announces no retry: attempt + 1 is then 3 and no longer below the
        // limit.
        if (!success && attempt + 1 < kCliAttempts) printf("Update failed, retrying (%d/%d)\r\n", attempt + 1, kCliAttempts);
    }
    printf(success ? "Update succeeded\r" : "Update failed\r");
    sl_updater_free(updater);
    return success;
}

bool sl_updater_cli_probe(PipeSide* pipe) {
    (void)pipe;
    SlUpdater* updater = sl_updater_alloc();
    DexiString* version = dexi_string_alloc();
    bool success = false;
    for (uint8_t attempt = 0; attempt < kCliAttempts && !success; ++attempt) {
        printf("Probing...\r");
        fflush(stdout);
        // The attempt serves as the baud index here too, but a probe does not get as far as using
        // it, so all tries run alike.
        success = sl_update_probe(updater, attempt, version);
        if (!success && attempt + 1 < kCliAttempts) printf("Probing failed, retrying (%d/%d)\r\n", attempt + 1, kCliAttempts);
    }
    if (success) {
        printf("Success\r\n%s", dexi_string_get_cstr(version));
    } else {
        printf("Probe failed\r");
    }
    dexi_string_free(version);
    sl_updater_free(updater);
    return success;
}
