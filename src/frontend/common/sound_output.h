// The sound output every frontend with a speaker shares: the machine's current
// sound source, rendered on the program's own thread up to the program's time
// (see sound_clock.h), so that a source is never rendered after the program
// has detached it.
#pragma once

#include <cstdint>

#include "pc/host_side.h"

namespace frontend {

class SoundOutput {
 public:
  static constexpr uint32_t kChannels = 2;

  void SetSource(pc::SoundSource* source) { source_ = source; }
  // Writes `frames` interleaved stereo frames at `rate_hz`: silence, then
  // whatever the current source adds.
  void Fill(float* out, uint32_t frames, uint32_t rate_hz);

 private:
  pc::SoundSource* source_ = nullptr;
};

}  // namespace frontend
