#include "frontend/web/host.h"

#include <emscripten.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "frontend/common/frame_change.h"

namespace web {

namespace {

const pc::PowerOff kPageClosed{0, "page closed"};
// Behind the wall clock by more than this (a busy or throttled machine), the
// show takes up from now instead of racing to catch up.
constexpr double kMostLagMs = 250;
// The rate a jump renders the sound at while the page has no output.
constexpr uint32_t kSilentRateHz = 48000;
constexpr uint8_t kF1Scan = 0x3B;
// However busy the demo, the worker gets a turn this often.
constexpr double kYieldEveryMs = 16;
constexpr double kHiddenPollMs = 100;
// The program runs this far ahead of the heard sound: the output's queue.
// A stall of the machine longer than that pauses sound and picture together.
constexpr double kSoundAheadMs = 70;
// Asleep for the sound, the program looks at the heard sound this often.
constexpr double kSoundPollMs = 8;
// The sound is rendered up to the program's time at each of its frames; a
// longer gap (a skip after the output stood) is skipped, never caught up.
constexpr double kMostRenderMs = 250;
// The energy envelope of the rendered sound, for the page's tests: one value per window.
constexpr uint32_t kEnvelopeWindowsPerSecond = 100;

}  // namespace

// Frames of sound the page's output has played (of those posted); -1 while
// it has none that plays (none, suspended, or a device that stands).
EM_JS(double, kv_page_audio_heard, (), { return Module.kvAudio ? Module.kvAudio.heard() : -1; });
// The run's timeline, for the page's tests and the curious (Module.kvTimeline).
EM_JS(void, kv_page_timeline, (double ms, const char* event, size_t bytes), {
  if (Module.kvTimeline) Module.kvTimeline.push(ms.toFixed(3) + ' ' + UTF8ToString(event, bytes));
});
// Sleeps `ms` through Asyncify; the page may wake the program early
// (Module.kvWake) to end it there and then when the page is left.
EM_JS(void, kv_page_sleep, (double ms), {
  Asyncify.handleSleep(function(wakeUp) {
    var timer = setTimeout(function() {
      Module.kvWake = null;
      wakeUp();
    }, ms);
    Module.kvWake = function() {
      clearTimeout(timer);
      Module.kvWake = null;
      wakeUp();
    };
  });
});
// A changed frame has been made: the worker hands it to the page there and
// then (Module.kvFrameMade), however long the program runs before its next sleep.
EM_JS(void, kv_page_frame_made, (), {
  if (Module.kvFrameMade) Module.kvFrameMade();
});
EM_JS(void, kv_page_audio_post, (const float* samples, uint32_t frames), {
  Module.kvAudio.post(HEAPF32.slice(samples >> 2, (samples >> 2) + frames * 2));
});

frontend::HostAction PageHost::KeyDown(frontend::KeyUsage usage, frontend::KeyModifiers mods) {
  const frontend::HostAction action = frontend::HostActionOf(usage, mods);
  if (action != frontend::HostAction::kNone) return action;
  held_mods_ = mods;
  typematic_.Press(usage, emscripten_get_now());
  if (const auto key = frontend::TranslateKey(usage, mods)) keys_.push_back(*key);
  return action;
}

void PageHost::Start(const pc::Machine* machine) {
  machine_ = machine;
  start_ms_ = last_yield_ms_ = emscripten_get_now();
}

void PageHost::StartAudio(uint32_t rate_hz) {
  rate_hz_ = rate_hz;
  audio_clock_ = false;
  posted_ = 0;
  if (rate_hz) envelope_.clear();  // kept for the tests once the sound has closed
}

int64_t PageHost::SampleAt(int64_t ticks) const {
  // Whole seconds and the rest apart, as the runner counts its samples.
  const int64_t whole = ticks / pc::kTicksPerSecond, rest = ticks % pc::kTicksPerSecond;
  return whole * rate_hz_ + rest * int64_t(rate_hz_) / pc::kTicksPerSecond;
}

void PageHost::OnFrame(const pc::Frame& frame, uint64_t /*frame_number*/, int64_t ticks) {
  if (!frontend::KeepIfChanged(frame, changed_) && any_frame_) return;
  any_frame_ = true;
  // More waiting than this means nobody takes them: the oldest go.
  if (pending_.size() >= 32) pending_.pop_front();
  pending_.push_back({pc::TicksToMs(ticks), frame});
  kv_page_frame_made();
}

bool PageHost::TakeFrame() {
  if (pending_.empty()) return false;
  latest_ = std::move(pending_.front().frame);
  presented_ms_ = pending_.front().ms;
  pending_.pop_front();
  const size_t pixels = size_t(latest_.width) * size_t(latest_.height);
  rgba_.resize(pixels * 4);
  for (size_t i = 0; i < pixels && i * 3 + 2 < latest_.rgb.size(); ++i) {
    rgba_[i * 4] = latest_.rgb[i * 3];
    rgba_[i * 4 + 1] = latest_.rgb[i * 3 + 1];
    rgba_[i * 4 + 2] = latest_.rgb[i * 3 + 2];
    rgba_[i * 4 + 3] = 0xFF;
  }
  return true;
}

double PageHost::OutputMs(double played) const {
  if (!audio_clock_) return -1;
  return (played + double(virtual_minus_output_)) * 1000.0 / rate_hz_;
}

double PageHost::RenderedMs() const { return audio_clock_ ? double(rendered_to_) * 1000.0 / rate_hz_ : -1; }

double PageHost::ClockMs() {
  const double heard = audio_clock_ ? kv_page_audio_heard() : -1;
  if (heard < 0) return virtual_ms_;
  return (heard + double(virtual_minus_output_)) * 1000.0 / rate_hz_;
}

const uint16_t* PageHost::TextCells() const {
  if (machine_) return machine_->vga().text.data();
  return ended_ ? final_vga_.text.data() : nullptr;
}

void PageHost::KeepFinalScreen(const pc::Machine& machine) {
  final_vga_ = machine.vga();
  final_frame_ = machine.FramesShown();
  ended_ = true;
  audio_clock_ = false;
  ShowFinalScreen(0);
}

void PageHost::ShowFinalScreen(uint64_t frames_later) {
  if (!ended_) return;
  pc::Frame frame;
  pc::ScanOut(final_vga_, final_frame_ + frames_later, frame);
  OnFrame(frame, final_frame_ + frames_later, 0);
}

void PageHost::OnTime(pc::Machine& machine, int64_t ticks) {
  if (quit_) throw kPageClosed;
  virtual_ms_ = pc::TicksToMs(ticks);
  if (MakeJump(machine, ticks)) return;  // a jump back leaves by an exception
  TakeKeys(machine);
  DrainSoundEvents();
  HoldBackTo(ticks);
  RenderTo(ticks);
}

void PageHost::OnTimeline(int64_t ticks, std::string_view event) {
  kv_page_timeline(pc::TicksToMs(ticks), event.data(), event.size());
}

void PageHost::DrainSoundEvents() {
  if (source_) source_->DrainEvents([&](int64_t at, std::string_view event) { OnTimeline(at, event); });
}

void PageHost::TakeKeys(pc::Machine& machine) {
  const int repeats = typematic_.TakeRepeats(emscripten_get_now());
  if (repeats > 0)
    if (const auto key = frontend::TranslateKey(typematic_.held(), held_mods_))
      for (int i = 0; i < repeats; ++i) keys_.push_back(*key);
  for (const pc::Key& key : keys_) PushKey(machine, key);
  keys_.clear();
}

void PageHost::PushKey(pc::Machine& machine, const pc::Key& key) {
  if (key.scan == kF1Scan && show_key_ms_ < 0) show_key_ms_ = virtual_ms_;
  if (jumper_)
    jumper_->PushKey(machine, key);
  else
    machine.PushKey(key);
}

void PageHost::RequestJump(int kind, double ms) {
  jump_kind_ = kind;
  jump_ms_ = ms;
}

void PageHost::ScriptKeys(std::vector<pc::Key> keys, double at_ms, double jump_ms) {
  script_keys_ = std::move(keys);
  script_at_ms_ = at_ms;
  script_jump_ms_ = jump_ms;
}

bool PageHost::MakeJump(pc::Machine& machine, int64_t ticks) {
  if (!jumper_) return false;
  const double ms = pc::TicksToMs(ticks);
  // A link's moment before its keys is reached first; the keys come on the way.
  if (script_jump_ms_ >= 0 && (script_keys_.empty() || script_jump_ms_ <= script_at_ms_)) {
    RequestJump(0, std::exchange(script_jump_ms_, -1));
  } else if (!script_keys_.empty() && ms >= script_at_ms_) {
    for (const pc::Key& key : script_keys_) PushKey(machine, key);
    script_keys_.clear();
    if (script_jump_ms_ >= 0) RequestJump(0, std::exchange(script_jump_ms_, -1));
  }
  const int kind = std::exchange(jump_kind_, -1);
  if (kind < 0) return false;
  jumper_->SetSoundRate(rate_hz_ ? rate_hz_ : kSilentRateHz);
  switch (kind) {
    case 1: return jumper_->JumpToNextScene();
    case 2: return jumper_->JumpToPreviousScene();
    case 3: return jumper_->JumpToShowStart();
    default: jumper_->JumpTo(jump_ms_); return true;
  }
}

void PageHost::OnLanding(pc::Machine& machine, int64_t ticks, pc::SoundSource* source, uint64_t sample) {
  machine_ = &machine;
  virtual_ms_ = pc::TicksToMs(ticks);
  // What was waiting to be shown belonged to the run before the jump; the
  // first frame from here is shown whether or not it differs.
  pending_.clear();
  any_frame_ = false;
  ++epoch_;
  source_ = source;
  output_.SetSource(source);
  if (audio_clock_) {
    // The clock turns to this moment's sample: the song goes on from the one
    // the replay rendered up to, heard once what is queued has played.
    rendered_to_ = int64_t(sample);
    virtual_minus_output_ = rendered_to_ - int64_t(posted_);
    source_start_sample_ = rendered_to_;
    source_rendered_ = 0;
    source_rendering_ = false;
  }
  start_ms_ = emscripten_get_now() - virtual_ms_;
  if (ticks > 0) {
    ++landings_;
    landed_ms_ = virtual_ms_;
  }
}

void PageHost::Sleep(double ms) {
  kv_page_sleep(std::max(0.0, ms));
  last_yield_ms_ = emscripten_get_now();
  if (quit_) throw kPageClosed;
}

void PageHost::HoldBackTo(int64_t ticks) {
  // A hidden page shows nothing and plays nothing: the show stands still
  // until the page is seen again, and takes up where it was.
  bool paused = false;
  while (hidden_) {
    paused_ = paused = true;
    Sleep(kHiddenPollMs);
  }
  paused_ = false;
  const double heard = rate_hz_ ? kv_page_audio_heard() : -1;
  if (heard >= 0) {
    HoldBackToSound(ticks, heard);
    if (audio_clock_) return;
  }
  const double now = emscripten_get_now();
  double due = start_ms_ + pc::TicksToMs(ticks);
  if (paused || now - due > kMostLagMs) {
    start_ms_ += now - due;
    due = now;
  }
  if (due - now >= 1)
    Sleep(due - now);
  else if (now - last_yield_ms_ >= kYieldEveryMs)
    Sleep(0);
}

void PageHost::HoldBackToSound(int64_t ticks, double heard) {
  if (!audio_clock_) {
    // The clock turns to the sound here: what is queued counts as ending now,
    // and the program's sound since the output last played is skipped.
    audio_clock_ = true;
    rendered_to_ = SampleAt(ticks);
    virtual_minus_output_ = rendered_to_ - int64_t(posted_);
    source_start_sample_ = rendered_to_;
    source_rendered_ = 0;
  }
  const int64_t ahead = int64_t(kSoundAheadMs * rate_hz_ / 1000.0);
  const int64_t due = SampleAt(ticks) - ahead;
  while (int64_t(heard) + virtual_minus_output_ < due) {
    const double wait_ms = double(due - int64_t(heard) - virtual_minus_output_) * 1000.0 / rate_hz_;
    Sleep(std::min(wait_ms, kSoundPollMs));
    heard = kv_page_audio_heard();
    if (heard < 0) {  // the output stopped playing: the wall clock from here
      audio_clock_ = false;
      start_ms_ = emscripten_get_now() - pc::TicksToMs(ticks);
      return;
    }
  }
  if (emscripten_get_now() - last_yield_ms_ >= kYieldEveryMs) Sleep(0);
}

double PageHost::SoundAheadMs() { return kSoundAheadMs; }

void PageHost::RenderTo(int64_t ticks) {
  if (!audio_clock_) return;
  const int64_t target = SampleAt(ticks);
  int64_t frames = target - rendered_to_;
  if (frames <= 0) return;
  const int64_t most = int64_t(kMostRenderMs * rate_hz_ / 1000.0);
  if (frames > most) {  // skipped, sound and picture alike
    virtual_minus_output_ += frames - most;
    rendered_to_ += frames - most;
    frames = most;
  }
  RenderChunk(uint32_t(frames), ticks);
}

void PageHost::RenderChunk(uint32_t frames, int64_t ticks) {
  sound_.resize(size_t(frames) * frontend::SoundOutput::kChannels);
  output_.Fill(sound_.data(), frames, rate_hz_);
  const uint32_t window = std::max<uint32_t>(1, rate_hz_ / kEnvelopeWindowsPerSecond);
  for (uint32_t i = 0; i < frames; ++i) {
    const double l = sound_[2 * i], r = sound_[2 * i + 1];
    energy_ += l * l + r * r;
    const size_t at = size_t((rendered_to_ + i) / window);
    if (at < size_t(kEnvelopeWindowsPerSecond) * 600) {
      if (envelope_.size() <= at) envelope_.resize(at + 1, 0.0f);
      envelope_[at] += float(l * l + r * r);
    }
  }
  rendered_to_ += frames;
  posted_ += frames;
  if (source_) {
    // How far the music has moved against the program's clock since its start.
    source_rendered_ += frames;
    const double drift_ms =
        double(SampleAt(ticks) - source_start_sample_ - source_rendered_) * 1000.0 / rate_hz_;
    if (!source_rendering_) drift_min_ms_ = drift_max_ms_ = drift_ms;
    source_rendering_ = true;
    drift_min_ms_ = std::min(drift_min_ms_, drift_ms);
    drift_max_ms_ = std::max(drift_max_ms_, drift_ms);
  }
  DrainSoundEvents();
  kv_page_audio_post(sound_.data(), frames);
}

bool PageHost::KeyMayArrive() {
  if (quit_) throw kPageClosed;
  return true;
}

void PageHost::OnStdout(std::string_view text) {
  // DOS writes the program's output at the cursor of the screen it left.
  for (const char c : text) {
    if (c == '\n') pc::Write("\r");
    pc::WriteChar(c);
  }
}

void PageHost::OnSoundSource(pc::SoundSource* source, int64_t ticks) {
  // What the old source owes up to now (the last steps of a fade) is
  // rendered and queued before it goes.
  if (source_ && source != source_) RenderTo(ticks);
  output_.SetSource(source);
  DrainSoundEvents();
  source_ = source;
  if (source && audio_clock_) {
    source_start_sample_ = rendered_to_;
    source_rendered_ = 0;
  }
}

}  // namespace web
