#include "frontend/web/host.h"

#include <emscripten.h>

#include <algorithm>
#include <cstring>

#include "frontend/common/frame_change.h"

namespace web {

namespace {

const pc::PowerOff kPageClosed{0, "page closed"};
// Behind the wall clock by more than this (a busy or throttled page), the
// show takes up from now instead of racing to catch up.
constexpr double kMostLagMs = 250;
// However busy the demo, the page gets a turn this often.
constexpr double kYieldEveryMs = 16;
constexpr double kHiddenPollMs = 100;
// The sound output holds about this much ahead of what is heard, topped up
// at every frame and at every report of the page's output (about 5 ms).
constexpr double kSoundAheadMs = 25;
constexpr uint32_t kMostSoundChunk = 4096;
constexpr uint32_t kLeastSoundChunk = 128;
// A detach renders the old source's rest in chunks of about 5 ms, up to 80 ms.
constexpr uint32_t kPlayOutChunk = 256;
constexpr int kMostPlayOutChunks = 16;

}  // namespace

// Frames of sound posted to the page's output and not yet played; -1 when it has none.
EM_JS(double, kv_page_audio_buffered, (), { return Module.kvAudio ? Module.kvAudio.buffered() : -1; });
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
EM_JS(void, kv_page_audio_post, (const float* samples, uint32_t frames), {
  Module.kvAudio.post(HEAPF32.slice(samples >> 2, (samples >> 2) + frames * 2));
});

bool PageHost::KeyDown(frontend::KeyUsage usage, frontend::KeyModifiers mods) {
  if (frontend::IsWindowKey(usage, mods)) return false;
  held_mods_ = mods;
  typematic_.Press(usage, emscripten_get_now());
  if (const auto key = frontend::TranslateKey(usage, mods)) keys_.push_back(*key);
  return true;
}

void PageHost::Start(const pc::Machine* machine) {
  machine_ = machine;
  start_ms_ = last_yield_ms_ = emscripten_get_now();
}

void PageHost::OnFrame(const pc::Frame& frame, uint64_t /*frame_number*/, int64_t /*ticks*/) {
  if (!frontend::KeepIfChanged(frame, latest_) && serial_ != 0) return;
  const size_t pixels = size_t(frame.width) * size_t(frame.height);
  rgba_.resize(pixels * 4);
  for (size_t i = 0; i < pixels && i * 3 + 2 < frame.rgb.size(); ++i) {
    rgba_[i * 4] = frame.rgb[i * 3];
    rgba_[i * 4 + 1] = frame.rgb[i * 3 + 1];
    rgba_[i * 4 + 2] = frame.rgb[i * 3 + 2];
    rgba_[i * 4 + 3] = 0xFF;
  }
  ++serial_;
}

const uint16_t* PageHost::TextCells() const {
  if (machine_) return machine_->vga().text.data();
  return ended_ ? final_vga_.text.data() : nullptr;
}

void PageHost::KeepFinalScreen(const pc::Machine& machine) {
  final_vga_ = machine.vga();
  final_frame_ = machine.FramesShown();
  ended_ = true;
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
  TakeKeys(machine);
  DrainSoundEvents();
  HoldBackTo(ticks);
  PumpSound();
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
  for (const pc::Key& key : keys_) machine.PushKey(key);
  keys_.clear();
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

double PageHost::SoundAheadMs() { return kSoundAheadMs; }

void PageHost::PumpSound() {
  if (rate_hz_ == 0) return;
  const double buffered = kv_page_audio_buffered();
  if (buffered < 0) return;
  const double wanted = kSoundAheadMs * rate_hz_ / 1000.0 - buffered;
  if (wanted < kLeastSoundChunk) return;
  RenderChunk(std::min(kMostSoundChunk, uint32_t(wanted)));
}

void PageHost::RenderChunk(uint32_t frames) {
  sound_.resize(size_t(frames) * frontend::SoundOutput::kChannels);
  output_.Fill(sound_.data(), frames, rate_hz_);
  for (const float s : sound_) energy_ += double(s) * double(s);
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

void PageHost::OnSoundSource(pc::SoundSource* source, int64_t /*ticks*/) {
  // The page renders on the program's own thread, behind the program: what
  // the old source owes up to now (the last steps of a fade) is rendered and
  // queued before it goes.
  for (int chunk = 0; chunk < kMostPlayOutChunks && source_ && source != source_ && rate_hz_ != 0 &&
                      !source_->CaughtUp();
       ++chunk)
    RenderChunk(kPlayOutChunk);
  output_.SetSource(source);
  DrainSoundEvents();
  source_ = source;
}

}  // namespace web
