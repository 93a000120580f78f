// The player's sound path below the decoder: the volume word's gain on the
// music, and the PC speaker cone's frequency response, each driven by a feed
// of known samples instead of a tune.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "pc/machine.h"
#include "player/music_source.h"
#include "player/output_models.h"

namespace {

// Every frame the same left and right sample.
class ConstantFeed : public player::MusicFeed {
 public:
  ConstantFeed(float left, float right) : left_(left), right_(right) {}
  void Pull(float* stereo, uint32_t frames, uint32_t) override {
    for (uint32_t i = 0; i < frames; ++i) {
      stereo[2 * i] = left_;
      stereo[2 * i + 1] = right_;
    }
  }

 private:
  float left_, right_;
};

// A sine of `hz` on both channels, continuous over pulls at whatever rate.
class SineFeed : public player::MusicFeed {
 public:
  SineFeed(double hz, double amplitude) : hz_(hz), amplitude_(amplitude) {}
  void Pull(float* stereo, uint32_t frames, uint32_t rate_hz) override {
    for (uint32_t i = 0; i < frames; ++i) {
      stereo[2 * i] = stereo[2 * i + 1] = float(amplitude_ * std::sin(2 * std::numbers::pi * cycles_));
      cycles_ += hz_ / double(rate_hz);
    }
  }

 private:
  double hz_, amplitude_, cycles_ = 0;
};

TEST(MusicSourceTest, VolumeWordIsTheGainOutOf64) {
  struct Case {
    uint16_t volume;
    float left, right;
  };
  // Volumes above full play at full: the player caps the word at 64.
  constexpr Case kCases[] = {{64, 0.5f, -0.25f}, {32, 0.25f, -0.125f}, {16, 0.125f, -0.0625f},
                             {0, 0.0f, 0.0f},    {200, 0.5f, -0.25f}};
  for (const Case& c : kCases) {
    ConstantFeed music(0.5f, -0.25f);
    const uint8_t volume_word[2] = {uint8_t(c.volume & 0xFF), uint8_t(c.volume >> 8)};
    player::MusicSource source(music, player::MakeSoundBlasterModel(), volume_word);
    // The program attaches at 0 and has run on for a second: the 64 frames
    // are all behind it.
    source.OnProgramTime(0);
    source.OnProgramTime(pc::kTicksPerSecond);
    std::vector<float> out(2 * 64, 0.0f);
    source.Render(out.data(), 64, 48000);
    EXPECT_EQ(out[0], c.left) << "volume " << c.volume;
    EXPECT_EQ(out[1], c.right) << "volume " << c.volume;
    EXPECT_EQ(out[126], c.left) << "volume " << c.volume;
  }
}

// The RMS a sine of `hz` keeps through the speaker, after its first 0.25 s.
double SpeakerRms(double hz) {
  SineFeed feed(hz, 0.5);
  const auto speaker = player::MakeSpeakerModel();
  constexpr uint32_t kRate = 48000;
  std::vector<float> out(2 * kRate);
  speaker->Render(feed, out.data(), kRate, kRate, 1.0f);
  double sum = 0;
  for (uint32_t i = kRate / 4; i < kRate; ++i) sum += double(out[2 * i]) * out[2 * i];
  return std::sqrt(sum / (kRate - kRate / 4));
}

TEST(SpeakerModelTest, ConeCutsLowsBelow120HzAndHighsAbove4300Hz) {
  // Against 1 kHz, where the cone passes nearly all: at the high-pass corner
  // of 120 Hz a first-order filter keeps 1/sqrt(2), at 40 Hz it keeps
  // 40 / sqrt(40^2 + 120^2) = 0.32. At 4.3 kHz each of the two
  // second-order low-passes keeps 1/sqrt(2), and the pulses' linear
  // interpolation at 18643 Hz keeps sinc^2(4300 / 18643) = 0.84: 0.42 in all.
  const double passband = SpeakerRms(1000);
  ASSERT_GT(passband, 0.3);
  EXPECT_NEAR(SpeakerRms(120) / passband, 0.714, 0.03);
  EXPECT_NEAR(SpeakerRms(4300) / passband, 0.42, 0.03);
  EXPECT_NEAR(SpeakerRms(40) / passband, 0.32, 0.03);
}

// A full-scale square wave swings the pulses between the extreme levels; the
// cone's filters ring past full scale on each edge, and the output must
// stay within the range the card's output keeps too.
TEST(SpeakerModelTest, FullSwingsStayWithinFullScale) {
  class SquareFeed : public player::MusicFeed {
   public:
    void Pull(float* stereo, uint32_t frames, uint32_t rate_hz) override {
      for (uint32_t i = 0; i < frames; ++i, ++n_)
        stereo[2 * i] = stereo[2 * i + 1] = (n_ * 200 / rate_hz) % 2 ? 1.0f : -1.0f;  // 100 Hz
    }

   private:
    uint64_t n_ = 0;
  };
  SquareFeed feed;
  const std::unique_ptr<player::OutputModel> speaker = player::MakeSpeakerModel();
  std::vector<float> out(2 * 48000);
  speaker->Render(feed, out.data(), 48000, 48000, 1.0f);
  float peak = 0;
  for (float s : out) peak = std::max(peak, std::fabs(s));
  EXPECT_LE(peak, 1.0f);
  EXPECT_GT(peak, 0.9f);  // the swings do reach full scale
}

}  // namespace

// The speaker pulls the music a block of pulses ahead of what it plays; a new
// gain must still be heard from the first pulse played after it, exactly as
// if the music itself were that much softer from there on.
TEST(SpeakerModelTest, NewGainIsHeardFromThePulseAfterIt) {
  // The sine, scaled by `gain` from pulse `from` on.
  class SofterFrom : public player::MusicFeed {
   public:
    SofterFrom(uint64_t from, float gain) : from_(from), gain_(gain) {}
    void Pull(float* stereo, uint32_t frames, uint32_t rate_hz) override {
      sine_.Pull(stereo, frames, rate_hz);
      for (uint32_t i = 0; i < frames; ++i, ++pulse_)
        if (pulse_ >= from_) stereo[2 * i] *= gain_, stereo[2 * i + 1] *= gain_;
    }

   private:
    SineFeed sine_{440, 0.9};
    uint64_t from_, pulse_ = 0;
    float gain_;
  };
  constexpr uint32_t kRate = 48000, kAfter = 4800;
  constexpr float kGain = 0.25f;  // a power of two: both ways round the same
  // Early in the first block of pulses, late in it, and in the second.
  for (const uint32_t before : {3u, 500u, 700u}) {
    SineFeed sine(440, 0.9);
    const auto speaker = player::MakeSpeakerModel();
    std::vector<float> heard(2 * (before + kAfter));
    speaker->Render(sine, heard.data(), before, kRate, 1.0f);
    speaker->Render(sine, heard.data() + 2 * before, kAfter, kRate, kGain);
    // A pulse is taken at each whole step of kSpeakerRateHz / kRate output frames.
    SofterFrom softer(uint64_t(before) * player::kSpeakerRateHz / kRate, kGain);
    const auto reference = player::MakeSpeakerModel();
    std::vector<float> expected(heard.size());
    reference->Render(softer, expected.data(), before + kAfter, kRate, 1.0f);
    EXPECT_EQ(heard, expected) << "gain changed after " << before << " frames";
  }
}
