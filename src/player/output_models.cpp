// The Sound Blaster and PC speaker output models.
//
// The card plays the mixed stereo as it is, clipped to its DAC's range. The
// speaker is a one-bit cone driven by pulse-width modulation: the player mixes
// to mono at the timer's pulse rate (1193182 / 64 = 18643 Hz) and sets each
// pulse's width to one of 64 levels. The cone cannot follow the pulses; it
// smooths them into a band-limited wave. That response is modelled at the
// device's rate: a first-order high-pass near 120 Hz (a 2-inch cone moves
// little air below it) and two second-order low-passes at 4.3 kHz (cone mass
// and the case).
#include "player/output_models.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace player {

namespace {

constexpr double kSpeakerHighPassHz = 120.0;
constexpr double kSpeakerLowPassHz = 4300.0;
constexpr uint32_t kSpeakerPullFrames = 256;

class SoundBlasterModel : public OutputModel {
 public:
  void Render(MusicFeed& feed, float* out, uint32_t frames, uint32_t rate_hz, float gain) override {
    feed.Pull(out, frames, rate_hz);
    for (uint32_t i = 0; i < frames * 2; ++i) out[i] = std::clamp(out[i] * gain, -1.0f, 1.0f);
  }
};

// A second-order Butterworth low-pass (bilinear transform).
struct LowPass {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

  void Tune(double cutoff_hz, double rate_hz) {
    const double w = 2.0 * std::numbers::pi * cutoff_hz / rate_hz;
    const double alpha = std::sin(w) / std::numbers::sqrt2;
    const double a0 = 1.0 + alpha;
    b0 = (1.0 - std::cos(w)) / 2.0 / a0;
    b1 = 2.0 * b0;
    b2 = b0;
    a1 = -2.0 * std::cos(w) / a0;
    a2 = (1.0 - alpha) / a0;
  }
  double Step(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// A first-order high-pass.
struct HighPass {
  double a = 1, x1 = 0, y1 = 0;

  void Tune(double cutoff_hz, double rate_hz) {
    const double rc = 1.0 / (2.0 * std::numbers::pi * cutoff_hz);
    a = rc / (rc + 1.0 / rate_hz);
  }
  double Step(double x) {
    y1 = a * (y1 + x - x1);
    x1 = x;
    return y1;
  }
};

class SpeakerModel : public OutputModel {
 public:
  void Render(MusicFeed& feed, float* out, uint32_t frames, uint32_t rate_hz, float gain) override {
    if (rate_hz != tuned_rate_hz_) Tune(rate_hz);
    const double step = double(kSpeakerRateHz) / double(rate_hz);
    for (uint32_t i = 0; i < frames; ++i) {
      phase_ += step;
      while (phase_ >= 1.0) {
        phase_ -= 1.0;
        previous_ = next_;
        next_ = NextPulse(feed, gain);
      }
      const double wave = previous_ + (next_ - previous_) * phase_;
      // The filters ring past full scale on a full swing between the
      // extreme levels; the output clips there as the card's DAC does.
      const float y = std::clamp(float(low_b_.Step(low_a_.Step(high_.Step(wave)))), -1.0f, 1.0f);
      out[2 * i] = y;
      out[2 * i + 1] = y;
    }
  }

 private:
  void Tune(uint32_t rate_hz) {
    tuned_rate_hz_ = rate_hz;
    high_.Tune(kSpeakerHighPassHz, rate_hz);
    low_a_.Tune(kSpeakerLowPassHz, rate_hz);
    low_b_.Tune(kSpeakerLowPassHz, rate_hz);
  }

  // The next pulse's level, mixed to mono from the feed at the pulse rate.
  // The music is pulled a block of pulses ahead; each pulse takes the gain
  // of its own time, when it plays, so that a volume write is heard at the
  // first pulse after it.
  float NextPulse(MusicFeed& feed, float gain) {
    if (next_pulse_ == kSpeakerPullFrames) {
      stereo_.resize(kSpeakerPullFrames * 2);
      feed.Pull(stereo_.data(), kSpeakerPullFrames, kSpeakerRateHz);
      next_pulse_ = 0;
    }
    const float* frame = &stereo_[2 * next_pulse_++];
    return QuantiseToSpeakerLevel(0.5f * (frame[0] * gain + frame[1] * gain));
  }

  uint32_t tuned_rate_hz_ = 0;
  double phase_ = 0;
  double previous_ = 0, next_ = 0;
  std::vector<float> stereo_;
  uint32_t next_pulse_ = kSpeakerPullFrames;  // none pulled yet
  HighPass high_;
  LowPass low_a_, low_b_;
};

}  // namespace

float QuantiseToSpeakerLevel(float sample) {
  constexpr float kHalf = kSpeakerLevels / 2;
  const float level = std::clamp(std::round(sample * kHalf), -kHalf, kHalf - 1);
  return level / kHalf;
}

std::unique_ptr<OutputModel> MakeSoundBlasterModel() { return std::make_unique<SoundBlasterModel>(); }
std::unique_ptr<OutputModel> MakeSpeakerModel() { return std::make_unique<SpeakerModel>(); }

}  // namespace player
