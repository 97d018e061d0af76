// The button family "/api/input": a short press by name (POST), and a WebSocket whose JSON
// messages press and release keys and hold them for as long as the client says.
#pragma once

#include "input/input.h"
#include "web_srv/web_srv.h"

constexpr size_t kApiInputKeyCount = 10;
constexpr size_t kApiInputKeyNameMax = 9;        // characters of the "key" query variable
constexpr size_t kApiInputWebSocketsMax = 4;     // input WebSocket clients at once
constexpr size_t kApiInputMessageMax = 256;      // bytes of one WebSocket message

// The family's context, one for the whole server: the keys by name and which of them a WebSocket
// holds pressed (shared by every input WebSocket).
typedef struct {
    InputKey key[kApiInputKeyCount];
    bool state[kApiInputKeyCount];
    size_t websocket_count;
} InputKeyState;

#ifdef __cplusplus
extern "C" {
#endif

void* http_api_input_alloc(void);
void http_api_input_free(void* ctx);
bool http_api_input_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx);

// One WebSocket message applied to the key state (presses and releases go to `input`); false
// when it is no JSON object with members, and the connection should close.
bool input_key_state_apply(InputKeyState* keys, Input* input, const char* data, size_t size);
// Releases every key the state holds.
void input_key_state_release_all(InputKeyState* keys, Input* input);

#ifdef __cplusplus
}
#endif
