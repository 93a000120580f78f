// The window's sound output: an SDL audio device whose callback pulls the
// machine's current sound source, 48 kHz stereo in blocks of about 20 ms,
// at the listener's volume.
#pragma once

#include <SDL.h>

#include <atomic>
#include <chrono>

#include "frontend/common/sound_output.h"
#include "pc/host_side.h"

namespace window {

class AudioOut {
 public:
  AudioOut() = default;
  AudioOut(const AudioOut&) = delete;
  AudioOut& operator=(const AudioOut&) = delete;
  ~AudioOut() { Close(); }

  // Opens and starts the device; false (with one line on standard error)
  // when there is none, and the show runs silent. What the sound library
  // writes to standard error on the way is kept back when no device opens.
  bool Open();
  void Close();
  // Swaps the source under the lock the callback renders under: once this
  // returns, no Render runs or will run on the old source. With `play_out`
  // the old source is first played out up to the program's time (at most
  // 80 ms); a jump cuts it off. Before Open the source is only kept for the
  // device.
  void SetSource(pc::SoundSource* source, bool play_out = true);
  // A paused device asks the source for nothing, so the sound goes on where it stood.
  void SetPaused(bool paused);
  // The listener's volume 0..100 and mute; the machine's own sound is not touched.
  void SetVolume(int percent) { volume_percent_ = percent < 0 ? 0 : percent > 100 ? 100 : percent; }
  int volume() const { return volume_percent_; }
  void SetMuted(bool muted) { muted_ = muted; }
  bool muted() const { return muted_; }
  // The rate the source renders at, the device's own once it is open.
  uint32_t rate_hz() const { return rate_hz_; }

 private:
  static void Callback(void* self, Uint8* stream, int bytes);
  void Fill(float* out, uint32_t frames);

  // Set by the window's thread, read by the demo's at a source swap.
  std::atomic<SDL_AudioDeviceID> device_{0};
  uint32_t rate_hz_ = 48000;
  frontend::SoundOutput output_;
  std::atomic<int> volume_percent_{100};
  std::atomic<bool> muted_{false};
};

}  // namespace window
