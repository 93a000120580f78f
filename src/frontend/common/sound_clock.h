// The show's clock while a sound output plays: the sound that has been heard,
// as a media player holds its picture to its sound. Every frontend with a
// speaker keeps it the same way:
//   - the output counts the frames it has played of those the program posted
//     to it; silence it plays because its queue ran dry is not counted;
//   - the program runs at most AheadMs() ahead of that count (kAheadMs, more
//     where the output has run dry on a program that keeps coming late), and
//     at each of its hooks renders its sound up to its own time, never ahead
//     of it, so the music cannot drift against the show's clock;
//   - each changed VGA frame waits with the output frame of its moment and is
//     shown once that frame has been heard;
//   - a stall of the program or of the output empties the output's queue:
//     the played count stops, and the clock, the program and the picture stop
//     with it and go on together where they were;
//   - without an output that plays, the host's wall clock holds the clock;
//     when one plays again the clock turns back to it from the program's
//     time, and the sound the program made meanwhile is skipped.
// Nothing here is thread-safe: the program's thread owns the clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>

#include "pc/machine.h"

namespace frontend {

class SoundClock {
 public:
  // How far the program runs ahead of the played sound: the output's queue.
  // A stall longer than that pauses sound and picture together.
  static constexpr double kAheadMs = 70;
  // Each time the output runs dry while the sound plays on (not just after
  // a landing or the turn to the sound, where the program stood on purpose)
  // the queue grows by a step, up to the most, as a jitter buffer does: a
  // program woken late now and then (a browser's timers) is held by it.
  static constexpr double kWidenMs = 35;
  static constexpr double kMostAheadMs = 210;
  // How long after a landing, the turn to the sound or a pause a dry output
  // is the stand it made, not lateness.
  static constexpr double kSettleMs = 500;
  // A longer gap between two renders (a skip after the output stood) is
  // skipped, sound and picture alike, never caught up.
  static constexpr double kMostRenderMs = 250;
  // An output that has played nothing for this long while the program waits
  // for it counts as none: the wall clock takes over.
  static constexpr double kStandingOutputMs = 500;

  // A new output at `rate_hz` (0: none) that has played nothing yet; the
  // wall clock holds the clock until TurnToSound.
  void SetRate(uint32_t rate_hz);
  uint32_t rate_hz() const { return rate_hz_; }
  // The virtual sample that plays at `ticks`: n at n / rate s.
  int64_t SampleAt(int64_t ticks) const;

  bool OnSound() const { return on_sound_; }
  // The output plays: on the wall clock until now, the clock turns to it at
  // `ticks` (what is queued counts as ending now). Nothing when already on it.
  void TurnToSound(int64_t ticks);
  // The output stopped playing: the wall clock from here.
  void TurnToWall() { on_sound_ = false; }
  // A jump landed: the song goes on from `sample`, the virtual sample the
  // replay rendered up to, heard once what is queued has played.
  void Land(uint64_t sample);
  // `frames` posted to the output were taken back before they played (a
  // jump drops what the run before it had queued).
  void Unpost(int64_t frames) { posted_ -= frames; }
  // The same told after the landing that dropped them: the output's next
  // frame is still the landing's sample.
  void Dropped(int64_t frames) {
    posted_ -= frames;
    virtual_minus_output_ += frames;
  }

  // How far the program runs ahead of the played sound now.
  double AheadMs() const { return ahead_ms_; }
  // The output played silence for want of sound: the queue grows by a step
  // unless the clock has only just landed, turned to the sound, stood or
  // grown (one dry spell, told quantum by quantum, is one step).
  void RanDry();
  // The program stood on purpose (a pause) and goes on: a dry output in the
  // next moment is that stand.
  void StoodStill();

  // The virtual sample of the output frame `played` (a count of posted frames).
  int64_t VirtualOf(int64_t played) const { return played + virtual_minus_output_; }
  // The output frame at which virtual sample `sample` plays.
  int64_t OutputOf(int64_t sample) const { return sample - virtual_minus_output_; }
  // How long the program at `ticks` has to wait for the output, which has
  // played `played` frames, to be no more than AheadMs() behind it (<= 0: none).
  double MsToWait(int64_t ticks, int64_t played) const;
  // The frames to render at `ticks` to reach the program's time; a gap of
  // more than kMostRenderMs is skipped first. Call Rendered with them.
  uint32_t FramesDue(int64_t ticks);
  // `frames` were rendered up to `ticks` and posted to the output; `source`:
  // from a sound source (the music), not silence.
  void Rendered(uint32_t frames, int64_t ticks, bool source);
  // A new source starts at the next render (for the drift figure).
  void SourceChanged();
  // The virtual sample rendered up to; the frames posted to the output so far.
  int64_t RenderedTo() const { return rendered_to_; }
  int64_t Posted() const { return posted_; }
  // How far the music the output plays has moved against the program's clock
  // since it started: the widest spread seen, in ms (one render block at most
  // when they hold together).
  double DriftSpreadMs() const { return drift_max_ms_ - drift_min_ms_; }

 private:
  uint32_t rate_hz_ = 0;
  bool on_sound_ = false;
  int64_t posted_ = 0;
  int64_t rendered_to_ = 0;
  int64_t virtual_minus_output_ = 0;
  int64_t settled_from_ = 0;  // the rendered sample from which a dry output counts
  double ahead_ms_ = kAheadMs;
  int64_t source_start_sample_ = 0;
  int64_t source_rendered_ = 0;
  bool source_rendering_ = false;
  double drift_min_ms_ = 0, drift_max_ms_ = 0;
};

// Changed VGA frames waiting for the sound of their moment, oldest first,
// each with the sample at which it is due (on the host's own count: virtual
// samples or output frames; kAtOnce on the wall clock).
template <typename Frame>
class DueFrames {
 public:
  // No clock moves more than this many on: the oldest go.
  static constexpr size_t kMost = 32;
  static constexpr int64_t kAtOnce = std::numeric_limits<int64_t>::min();

  void Push(int64_t due, double ms, Frame frame) {
    if (pending_.size() >= kMost) pending_.pop_front();
    pending_.push_back({due, ms, std::move(frame)});
  }
  // Moves the newest frame due by sample `heard` into `out` (with its
  // virtual ms and the sample it was due at) and drops those before it;
  // false when none is due.
  bool TakeDue(int64_t heard, Frame& out, double& ms, int64_t& due) {
    size_t count = 0;
    while (count < pending_.size() && pending_[count].due <= heard) ++count;
    if (count == 0) return false;
    out = std::move(pending_[count - 1].frame);
    ms = pending_[count - 1].ms;
    due = pending_[count - 1].due;
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(count));
    return true;
  }
  // The sample at which the oldest waiting frame is due.
  bool NextDue(int64_t& due) const {
    if (pending_.empty()) return false;
    due = pending_.front().due;
    return true;
  }
  void Clear() { pending_.clear(); }
  size_t size() const { return pending_.size(); }

 private:
  struct Pending {
    int64_t due;
    double ms;
    Frame frame;
  };
  std::deque<Pending> pending_;
};

}  // namespace frontend
