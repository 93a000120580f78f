// The sound output every frontend with a speaker shares: the machine's current
// sound source, swapped under the lock that rendering from it takes, so that
// the device's side (a callback thread, or the page's render step) never
// touches a source the program has detached.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "pc/host_side.h"

namespace frontend {

class SoundOutput {
 public:
  static constexpr uint32_t kChannels = 2;

  // Once this returns, no Fill runs or will run on the old source. A device
  // rendering on its own thread renders behind the program: with a
  // `play_out` limit, what the old source owes up to the program's time (the
  // last steps of a fade) is first left to the device for at most that long.
  void SetSource(pc::SoundSource* source, std::chrono::milliseconds play_out = {});
  // Writes `frames` interleaved stereo frames at `rate_hz`: silence, then
  // whatever the current source adds.
  void Fill(float* out, uint32_t frames, uint32_t rate_hz);

 private:
  std::mutex mutex_;
  std::condition_variable rendered_;
  pc::SoundSource* source_ = nullptr;
};

}  // namespace frontend
