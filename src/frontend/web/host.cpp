#include "frontend/web/host.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "frontend/common/frame_change.h"
#include "frontend/common/keyboard_names.h"
#include "frontend/common/startup.h"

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
// Asleep for the sound, the program looks at the heard sound this often.
constexpr double kSoundPollMs = 8;
// The energy envelope of the rendered sound, for the page's tests: one value per window.
constexpr uint32_t kEnvelopeWindowsPerSecond = 100;

}  // namespace

int PageHost::Run(std::optional<uint32_t> seed, const std::string& data_folder) {
  frontend::LiveStart start;
  start.data_folder = data_folder;
  start.seed = seed;
  start.attach = [this](frontend::JumpingHost* jumper) {
    if (!jumper) {  // what the page may still ask of the run
      seed_ = jumper_->Seed();
      scenes_ = jumper_->Scenes();
      Start(nullptr);
    }
    jumper_ = jumper;
  };
  start.started = [this](pc::Machine& machine) { Start(&machine); };
  start.ended = [this](const pc::Machine& machine) { KeepFinalScreen(machine); };
  return frontend::RunDemoLive(*this, start);
}

uint32_t PageHost::Seed() const { return jumper_ ? jumper_->Seed() : seed_; }

std::vector<frontend::Chapter> PageHost::Scenes() const { return jumper_ ? jumper_->Scenes() : scenes_; }

std::vector<double> PageHost::SceneStarts() const {
  std::vector<double> starts;
  for (const frontend::Chapter& scene : Scenes()) starts.push_back(pc::TicksToMs(scene.ticks));
  return starts;
}

frontend::HostAction PageHost::KeyDown(frontend::KeyUsage usage, frontend::KeyModifiers mods) {
  const frontend::HostAction action = frontend::HostActionOf(usage, mods);
  if (action != frontend::HostAction::kNone) return action;
  held_mods_ = mods;
  typematic_.Press(usage, page_.NowMs());
  if (const auto key = frontend::TranslateKey(usage, mods)) keys_.push_back(*key);
  return action;
}

void PageHost::Start(const pc::Machine* machine) {
  machine_ = machine;
  start_ms_ = last_yield_ms_ = page_.NowMs();
}

void PageHost::StartAudio(uint32_t rate_hz) {
  clock_.SetRate(rate_hz);
  if (rate_hz) envelope_.clear();  // kept for the tests once the sound has closed
}

void PageHost::OnFrame(const pc::Frame& frame, uint64_t /*frame_number*/, int64_t ticks) {
  if (!frontend::KeepIfChanged(frame, changed_) && any_frame_) return;
  any_frame_ = true;
  // More waiting than this means nobody takes them: the oldest go.
  if (pending_.size() >= 32) pending_.pop_front();
  pending_.push_back({pc::TicksToMs(ticks), frame});
  page_.FrameMade();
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
  if (!clock_.OnSound()) return -1;
  return double(clock_.VirtualOf(0)) * 1000.0 / clock_.rate_hz() + played * 1000.0 / clock_.rate_hz();
}

double PageHost::RenderedMs() const {
  return clock_.OnSound() ? double(clock_.RenderedTo()) * 1000.0 / clock_.rate_hz() : -1;
}

double PageHost::ClockMs() {
  const double heard = clock_.OnSound() ? page_.AudioHeard() : -1;
  if (heard < 0) return virtual_ms_;
  return (heard + double(clock_.VirtualOf(0))) * 1000.0 / clock_.rate_hz();
}

const uint16_t* PageHost::TextCells() const {
  if (machine_) return machine_->vga().text.data();
  return ended_ ? final_vga_.text.data() : nullptr;
}

void PageHost::KeepFinalScreen(const pc::Machine& machine) {
  final_vga_ = machine.vga();
  final_frame_ = machine.FramesShown();
  ended_ = true;
  clock_.TurnToWall();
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
  page_.Timeline(pc::TicksToMs(ticks), event);
}

