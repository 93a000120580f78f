// The SDL audio device and its callback: silence, then whatever the current
// sound source adds.
#include "frontend/window/audio.h"

#include <cstdio>

namespace window {

namespace {
constexpr int kRateHz = 48000;
constexpr Uint16 kBlockFrames = 1024;  // about 21 ms at 48 kHz
constexpr Uint8 kChannels = 2;
// How long a detach waits at most for the device to play out the old source:
// it renders at most one block behind the program, so two blocks and a margin.
constexpr std::chrono::milliseconds kPlayOutLimit{80};
}  // namespace

bool AudioOut::Open() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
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
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device_ == 0) {
    std::fprintf(stderr, "kvdemo: no sound device (%s); the show runs silent\n", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  rate_hz_ = uint32_t(have.freq);
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void AudioOut::Close() {
  if (device_ == 0) return;
  SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  device_ = 0;
}

void AudioOut::SetSource(pc::SoundSource* source) { output_.SetSource(source, device_ != 0 ? kPlayOutLimit : std::chrono::milliseconds{}); }

void AudioOut::Callback(void* self, Uint8* stream, int bytes) {
  static_cast<AudioOut*>(self)->Fill(reinterpret_cast<float*>(stream),
                                     uint32_t(size_t(bytes) / (sizeof(float) * kChannels)));
}

void AudioOut::Fill(float* out, uint32_t frames) { output_.Fill(out, frames, rate_hz_); }

}  // namespace window
