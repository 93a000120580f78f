#include "frontend/common/sound_output.h"

#include <cstring>

namespace frontend {

void SoundOutput::SetSource(pc::SoundSource* source) {
  std::lock_guard<std::mutex> lock(mutex_);
  source_ = source;
}

void SoundOutput::Fill(float* out, uint32_t frames, uint32_t rate_hz) {
  std::memset(out, 0, size_t(frames) * kChannels * sizeof(float));
  std::lock_guard<std::mutex> lock(mutex_);
  if (source_) source_->Render(out, frames, rate_hz);
}

}  // namespace frontend