void PageHost::DrainSoundEvents() {
  if (source_) source_->DrainEvents([&](int64_t at, std::string_view event) { OnTimeline(at, event); });
}

void PageHost::TakeKeys(pc::Machine& machine) {
  // Read with the modifiers the key was pressed with.
  for (const pc::Key& key : typematic_.TakeRepeatedKeys(page_.NowMs(), held_mods_)) keys_.push_back(key);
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

bool PageHost::ScriptKeyNames(std::string_view names, double at_ms, double jump_ms) {
  std::vector<pc::Key> keys;
  while (!names.empty()) {
    const size_t comma = names.find(',');
    const std::string_view name = names.substr(0, comma);
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    if (name.empty()) continue;
    const auto key = frontend::KeyByName(std::string(name));
    if (!key) return false;
    keys.push_back(*key);
  }
  ScriptKeys(std::move(keys), at_ms, jump_ms);
  return true;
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
  jumper_->SetSoundRate(clock_.rate_hz() ? clock_.rate_hz() : kSilentRateHz);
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
  // The clock turns to this moment's sample: the song goes on from the one
  // the replay rendered up to, heard next: the output drops the sound of the
  // run before that it still holds, and tells how much (OutputDropped).
  if (clock_.OnSound()) page_.DropAudio();
  clock_.Land(sample);
  start_ms_ = page_.NowMs() - virtual_ms_;
  if (ticks > 0) {
    ++landings_;
    landed_ms_ = virtual_ms_;
  }
}

void PageHost::Sleep(double ms) {
  page_.Sleep(std::max(0.0, ms));
  last_yield_ms_ = page_.NowMs();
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
  if (paused) clock_.StoodStill();
  const double heard = clock_.rate_hz() ? page_.AudioHeard() : -1;
  if (heard >= 0) {
    HoldBackToSound(ticks, heard);
    if (clock_.OnSound()) return;
  }
  const double now = page_.NowMs();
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
  // The clock turns to the sound here if it was not on it: what is queued
  // counts as ending now, and the program's sound since the output last
  // played is skipped.
  clock_.TurnToSound(ticks);
  for (double wait_ms; (wait_ms = clock_.MsToWait(ticks, int64_t(heard))) > 0;) {
    Sleep(std::min(wait_ms, kSoundPollMs));
    heard = page_.AudioHeard();
    if (heard < 0) {  // the output stopped playing: the wall clock from here
      clock_.TurnToWall();
      start_ms_ = page_.NowMs() - pc::TicksToMs(ticks);
      return;
    }
  }
  if (page_.NowMs() - last_yield_ms_ >= kYieldEveryMs) Sleep(0);
}

void PageHost::RenderTo(int64_t ticks) {
  if (const uint32_t frames = clock_.FramesDue(ticks)) RenderChunk(frames, ticks);
}

void PageHost::RenderChunk(uint32_t frames, int64_t ticks) {
  sound_.resize(size_t(frames) * frontend::SoundOutput::kChannels);
  output_.Fill(sound_.data(), frames, clock_.rate_hz());
  const uint32_t window = std::max<uint32_t>(1, clock_.rate_hz() / kEnvelopeWindowsPerSecond);
  const int64_t from = clock_.RenderedTo();
  for (uint32_t i = 0; i < frames; ++i) {
    const double l = sound_[2 * i], r = sound_[2 * i + 1];
    energy_ += l * l + r * r;
    const size_t at = size_t((from + i) / window);
    if (at < size_t(kEnvelopeWindowsPerSecond) * 600) {
      if (envelope_.size() <= at) envelope_.resize(at + 1, 0.0f);
      envelope_[at] += float(l * l + r * r);
    }
  }
  clock_.Rendered(frames, ticks, source_ != nullptr);
  DrainSoundEvents();
  page_.PostAudio(sound_.data(), frames);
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
  if (source && clock_.OnSound()) clock_.SourceChanged();
}

}  // namespace web
