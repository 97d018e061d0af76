// "/api/input": POST "?key=NAME" gives the first key whose name begins with NAME a short press;
// a WebSocket on the same path takes messages such as {"ok":1} (press and hold) and {"ok":0}
// (release). The held keys are one state for all input WebSockets; a socket that closes
// releases what is held, so a client that goes away never leaves a key down.
#include "web_srv/http_api_input.h"

#include <cstdlib>
#include <cstring>

#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "toolbox/json_document.h"

namespace {

// Turns web requests into key events. http_api_input_callback sends a POST to a one-off press and
// a WebSocket request to an upgrade that hooks the message and close handlers onto the connection.
// Those handlers share the InputKeyState made by http_api_input_alloc, whose arrays are indexed by
// position in input_keys. Events go out when a key's held state changes, and the socket count
// rises on upgrade and falls on close.
constexpr const char* kTag = "HttpInput";

struct KeyName {
    const char* name;
    InputKey key;
};

// In matching order: the wheel's names are as the owner sees the list move.
constexpr KeyName input_keys[kApiInputKeyCount] = {
    {"up", InputKeyDown},     {"down", InputKeyUp},       {"ok", InputKeyOk},    {"back", InputKeyBack},
    {"start", InputKeyStart}, {"kuvo", InputKeyKuvo},     {"custom", InputKeyCustom},
    {"off", InputKeyOff},     {"apps", InputKeyApps},     {"settings", InputKeySettings},
};

// The first key whose name begins with `prefix`; an empty prefix names none.
const KeyName* find_key(const char* prefix) {
    const size_t length = strlen(prefix);
    // strncmp over zero characters reports a match, so without this an empty name would press the
    // first key of the table.
    if (length == 0) return nullptr;
    for (const KeyName& entry : input_keys) {
        // Table order settles ties: "s" gives "start" and "se" gives "settings". "okay" finds
        // nothing, as it is longer than "ok".
        if (strncmp(entry.name, prefix, length) == 0) return &entry;
    }
    return nullptr;
}

// Pair each call with close_input. The callers here first check that the record exists.
Input* open_input() { return static_cast<Input*>(dexi_record_open(RECORD_INPUT)); }
void close_input() { dexi_record_close(RECORD_INPUT); }

void reply_busy(NetConn* c) { http_reply_error(c, 503, "Input service not available"); }

void input_websocket_on_message(NetConn* c, NetWsMessage* message) {
    if (message->opcode != NetWsOpcodeText && message->opcode != NetWsOpcodeBinary) return;
    auto* keys = static_cast<InputKeyState*>(connection_context(c)->ws.context);
    if (message->data.len > kApiInputMessageMax) {
        DEXI_LOG_W(kTag, "WS message of %zu bytes refused", message->data.len);
        // 1009 is the WebSocket close code for a message that is too big. It is sent high byte
        // first: 3, then 241.
        const uint8_t too_big[2] = {1009 >> 8, 1009 & 0xFF};
        net_ws_send(c, too_big, sizeof(too_big), NetWsOpcodeClose);
        c->is_draining = true;
        return;
    }
    // While the input service is absent the message is dropped, and the socket stays open.
    if (!dexi_record_exists(RECORD_INPUT)) return;
    // A message that is not a JSON object, or is an empty one, ends the connection.
    if (!input_key_state_apply(keys, open_input(), message->data.ptr, message->data.len)) c->is_draining = true;
    close_input();
}

void input_websocket_on_close(NetConn* c) {
    ConnectionContext* context = connection_context(c);
    auto* keys = static_cast<InputKeyState*>(context->ws.context);
    if (dexi_record_exists(RECORD_INPUT)) {
        input_key_state_release_all(keys, open_input());
        close_input();
    }
    // Matches the increment in open_websocket, which runs just for sockets that got this handler.
    keys->websocket_count--;
    *context = ConnectionContext{};
    DEXI_LOG_I(kTag, "WS close");
}

void open_websocket(InputKeyState* keys, NetConn* c, NetHttpMessage* hm) {
    // The cap is tested before the upgrade, while the refusal can still be an ordinary HTTP reply.
    if (keys->websocket_count >= kApiInputWebSocketsMax) {
        DEXI_LOG_W(kTag, "WS refused: %zu input sockets are open", keys->websocket_count);
        http_reply_error(c, 503, "Too many input connections");
        return;
    }
    if (!net_ws_upgrade(c, hm, nullptr)) return;  // it answered 400
    ConnectionContext* context = connection_context(c);
    context->ws.on_message = input_websocket_on_message;
    context->ws.on_close = input_websocket_on_close;
    context->ws.context = keys;
    // Counted after the upgrade has succeeded, so a failed handshake takes up no place.
    keys->websocket_count++;
}

void press_by_name(NetConn* c, NetHttpMessage* hm) {
    char name[kApiInputKeyNameMax + 1];
    // The buffer is read just when a value was found; a missing or unknown key ends in the same
    // 400.
    const KeyName* key = net_http_get_var(&hm->query, "key", name, sizeof(name)) > 0 ? find_key(name) : nullptr;
    if (key == nullptr) {
        http_reply_error(c, 400, "Bad Request");
        return;
    }
    if (!dexi_record_exists(RECORD_INPUT)) return reply_busy(c);
    // This path bypasses InputKeyState, so a key held by a WebSocket stays marked as held.
    input_key_toggle(open_input(), key->key);
    close_input();
    http_reply_ok(c);
}

}  // namespace

