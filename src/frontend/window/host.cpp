// The window host's hooks on the demo's thread and its handoffs to the
// window's thread.
#include "frontend/window/host.h"

#include <sys/eventfd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "frontend/common/cli.h"
#include "frontend/common/frame_change.h"

namespace window {

namespace {

const pc::PowerOff kWindowClosed{0, "window closed"};
// Waiting for the device, the demo's thread looks at the played sound this often.
constexpr double kSoundPollMs = 5;
constexpr auto kStandingOutput =
    std::chrono::milliseconds(int(frontend::SoundClock::kStandingOutputMs));
// How long the program's end waits at most for the device to play what is
// queued: the queue, two of the device's blocks and a margin.
constexpr auto kPlayOutLimit =
    std::chrono::milliseconds(int(frontend::SoundClock::kAheadMs) + 80);
// The longest stall a test may ask for.
constexpr double kMostStallMs = 60000;

bool ReadStalls(const char* text, std::vector<TestHooks::Stall>& stalls, std::string& error) {
  constexpr std::string_view kName = "KVDEMO_TEST_STALLS";
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    const size_t colon = item.find(':');
    if (colon == std::string_view::npos) {
      error = std::string(kName) + ": \"" + std::string(item) + "\" is not MS:LENGTH";
      return false;
    }
    const auto at = frontend::ParseDecimal(kName, item.substr(0, colon), 0, frontend::kMaxScriptMs, error);
    if (!at) return false;
    const auto length = frontend::ParseDecimal(kName, item.substr(colon + 1), 0, kMostStallMs, error);
    if (!length) return false;
    if (!stalls.empty() && *at < stalls.back().at_ms) {
      error = std::string(kName) + ": the stalls are not in time order";
      return false;
    }
    stalls.push_back({*at, *length});
  }
  return true;
}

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
  if (const char* stalls = std::getenv("KVDEMO_TEST_STALLS"))
    if (!ReadStalls(stalls, hooks.stalls, error)) return false;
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

bool WindowHost::TakeFrame(pc::Frame& out, double& due_in_ms) {
  // A frame queued on the sound's clock is due once the sound of its moment is heard.
  int64_t heard = INT64_MAX;
  const bool playing = audio_ && audio_->HeardNow(kStandingOutput, heard);
  if (!playing) heard = INT64_MAX;
  std::lock_guard<std::mutex> lock(frame_mutex_);
  due_in_ms = -1;
  double ms = 0;
  int64_t due = 0;
  const bool taken = due_.TakeDue(heard, out, ms, due);
  if (taken) ++frames_taken_;
  if (taken && playing && due != due_.kAtOnce) {
    // How long after its sound the frame is taken (the present follows).
    ++sound_frames_shown_;
    most_behind_ms_ = std::max(most_behind_ms_, double(heard - due) * 1000.0 / audio_->rate_hz());
  }
  int64_t next = 0;
  if (due_.NextDue(next) && playing) due_in_ms = std::max(1.0, double(next - heard) * 1000.0 / audio_->rate_hz());
  wake_pending_ = taken || due_.size() > 0;
  return taken;
}

std::string WindowHost::SyncReport() {
  const int64_t starved = audio_ ? audio_->StarvedFrames() : 0;
  const double rate = audio_ ? audio_->rate_hz() : 48000;
  std::lock_guard<std::mutex> lock(frame_mutex_);
  char line[200];
  std::snprintf(line, sizeof line,
                "%llu frames shown on the sound's clock, at most %.1f ms after their sound; "
                "%.1f ms of silence for want of sound",
                static_cast<unsigned long long>(sound_frames_shown_), most_behind_ms_, double(starved) * 1000.0 / rate);
  return line;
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
    // The sound queued ahead of the program's end (the fade's last steps) is
    // played out before the window closes, unless it is being closed.
    std::unique_lock<std::mutex> lock(time_mutex_);
    const auto limit = std::chrono::steady_clock::now() + kPlayOutLimit;
    while (!quit_ && clock_.OnSound() && std::chrono::steady_clock::now() < limit) {
      const int64_t played = audio_->Played(kStandingOutput);
      if (played < 0 || played >= clock_.Posted()) break;
      time_cv_.wait_for(lock, std::chrono::microseconds(int64_t(kSoundPollMs * 1000)), [this] { return quit_; });
    }
  }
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

void WindowHost::OnFrame(const pc::Frame& frame, uint64_t /*frame_number*/, int64_t ticks) {
  if (!frontend::KeepIfChanged(frame, changed_) && any_frame_) return;
  any_frame_ = true;
  const int64_t due =
      clock_.OnSound() ? clock_.OutputOf(clock_.SampleAt(ticks)) : frontend::DueFrames<pc::Frame>::kAtOnce;
  pc::Frame copy = changed_;  // made before the lock the window's thread takes frames under
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(frame_mutex_);
    due_.Push(due, pc::TicksToMs(ticks), std::move(copy));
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
  jump_asked_at_ = std::chrono::steady_clock::now();
}

std::optional<double> WindowHost::JumpShownMs() {
  std::lock_guard<std::mutex> lock(frame_mutex_);
  if (!landing_serial_ || frames_taken_ < *landing_serial_) return std::nullopt;
  landing_serial_.reset();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - landing_asked_at_).count();
}

