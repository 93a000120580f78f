// The playing music as a sound source. Render may run on the sound device's
// thread: it reads the volume word with one atomic 16-bit load, touches no
// machine state, and notes volume changes for the program's thread to drain.
#include "player/music_source.h"

#include <algorithm>

namespace player {

namespace {

constexpr uint16_t kFullVolume = 64;

// The music scaled by one gain, as the player's mixer applies its volume.
class ScaledFeed : public MusicFeed {
 public:
  ScaledFeed(MusicFeed& music, float gain) : music_(music), gain_(gain) {}
  void Pull(float* stereo, uint32_t frames, uint32_t rate_hz) override {
    music_.Pull(stereo, frames, rate_hz);
    for (uint32_t i = 0; i < frames * 2; ++i) stereo[i] *= gain_;
  }

 private:
  MusicFeed& music_;
  float gain_;
};

}  // namespace

MusicSource::MusicSource(MusicFeed& music, std::unique_ptr<OutputModel> model, const uint8_t* volume_word)
    : music_(music), model_(std::move(model)), volume_word_(volume_word) {}

void MusicSource::Render(float* out, uint32_t frames, uint32_t rate_hz) {
  const uint16_t volume = std::min(pc::LoadWord(volume_word_), kFullVolume);
  if (volume != heard_volume_) {
    heard_volume_ = volume;
    std::lock_guard lock(events_mutex_);
    events_.push_back("player volume " + std::to_string(volume));
  }
  mix_.resize(size_t(frames) * 2);
  ScaledFeed scaled(music_, float(volume) / float(kFullVolume));
  model_->Render(scaled, mix_.data(), frames, rate_hz);
  for (size_t i = 0; i < mix_.size(); ++i) out[i] += mix_[i];
}

void MusicSource::DrainEvents(const std::function<void(std::string_view)>& emit) {
  std::vector<std::string> events;
  {
    std::lock_guard lock(events_mutex_);
    events.swap(events_);
  }
  for (const std::string& event : events) emit(event);
}

}  // namespace player
