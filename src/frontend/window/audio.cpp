// The SDL audio device and its callback: the queued sound, then silence
// for what the queue lacks.
#include "frontend/window/audio.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace window {

namespace {
constexpr int kRateHz = 48000;
constexpr Uint16 kBlockFrames = 1024;  // about 21 ms at 48 kHz
constexpr Uint8 kChannels = 2;
// The queue's room: far more than the program runs ahead of the device.
constexpr uint32_t kQueueSeconds = 2;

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
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    ring_.assign(size_t(have.freq) * kQueueSeconds * kChannels, 0.0f);
    head_ = queued_ = 0;
  }
  rate_hz_ = uint32_t(have.freq);
  latency_frames_ = have.samples;
  last_ask_ns_ = NowNs();
  device_ = device;
  SDL_PauseAudioDevice(device, paused_ ? 1 : 0);
  return true;
}

void AudioOut::Close() {
  if (device_ == 0) return;
  SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  device_ = 0;
}

int64_t AudioOut::NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void AudioOut::Queue(const float* samples, uint32_t frames) {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  const size_t room = ring_.size() / kChannels;
  if (room == 0) return;  // no device
  const size_t take = std::min<size_t>(frames, room - queued_);
  for (size_t i = 0, at = (head_ + queued_) % room; i < take; ++i, at = (at + 1) % room) {
    ring_[at * kChannels] = samples[i * kChannels];
    ring_[at * kChannels + 1] = samples[i * kChannels + 1];
  }
  queued_ += take;
  if (take > 0) fed_ = true;
}

int64_t AudioOut::DropQueued() {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  const int64_t dropped = int64_t(queued_);
  queued_ = 0;
  return dropped;
}

int64_t AudioOut::Played(std::chrono::milliseconds standing) const {
  if (device_ == 0) return -1;
  if (!paused_ && NowNs() - last_ask_ns_ > std::chrono::nanoseconds(standing).count()) return -1;
  return played_;
}

bool AudioOut::HeardNow(std::chrono::milliseconds standing, int64_t& heard) {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  const int64_t played = Played(standing);
  if (played < 0) return false;
  const int64_t since_ask = int64_t(double(NowNs() - last_ask_ns_) * rate_hz_ / 1e9);
  heard = played - last_taken_ + std::clamp<int64_t>(since_ask, 0, last_taken_) - int64_t(latency_frames_);
  return true;
}

void AudioOut::SetPaused(bool paused) {
  // The device's time off is no standing.
  if (!paused) last_ask_ns_ = NowNs();
  paused_ = paused;
  if (device_ != 0) SDL_PauseAudioDevice(device_, paused ? 1 : 0);
}

void AudioOut::Callback(void* self, Uint8* stream, int bytes) {
  static_cast<AudioOut*>(self)->Fill(reinterpret_cast<float*>(stream),
                                     uint32_t(size_t(bytes) / (sizeof(float) * kChannels)));
}

void AudioOut::Fill(float* out, uint32_t frames) {
  size_t taken = 0;
  bool fed = false;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    last_ask_ns_ = NowNs();
    const size_t room = ring_.size() / kChannels;
    taken = std::min<size_t>(frames, queued_);
    for (size_t i = 0; i < taken; ++i, head_ = (head_ + 1) % room) {
      out[i * kChannels] = ring_[head_ * kChannels];
      out[i * kChannels + 1] = ring_[head_ * kChannels + 1];
    }
    queued_ -= taken;
    fed = fed_;
    played_ += int64_t(taken);
    last_taken_ = int64_t(taken);
  }
  std::memset(out + taken * kChannels, 0, (frames - taken) * kChannels * sizeof(float));
  if (fed) starved_ += int64_t(frames - taken);
  const float gain = muted_ ? 0.0f : float(volume_percent_) / 100.0f;
  if (gain != 1.0f)
    for (size_t i = 0; i < size_t(frames) * kChannels; ++i) out[i] *= gain;
}

}  // namespace window