void WindowHost::MakeJump(frontend::HostAction action) {
  if (!jumper_) return;
  jumper_->SetSoundRate(audio_ ? audio_->rate_hz() : 48000);
  // A jump back leaves this hook by an exception; the run goes on on a new machine.
  if (action == frontend::HostAction::kNextScene) jumper_->JumpToNextScene();
  if (action == frontend::HostAction::kPreviousScene) jumper_->JumpToPreviousScene();
  if (action == frontend::HostAction::kShowStart) jumper_->JumpToShowStart();
}

void WindowHost::OnLanding(pc::Machine& machine, int64_t ticks, pc::SoundSource* source, uint64_t sample) {
  machine_ = &machine;
  scanned_any_ = false;
  source_ = source;
  output_.SetSource(source);
  // The sound and the frames still waiting belonged to the run before the
  // jump: they go, and the song goes on from the sample the replay rendered
  // up to; the first frame from here is shown whether or not it differs.
  if (audio_) clock_.Unpost(audio_->DropQueued());
  clock_.Land(sample);
  any_frame_ = false;
  {
    std::lock_guard<std::mutex> lock(frame_mutex_);
    due_.Clear();
  }
  {
    // The wall clock takes up virtual time where the jump landed.
    std::lock_guard<std::mutex> lock(time_mutex_);
    const auto now = std::chrono::steady_clock::now();
    start_ = now - std::chrono::nanoseconds(ticks * 1000 / pc::kTicksPerUs);
    if (paused_) paused_at_ = now;
  }
  if (hooks_.log && landed_) {
    std::chrono::steady_clock::time_point asked;
    {
      std::lock_guard<std::mutex> lock(time_mutex_);
      asked = jump_asked_at_;
    }
    // The frames waiting were dropped above: the next one taken is the landing's first.
    std::lock_guard<std::mutex> lock(frame_mutex_);
    landing_serial_ = frames_taken_ + 1;
    landing_asked_at_ = asked;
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
  DrainSoundEvents();
  if (next_stall_ < hooks_.stalls.size() && hooks_.stalls[next_stall_].at_ms <= ms) {
    const double wall_ms = hooks_.stalls[next_stall_++].wall_ms;
    if (hooks_.log) std::fprintf(stderr, "kvdemo: stalled %.0f ms at %.3f ms\n", wall_ms, ms);
    std::this_thread::sleep_for(std::chrono::microseconds(int64_t(wall_ms * 1000)));
  }
  HoldBackTo(ticks);
  RenderTo(ticks);
}

void WindowHost::DrainSoundEvents() {
  if (source_) source_->DrainEvents([&](int64_t at, std::string_view event) { OnTimeline(at, event); });
}

void WindowHost::RenderTo(int64_t ticks) {
  const uint32_t frames = clock_.FramesDue(ticks);
  if (frames == 0) return;
  sound_.resize(size_t(frames) * frontend::SoundOutput::kChannels);
  output_.Fill(sound_.data(), frames, clock_.rate_hz());
  audio_->Queue(sound_.data(), frames);
  clock_.Rendered(frames, ticks, source_ != nullptr);
  DrainSoundEvents();
}

void WindowHost::HoldBackTo(int64_t ticks) {
  // While the device plays, virtual time runs a small fixed queue ahead of
  // the sound it has played; without one, ahead of the wall clock only by
  // what the demo computes between two hooks. Here it waits for the clock
  // to catch up. A pause holds it here until it is over.
  const auto since_start = std::chrono::nanoseconds(ticks * 1000 / pc::kTicksPerUs);
  const auto stop = [this] { return quit_ || paused_; };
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
    const int64_t played = audio_ ? audio_->Played(kStandingOutput) : -1;
    if (played >= 0) {
      if (clock_.rate_hz() != audio_->rate_hz()) clock_.SetRate(audio_->rate_hz());
      clock_.TurnToSound(ticks);
      const double wait_ms = clock_.MsToWait(ticks, played);
      if (wait_ms <= 0) return;
      time_cv_.wait_for(lock, std::chrono::microseconds(int64_t(std::min(wait_ms, kSoundPollMs) * 1000)), stop);
      continue;
    }
    if (clock_.OnSound()) {
      // The device stands, or has gone: the wall clock from here.
      clock_.TurnToWall();
      start_ = std::chrono::steady_clock::now() - since_start;
    }
    if (!time_cv_.wait_until(lock, start_ + since_start, stop)) return;
  }
}

bool WindowHost::KeyMayArrive() {
  std::lock_guard<std::mutex> lock(time_mutex_);
  if (quit_) throw kWindowClosed;
  return true;
}

void WindowHost::OnSoundSource(pc::SoundSource* source, int64_t ticks) {
  // What the old source owes up to now (the last steps of a fade) is
  // rendered and queued before it goes.
  if (source_ && source != source_) RenderTo(ticks);
  output_.SetSource(source);
  DrainSoundEvents();
  source_ = source;
  if (source) clock_.SourceChanged();
}

}  // namespace window
