// The window's sound output: an SDL audio device whose callback pulls the
// machine's current sound source, 48 kHz stereo in blocks of about 20 ms.
#pragma once

#include <SDL.h>

#include "frontend/common/sound_output.h"
#include "pc/pc.h"

namespace window {

class AudioOut {
 public:
  AudioOut() = default;
  AudioOut(const AudioOut&) = delete;
  AudioOut& operator=(const AudioOut&) = delete;
  ~AudioOut() { Close(); }

  // Opens and starts the device; false (with one line on standard error)
  // when there is none, and the show runs silent.
  bool Open();
  void Close();
  // Swaps the source under the lock the callback renders under: once this
  // returns, no Render runs or will run on the old source. The old source is
  // first played out up to the program's time (at most 80 ms).
  void SetSource(pc::SoundSource* source);

 private:
  static void Callback(void* self, Uint8* stream, int bytes);
  void Fill(float* out, uint32_t frames);

  SDL_AudioDeviceID device_ = 0;
  uint32_t rate_hz_ = 48000;
  frontend::SoundOutput output_;
};

}  // namespace window
