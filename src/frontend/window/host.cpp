// The window host's hooks on the demo's thread and its handoffs to the
// window's thread.
#include "frontend/window/host.h"

#include <sys/eventfd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/common/cli.h"
#include "frontend/common/frame_change.h"

namespace window {

namespace {

const pc::PowerOff kWindowClosed{0, "window closed"};

}  // namespace

bool ReadTestHooks(TestHooks& hooks, std::string& error) {
  if (const char* keys = std::getenv("KVDEMO_TEST_KEYS")) {
    auto parsed = frontend::ParseKeyScript(keys, error);
    if (!parsed) {
      error = "KVDEMO_TEST_KEYS: " + error;
      return false;
    }
    hooks.keys = *parsed;
  }
  if (const char* close = std::getenv("KVDEMO_TEST_CLOSE_MS")) {
    const auto ms = frontend::ParseDecimal("KVDEMO_TEST_CLOSE_MS", close, 0, frontend::kMaxScriptMs, error);
    if (!ms) return false;
    hooks.close_ms = *ms;
  }
  if (const char* pause = std::getenv("KVDEMO_TEST_PAUSE_MS")) {
    const auto ms = frontend::ParseDecimal("KVDEMO_TEST_PAUSE_MS", pause, 0, frontend::kMaxScriptMs, error);
    if (!ms) return false;
    hooks.pause_ms = *ms;
  }
  const char* log = std::getenv("KVDEMO_TEST_LOG");
  hooks.log = log && *log && std::strcmp(log, "0") != 0;
  return true;
}

WindowHost::WindowHost(AudioOut* audio, TestHooks hooks, Uint32 wake_event, std::string data_folder)
    : audio_(audio),
      hooks_(std::move(hooks)),
      wake_event_(wake_event),
      data_files_(std::move(data_folder)),
      start_(std::chrono::steady_clock::now()) {}

void WindowHost::QueueKey(pc::Key key) {
  std::lock_guard<std::mutex> lock(key_mutex_);
  keys_.push_back(key);
}

bool WindowHost::TakeFrame(pc::Frame& out) {
  std::lock_guard<std::mutex> lock(frame_mutex_);
  if (latest_serial_ == taken_serial_) {
    wake_pending_ = false;
    return false;
  }
  wake_pending_ = true;
  taken_serial_ = latest_serial_;
  out = latest_;  // the pixels' vector keeps its room from frame to frame
  return true;
}

void WindowHost::RequestQuit() {
  {
    std::lock_guard<std::mutex> lock(time_mutex_);
    quit_ = true;
  }
  time_cv_.notify_all();
}

bool WindowHost::Paused() const {
  std::lock_guard<std::mutex> lock(time_mutex_);
  return paused_;
}

void WindowHost::SetPaused(bool paused) {
  {
    std::lock_guard<std::mutex> lock(time_mutex_);
    if (paused == paused_) return;
    paused_ = paused;
    const auto now = std::chrono::steady_clock::now();
    // Virtual time 0 moves on by the pause, so the show goes on where it stood.
    if (paused)
      paused_at_ = now;
    else
      start_ += now - paused_at_;
  }
  time_cv_.notify_all();
  if (audio_) audio_->SetPaused(paused);
}

void WindowHost::StartClock() {
  {
    std::lock_guard<std::mutex> lock(time_mutex_);
    if (clock_started_) return;
    clock_started_ = true;
    start_ = std::chrono::steady_clock::now();
    if (paused_) paused_at_ = start_;
  }
  time_cv_.notify_all();
}

bool WindowHost::WantsFrames() {
  // A scan-out costs far more than a look at the card: while the picture
  // stands still (the menu waiting for a key) the demo's thread stays idle.
  if (!machine_) return true;
  const uint64_t number = machine_->FramesShown() - 1;  // the frame being emitted
  const pc::VgaState& vga = machine_->vga();
  if (scanned_any_ && pc::SameScanOut(scanned_, vga, number)) return false;
  scanned_ = vga;
  scanned_any_ = true;
  return true;
}

void WindowHost::MarkEnded() {
  {
    std::lock_guard<std::mutex> lock(ended_mutex_);
    ended_ = true;
  }
  ended_cv_.notify_all();
  Wake(kWakeEnded);
}

bool WindowHost::WaitEnded(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(ended_mutex_);
  return ended_cv_.wait_for(lock, limit, [this] { return ended_.load(); });
}

void WindowHost::StopWaking() {
  std::lock_guard<std::mutex> lock(wake_mutex_);
  waking_ = false;
}

void WindowHost::Wake(WakeCode code) {
  // Held across the push, so that once StopWaking returns no push is under way.
  std::lock_guard<std::mutex> lock(wake_mutex_);
  if (!waking_) return;
  SDL_Event event{};
  event.type = wake_event_;
  event.user.code = code;
  SDL_PushEvent(&event);
  if (wake_fd_ >= 0) eventfd_write(wake_fd_, 1);
}

void WindowHost::OnFrame(const pc::Frame& frame, uint64_t /*frame_number*/, int64_t /*ticks*/) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(frame_mutex_);
    if (!frontend::KeepIfChanged(frame, latest_)) return;
    ++latest_serial_;
    wake = !wake_pending_;
    wake_pending_ = true;
  }
  frame_sent_ = true;
  if (wake) Wake(kWakeFrame);
}

