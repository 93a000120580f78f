/*
 * Zeroes the buffer first, so with no source attached the caller still gets silence.
 */
#include "frontend/common/sound_output.h"

#include <cstring>

namespace frontend {

void SoundOutput::Fill(float* out, uint32_t frames, uint32_t rate_hz) {
  std::memset(out, 0, size_t(frames) * kChannels * sizeof(float));
  if (source_) source_->Render(out, frames, rate_hz);
}

}  // namespace frontend
