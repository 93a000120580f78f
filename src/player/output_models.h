// The player's two sound outputs, between the decoded music and the machine's
// sound output: the Sound Blaster card (clean stereo at the device's rate) and
// the PC speaker (mono, pulse-width levels, a small cone's band-limited
// response). A model pulls the music it needs from a feed, at a rate of its
// own choosing, and knows nothing of what produces it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace player {

// Where an output model takes its music from.
class MusicFeed {
 public:
  virtual ~MusicFeed() = default;
  // Writes `frames` stereo frames (interleaved L, R, about -1..1) at `rate_hz`.
  virtual void Pull(float* stereo, uint32_t frames, uint32_t rate_hz) = 0;
};

class OutputModel {
 public:
  virtual ~OutputModel() = default;
  // Writes (not adds) `frames` stereo frames at the device's `rate_hz`, the
  // music scaled by `gain` (0..1, the player's volume) from the first of
  // them on: whatever the model holds back is scaled when it plays.
  virtual void Render(MusicFeed& feed, float* out, uint32_t frames, uint32_t rate_hz, float gain) = 0;
};

// The PC speaker is driven by the timer chip at 1193182 Hz with a 6-bit pulse
// width: 64 levels, one pulse every 64 timer clocks.
constexpr uint32_t kSpeakerRateHz = 1193182 / 64;
constexpr int kSpeakerLevels = 64;
// The nearest of the speaker's 64 levels (-32..31, in steps of 1/32).
float QuantiseToSpeakerLevel(float sample);

std::unique_ptr<OutputModel> MakeSoundBlasterModel();
std::unique_ptr<OutputModel> MakeSpeakerModel();

}  // namespace player
