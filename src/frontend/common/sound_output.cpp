#include "frontend/common/sound_output.h"

#include <cstring>

namespace frontend {

void SoundOutput::SetSource(pc::SoundSource* source, std::chrono::milliseconds play_out) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (source_ && source != source_ && play_out.count() > 0)
    rendered_.wait_for(lock, play_out, [this] { return source_->CaughtUp(); });
  source_ = source;
}

void SoundOutput::Fill(float* out, uint32_t frames, uint32_t rate_hz) {
  std::memset(out, 0, size_t(frames) * kChannels * sizeof(float));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (source_) source_->Render(out, frames, rate_hz);
  }
  rendered_.notify_all();
}

}  // namespace frontend
