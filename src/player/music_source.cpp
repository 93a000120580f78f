// The playing music as a sound source. Render may run on the sound device's
// thread and touches no machine state. The machine tells the source of every
// store to the volume word on the program's thread: a new value there is
// queued with the time of its write for the render to apply at the sample
// that plays then.
#include "player/music_source.h"

#include <algorithm>

#include "pc/machine.h"

namespace player {

namespace {

constexpr uint16_t kFullVolume = 64;

// The output's sample that plays at virtual time `ticks`: sample n at n / rate.
int64_t SampleAt(int64_t ticks, uint32_t rate_hz) { return ticks * int64_t(rate_hz) / pc::kTicksPerSecond; }

}  // namespace

MusicSource::MusicSource(MusicFeed& music, std::unique_ptr<OutputModel> model, const uint8_t* volume_word)
    : music_(music), model_(std::move(model)), volume_word_(volume_word) {}

void MusicSource::OnProgramTime(int64_t ticks) { NoteVolume(ticks, false); }

void MusicSource::OnWatchedWordStored(int64_t ticks) { NoteVolume(ticks, true); }

void MusicSource::NoteVolume(int64_t ticks, bool stored) {
  const uint16_t volume = std::min(pc::LoadWord(volume_word_), kFullVolume);
  if (volume != written_volume_) {
    std::lock_guard lock(mutex_);
    if (written_volume_ == UINT16_MAX) start_ticks_ = ticks;
    written_volume_ = volume;
    // Stores one after another at one time, with no frame, wait or key test
    // between them, leave only the last in memory: the last replaces the
    // others. (The render never takes a write at the program's present time.)
    if (stored && last_note_stored_ && !writes_.empty() && writes_.back().ticks == ticks) {
      writes_.back().volume = volume;
    } else {
      writes_.push_back({ticks, volume});
    }
  }
  last_note_stored_ = stored;
  program_ticks_.store(ticks, std::memory_order_release);
}

int64_t MusicSource::FrameAt(int64_t ticks, uint32_t rate_hz) const {
  return SampleAt(ticks, rate_hz) - start_sample_;
}

void MusicSource::Render(float* out, uint32_t frames, uint32_t rate_hz) {
  RenderAsOf(out, frames, rate_hz, program_ticks_.load(std::memory_order_acquire));
}

// Behind the program, the queue may hold writes from after `program_ticks`:
// each lies at or past the end of a render asked for at that time (no frame
// renders ahead of the program), so none of them is taken early, nor does the
// first of them end a part before the frames' end.
void MusicSource::RenderBehind(float* out, uint32_t frames, uint32_t rate_hz, int64_t program_ticks) {
  RenderAsOf(out, frames, rate_hz, program_ticks);
}

void MusicSource::RenderAsOf(float* out, uint32_t frames, uint32_t rate_hz, int64_t program_ticks) {
  std::unique_lock lock(mutex_);
  if (!rendering_) {
    rendering_ = true;
    start_sample_ = SampleAt(start_ticks_, rate_hz);
    if (!writes_.empty()) heard_volume_ = writes_.front().volume;  // the volume at the start
  }
  // Never ahead of the program: what it has not reached yet, it may still
  // change. Nor more than one block behind it: a program that fell behind the
  // wall clock and caught up again leaves no lasting delay; a write that the
  // stream skips past so is heard at the block's start.
  const int64_t program_sample = SampleAt(program_ticks, rate_hz);
  const int64_t end = frames_rendered_ + int64_t(frames);
  if (start_sample_ + end > program_sample) start_sample_ = program_sample - end;
  if (start_sample_ + end < program_sample - int64_t(frames)) start_sample_ = program_sample - int64_t(frames) - end;
  uint32_t done = 0;
  while (done < frames) {
    uint32_t until = frames;
    while (!writes_.empty()) {
      const VolumeWrite& w = writes_.front();
      const int64_t at = FrameAt(w.ticks, rate_hz) - frames_rendered_;
      if (at > int64_t(done)) {
        until = uint32_t(std::min<int64_t>(at, frames));
        break;
      }
      if (w.volume != heard_volume_ || !announced_) {
        announced_ = true;
        heard_volume_ = w.volume;
        events_.emplace_back(w.ticks, "player volume " + std::to_string(w.volume));
      }
      writes_.pop_front();
    }
    lock.unlock();
    RenderPart(out + 2 * size_t(done), until - done, rate_hz);
    lock.lock();
    done = until;
  }
  frames_rendered_ = end;
  rendered_to_sample_.store(start_sample_ + end, std::memory_order_release);
  rate_hz_.store(rate_hz, std::memory_order_release);
}

void MusicSource::RenderPart(float* out, uint32_t frames, uint32_t rate_hz) {
  mix_.resize(size_t(frames) * 2);
  model_->Render(music_, mix_.data(), frames, rate_hz, float(heard_volume_) / float(kFullVolume));
  for (size_t i = 0; i < mix_.size(); ++i) out[i] += mix_[i];
}

bool MusicSource::CaughtUp() const {
  const uint32_t rate_hz = rate_hz_.load(std::memory_order_acquire);
  if (rate_hz == 0) return false;  // nothing rendered yet
  return rendered_to_sample_.load(std::memory_order_acquire) >=
         SampleAt(program_ticks_.load(std::memory_order_acquire), rate_hz);
}

void MusicSource::DrainEvents(const std::function<void(int64_t ticks, std::string_view event)>& emit) {
  std::vector<std::pair<int64_t, std::string>> events;
  {
    std::lock_guard lock(mutex_);
    events.swap(events_);
  }
  for (const auto& [ticks, event] : events) emit(ticks, event);
}

}  // namespace player
