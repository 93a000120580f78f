// The SDL audio device and its callback: silence, then whatever the current
// sound source adds.
#include "frontend/window/audio.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

namespace window {

namespace {
constexpr int kRateHz = 48000;
constexpr Uint16 kBlockFrames = 1024;  // about 21 ms at 48 kHz
constexpr Uint8 kChannels = 2;
// How long a detach waits at most for the device to play out the old source:
// it renders at most one block behind the program, so two blocks and a margin.
constexpr std::chrono::milliseconds kPlayOutLimit{80};

// Standard error set aside into memory while the sound library looks for a
// device: ALSA and its friends write lines of their own as they fail, which
// say nothing more than the one line kvdemo gives. They go out after all
// when a device opens.
class HeldStderr {
 public:
  HeldStderr() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    held_ = ::memfd_create("kvdemo-sound-notes", MFD_CLOEXEC);
    if (saved_ < 0 || held_ < 0 || ::dup2(held_, STDERR_FILENO) < 0) Restore();
  }
  ~HeldStderr() { Release(false); }
  // Puts standard error back; with `pass_on` what was held goes out on it.
  void Release(bool pass_on) {
    if (held_ < 0) return;
    std::fflush(stderr);
    Restore();
    if (pass_on && ::lseek(held_, 0, SEEK_SET) == 0) {
      char buffer[4096];
      ssize_t n = 0;
      while ((n = ::read(held_, buffer, sizeof buffer)) > 0)
        if (::write(STDERR_FILENO, buffer, size_t(n)) != n) break;
    }
    ::close(held_);
    held_ = -1;
  }

 private:
  void Restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
  }
  int saved_ = -1;
  int held_ = -1;
};

}  // namespace

bool AudioOut::Open() {
  HeldStderr library_notes;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    library_notes.Release(false);
    std::fprintf(stderr, "kvdemo: no sound (%s); the show runs silent\n", SDL_GetError());
    return false;
  }
  SDL_AudioSpec want{};
  want.freq = kRateHz;
  want.format = AUDIO_F32SYS;
  want.channels = kChannels;
  want.samples = kBlockFrames;
  want.callback = &AudioOut::Callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  // The format and channel count stay as asked (SDL converts); the rate may
  // be the device's own, and the source renders at that rate.
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device == 0) {
    library_notes.Release(false);
    std::fprintf(stderr, "kvdemo: no sound device (%s); the show runs silent\n", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  library_notes.Release(true);
  rate_hz_ = uint32_t(have.freq);
  device_ = device;
  SDL_PauseAudioDevice(device, 0);
  return true;
}

void AudioOut::Close() {
  if (device_ == 0) return;
  SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  device_ = 0;
}

void AudioOut::SetSource(pc::SoundSource* source, bool play_out) {
  output_.SetSource(source, device_ != 0 && play_out ? kPlayOutLimit : std::chrono::milliseconds{});
}

void AudioOut::SetPaused(bool paused) {
  if (device_ != 0) SDL_PauseAudioDevice(device_, paused ? 1 : 0);
}

void AudioOut::Callback(void* self, Uint8* stream, int bytes) {
  static_cast<AudioOut*>(self)->Fill(reinterpret_cast<float*>(stream),
                                     uint32_t(size_t(bytes) / (sizeof(float) * kChannels)));
}

void AudioOut::Fill(float* out, uint32_t frames) {
  output_.Fill(out, frames, rate_hz_);
  const float gain = muted_ ? 0.0f : float(volume_percent_) / 100.0f;
  if (gain != 1.0f)
    for (size_t i = 0; i < size_t(frames) * kChannels; ++i) out[i] *= gain;
}

}  // namespace window