bool input_key_state_apply(InputKeyState* keys, Input* input, const char* data, size_t size) {
    cJSON* root = json_document_parse_object(data, size, nullptr);
    // An object without members counts as a bad message, but one with unknown names is accepted
    // and changes nothing.
    if (root == nullptr || root->child == nullptr) {
        cJSON_Delete(root);
        return false;
    }
    // Keys are handled in table order, not in the message's order: {"back":1,"ok":1} presses "ok"
    // first.
    for (size_t i = 0; i < kApiInputKeyCount; i++) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, input_keys[i].name);
        int32_t value = -1;
        if (item == nullptr || !json_document_number_to_int32(item, &value)) continue;
        // The held state filters repeats: a second {"ok":1} sends no second press, and {"ok":0}
        // for a key that is up sends nothing. Numbers other than 0 and 1 are ignored.
        if (value == 1 && !keys->state[i]) {
            keys->state[i] = true;
            input_key_press(input, keys->key[i]);
        } else if (value == 0 && keys->state[i]) {
            keys->state[i] = false;
            input_key_release(input, keys->key[i]);
        }
    }
    cJSON_Delete(root);
    return true;
}

void input_key_state_release_all(InputKeyState* keys, Input* input) {
    for (size_t i = 0; i < kApiInputKeyCount; i++) {
        if (!keys->state[i]) continue;
        // Clearing the mark makes a repeated call harmless, as a key is released once per press.
        keys->state[i] = false;
        input_key_release(input, keys->key[i]);
    }
}

void* http_api_input_alloc(void) {
    // Zeroed memory means that no key is held and no socket is counted.
    auto* keys = static_cast<InputKeyState*>(calloc(1, sizeof(InputKeyState)));
    for (size_t i = 0; i < kApiInputKeyCount; i++) keys->key[i] = input_keys[i].key;
    return keys;
}

// Open sockets keep a pointer to this state and use it when they close, so they must be gone
// before it is freed.
void http_api_input_free(void* ctx) { free(ctx); }

bool http_api_input_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx) {
    // False leaves a longer path unhandled; the branches below answer the request themselves,
    // errors included, and so end in true.
    if (!dexi_string_empty(path)) return false;
    auto* keys = static_cast<InputKeyState*>(ctx);
    if (method == HttpMethodWebSocket) {
        open_websocket(keys, c, hm);
    } else if (method == HttpMethodPost) {
        press_by_name(c, hm);
    } else {
        http_reply_error(c, 405, "Method Not Allowed");
    }
    return true;
}
