// The sound output every frontend with a speaker shares: the machine's current
// sound source, swapped under the lock that rendering from it takes, so that
// the device's side (a callback thread, or the page's render step) never
// touches a source the program has detached.
#pragma once

#include <cstdint>
#include <mutex>

#include "pc/pc.h"

namespace frontend {

class SoundOutput {
 public:
  static constexpr uint32_t kChannels = 2;

  // Once this returns, no Fill runs or will run on the old source.
  void SetSource(pc::SoundSource* source);
  // Writes `frames` interleaved stereo frames at `rate_hz`: silence, then
  // whatever the current source adds.
  void Fill(float* out, uint32_t frames, uint32_t rate_hz);

 private:
  std::mutex mutex_;
  pc::SoundSource* source_ = nullptr;
};

}  // namespace frontend
