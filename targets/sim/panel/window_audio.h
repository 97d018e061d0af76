// The speaker through the host's sound card while the simulator's window is open: everything the
// speaker model plays is queued to an SDL audio device. Without an audio device (or any other
// failure to open one) the window runs silently.
#pragma once

// After SDL_Init, on the window's thread. True when a device plays the sound.
bool window_audio_open();