void WindowHost::OnTimeline(int64_t /*ticks*/, std::string_view event) {
  if (const auto note = data_files_.Note(event, machine_ ? machine_->OpenFileCount() : 0))
    std::fprintf(stderr, "kvdemo: %s\n", note->c_str());
  if (hooks_.log && (event.starts_with("mode ") || event.starts_with("player ") || event.starts_with("open ")))
    std::fprintf(stderr, "kvdemo: %.*s\n", int(event.size()), event.data());
}

void WindowHost::PushKey(pc::Machine& machine, pc::Key key) {
  if (hooks_.log) std::fprintf(stderr, "kvdemo: key %u 0x%02x\n", key.code, key.scan);
  if (jumper_)
    jumper_->PushKey(machine, key);
  else
    machine.PushKey(key);
}

void WindowHost::RequestJump(frontend::HostAction action) {
  std::lock_guard<std::mutex> lock(time_mutex_);
  jump_request_ = action;
}

void WindowHost::MakeJump(frontend::HostAction action) {
  if (!jumper_) return;
  jumper_->SetSoundRate(audio_ ? audio_->rate_hz() : 48000);
  // A jump back leaves this hook by an exception; the run goes on on a new machine.
  if (action == frontend::HostAction::kNextScene) jumper_->JumpToNextScene();
  if (action == frontend::HostAction::kPreviousScene) jumper_->JumpToPreviousScene();
  if (action == frontend::HostAction::kShowStart) jumper_->JumpToShowStart();
}

void WindowHost::OnLanding(pc::Machine& machine, int64_t ticks, pc::SoundSource* source, uint64_t /*sample*/) {
  machine_ = &machine;
  scanned_any_ = false;
  source_ = source;
  if (audio_) audio_->SetSource(source);
  {
    // The wall clock takes up virtual time where the jump landed.
    std::lock_guard<std::mutex> lock(time_mutex_);
    const auto now = std::chrono::steady_clock::now();
    start_ = now - std::chrono::nanoseconds(ticks * 1000 / pc::kTicksPerUs);
    if (paused_) paused_at_ = now;
  }
  if (hooks_.log && landed_ && jumper_) {
    std::string scenes;
    for (const frontend::Chapter& c : jumper_->Scenes())
      scenes += " " + std::to_string(pc::TicksToMs(c.ticks)) + ":" + c.name;
    std::fprintf(stderr, "kvdemo: landed at %.3f ms; scenes at%s\n", pc::TicksToMs(ticks), scenes.c_str());
  }
  landed_ = true;
}

void WindowHost::OnTime(pc::Machine& machine, int64_t ticks) {
  const double ms = pc::TicksToMs(ticks);
  if (hooks_.close_ms && ms >= *hooks_.close_ms) {
    RequestQuit();
    throw kWindowClosed;
  }
  std::optional<frontend::HostAction> jump;
  {
    std::lock_guard<std::mutex> lock(time_mutex_);
    jump.swap(jump_request_);
  }
  if (jump) MakeJump(*jump);
  if (hooks_.pause_ms && !test_paused_ && ms >= *hooks_.pause_ms) {
    test_paused_ = true;
    std::fprintf(stderr, "kvdemo: paused at %.0f ms\n", ms);
    SetPaused(true);
  }
  while (next_test_key_ < hooks_.keys.size() && hooks_.keys[next_test_key_].at_ms <= ms)
    PushKey(machine, hooks_.keys[next_test_key_++].key);
  std::deque<pc::Key> typed;
  {
    std::lock_guard<std::mutex> lock(key_mutex_);
    typed.swap(keys_);
  }
  for (const pc::Key& key : typed) PushKey(machine, key);
  if (source_) source_->DrainEvents([&](int64_t at, std::string_view event) { OnTimeline(at, event); });
  HoldBackTo(ticks);
}

void WindowHost::HoldBackTo(int64_t ticks) {
  // Virtual time runs ahead of the wall clock only by what the demo computes
  // between two hooks; here it waits for the wall clock to catch up.
  // A pause holds it here until it is over.
  const auto since_start = std::chrono::nanoseconds(ticks * 1000 / pc::kTicksPerUs);
  std::unique_lock<std::mutex> lock(time_mutex_);
  for (;;) {
    if (quit_) throw kWindowClosed;
    if (!clock_started_ && frame_sent_) {
      time_cv_.wait(lock, [this] { return quit_ || clock_started_; });
      continue;
    }
    if (paused_) {
      time_cv_.wait(lock, [this] { return quit_ || !paused_; });
      continue;
    }
    if (!time_cv_.wait_until(lock, start_ + since_start, [this] { return quit_ || paused_; })) return;
  }
}

bool WindowHost::KeyMayArrive() {
  std::lock_guard<std::mutex> lock(time_mutex_);
  if (quit_) throw kWindowClosed;
  return true;
}

void WindowHost::OnSoundSource(pc::SoundSource* source, int64_t /*ticks*/) {
  if (audio_) audio_->SetSource(source);
  if (source_) source_->DrainEvents([&](int64_t at, std::string_view event) { OnTimeline(at, event); });
  source_ = source;
}

}  // namespace window
