/*
 * Lines up virtual samples, counted from the program's ticks, with the frames an output plays,
 * through one offset between the two. SetRate comes first and TurnToSound starts the sound clock;
 * then each FramesDue is followed by Rendered, which moves both counts equally and so keeps the
 * offset. Turning, landing and skipping change the offset instead.
 */
#include "frontend/common/sound_clock.h"

#include <algorithm>

namespace frontend {

void SoundClock::SetRate(uint32_t rate_hz) {
  rate_hz_ = rate_hz;
  on_sound_ = false;
  posted_ = 0;
}

int64_t SoundClock::SampleAt(int64_t ticks) const {
  // Whole seconds and the rest apart, as the runner counts its samples.
  const int64_t whole = ticks / pc::kTicksPerSecond, rest = ticks % pc::kTicksPerSecond;
  return whole * rate_hz_ + rest * int64_t(rate_hz_) / pc::kTicksPerSecond;
}

void SoundClock::TurnToSound(int64_t ticks) {
  if (on_sound_ || rate_hz_ == 0) return;
  on_sound_ = true;
  rendered_to_ = SampleAt(ticks);
  virtual_minus_output_ = rendered_to_ - posted_;
  StoodStill();
  SourceChanged();
}

void SoundClock::Land(uint64_t sample) {
  if (!on_sound_) return;
  rendered_to_ = int64_t(sample);
  virtual_minus_output_ = rendered_to_ - posted_;
  StoodStill();
  SourceChanged();
  // The next source render then restarts the drift range; SourceChanged alone resets the baseline
  // but keeps the old range.
  source_rendering_ = false;
}

void SoundClock::StoodStill() { settled_from_ = rendered_to_ + int64_t(kSettleMs * rate_hz_ / 1000.0); }

void SoundClock::RanDry() {
  if (!on_sound_ || rendered_to_ < settled_from_) return;
  // Four counted dry spells take the lead from 70 ms to the 210 ms cap; SetRate does not shrink it
  // again.
  ahead_ms_ = std::min(ahead_ms_ + kWidenMs, kMostAheadMs);
  StoodStill();  // the rest of this dry spell tells nothing new
}

double SoundClock::MsToWait(int64_t ticks, int64_t played) const {
  const int64_t ahead = int64_t(ahead_ms_ * rate_hz_ / 1000.0);
  const int64_t short_by = SampleAt(ticks) - ahead - VirtualOf(played);
  return double(short_by) * 1000.0 / rate_hz_;
}

uint32_t SoundClock::FramesDue(int64_t ticks) {
  if (!on_sound_) return 0;
  int64_t frames = SampleAt(ticks) - rendered_to_;
  if (frames <= 0) return 0;
  const int64_t most = int64_t(kMostRenderMs * rate_hz_ / 1000.0);
  if (frames > most) {
    // The posted count stays put while the virtual side jumps: at 48000 Hz a gap of 20000 skips
    // 8000 and returns 12000.
    virtual_minus_output_ += frames - most;
    rendered_to_ += frames - most;
    frames = most;
  }
  return uint32_t(frames);
}

void SoundClock::Rendered(uint32_t frames, int64_t ticks, bool source) {
  rendered_to_ += frames;
  posted_ += frames;
  if (!source) return;
  source_rendered_ += frames;
  const double drift_ms = double(SampleAt(ticks) - source_start_sample_ - source_rendered_) * 1000.0 / rate_hz_;
  if (!source_rendering_) drift_min_ms_ = drift_max_ms_ = drift_ms;
  source_rendering_ = true;
  drift_min_ms_ = std::min(drift_min_ms_, drift_ms);
  drift_max_ms_ = std::max(drift_max_ms_, drift_ms);
}

void SoundClock::SourceChanged() {
  source_start_sample_ = rendered_to_;
  source_rendered_ = 0;
}

}  // namespace frontend
