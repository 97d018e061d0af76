// The serial audio interface (SAI1) feeding the speaker's amplifier: 16-bit mono samples at
// 44100 per second, read by circular DMA from a buffer the audio service owns. The DMA interrupt
// reports each half of the buffer as played.
#pragma once

#include <cstddef>
#include <cstdint>

enum DexiHalSaiEvent : uint8_t {
    DexiHalSaiEventHalfTransfer = 0,      // the first half has been played
    DexiHalSaiEventTransferComplete = 1,  // the second half has been played; the DMA wraps
};

// Runs in interrupt context.
typedef void (*DexiHalSaiCallback)(DexiHalSaiEvent event, void* context);

constexpr uint32_t kDexiHalSaiSampleRate = 44100;

// The circular buffer of `samples` samples (an even count); it must stay valid while the SAI runs.
void dexi_hal_sai_set_buffer(int16_t* buffer, size_t samples);
void dexi_hal_sai_set_callback(DexiHalSaiCallback callback, void* context);
// Starts playing from the first sample of the buffer; the amplifier is switched on.
void dexi_hal_sai_start(void);
// Stops at once (what the DMA has not sent is not played); the amplifier is switched off.
void dexi_hal_sai_stop(void);
