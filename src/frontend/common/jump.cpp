// Jumps: the run made again in virtual time up to the jump's time.
#include "frontend/common/jump.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "music/player_gate.h"
#include "setup/menu.h"
#include "vga/picture.h"

namespace frontend {

namespace {

constexpr int kStatusJumpBack = 1000;  // never a program's exit code (0..255)
constexpr uint32_t kBlockFrames = 4096;
// Back within a scene's first second goes to the scene before, as a player's
// "previous" does.
constexpr int64_t kPreviousSceneGraceTicks = 1000 * pc::kTicksPerMs;
// How far a replay looks for the next scene before it gives up.
constexpr int64_t kSceneSeekTicks = 600'000 * pc::kTicksPerMs;

}  // namespace

void LoadProgramDataAfresh() {
  PlayerGate = PlayerGateState{};
  SoundSettings = SoundSettingsRecord{};
  PictureBuffer = nullptr;
  PictureCursor = nullptr;
}

uint32_t SeedOfTheDay() {
  const pc::TimeOfDay t = pc::GetTime();
  return (uint32_t(t.hour) << 24) | (uint32_t(t.minute) << 16) | (uint32_t(t.second) << 8) | t.hundredths;
}

uint64_t SampleAt(int64_t ticks, uint32_t rate_hz) {
  // Whole seconds and the rest apart, so no product leaves 64 bits.
  const uint64_t whole = uint64_t(ticks / pc::kTicksPerSecond), rest = uint64_t(ticks % pc::kTicksPerSecond);
  return whole * rate_hz + rest * rate_hz / uint64_t(pc::kTicksPerSecond);
}

template <class RenderBlock>
void SoundRender::RenderBlocksTo(int64_t ticks, const RenderBlock& render_block) {
  const uint64_t target = SampleAt(ticks, rate_hz_);
  while (samples_ < target) {
    const uint32_t n = uint32_t(std::min<uint64_t>(target - samples_, kBlockFrames));
    block_.assign(size_t(n) * 2, 0.0f);
    render_block(n);
    samples_ += n;
  }
}

void SoundRender::RenderTo(pc::SoundSource* source, int64_t ticks,
                           const std::function<void(const float*, uint32_t)>& take) {
  RenderBlocksTo(ticks, [&](uint32_t n) {
    if (source) source->Render(block_.data(), n, rate_hz_);
    if (take) take(block_.data(), n);
  });
}

void SoundRender::RenderBehindTo(pc::SoundSource* source, int64_t ticks) {
  RenderBlocksTo(ticks, [&](uint32_t n) {
    if (source) source->RenderBehind(block_.data(), n, rate_hz_, ticks);
  });
}

JumpingHost::JumpingHost(LiveHost& live, uint32_t seed, uint32_t rate_hz, DroppedSoundThread dropped)
    : live_(live), seed_(seed), sound_(rate_hz), dropped_(sound_, dropped) {}

int JumpingHost::Run(const std::function<void(pc::Machine&)>& prepare, const std::function<void()>& program,
                     const std::function<void(const pc::Machine&)>& ended) {
  for (;;) {
    LoadProgramDataAfresh();
    calls_ = 0;
    chapters_ = ChapterFinder{};
    next_replayed_ = 0;
    source_ = nullptr;
    dropped_.Finished().SetPosition(0);
    int status;
    {
      pc::Machine machine(this);
      machine_ = &machine;
      machine.SetFixedSeed(seed_);
      prepare(machine);
      if (!replay_until_) live_.OnLanding(machine, 0, nullptr, 0);
      status = machine.Run(program);
      if (ended && !jump_back_to_ && !seek_scene_after_) ended(machine);
    }
    machine_ = nullptr;
    // The show ended before another scene began: back to where the seek set out.
    if (seek_scene_after_) jump_back_to_ = *std::exchange(seek_scene_after_, std::nullopt);
    if (!jump_back_to_) {
      LoadProgramDataAfresh();  // nothing of the run is left for the next one in this process
      return status;
    }
    const int64_t target = *jump_back_to_;
    jump_back_to_.reset();
    // What was typed from the jump's time on belonged to the run given up.
    std::erase_if(keys_, [&](const LoggedKey& k) { return k.ticks >= target; });
    replay_until_ = target;
  }
}

void JumpingHost::JumpTo(double ms) {
  const int64_t target = std::llround(std::max(0.0, ms) * double(pc::kTicksPerMs));
  if (target < machine_->Now()) {
    jump_back_to_ = target;
    throw pc::PowerOff{kStatusJumpBack, "jump back"};
  }
  // Ahead: this machine goes on, from here without its live host.
  replay_until_ = target;
  next_replayed_ = keys_.size();
  SoundRender& sound = dropped_.Finished();
  sound.SetPosition(SampleAt(machine_->Now(), sound.RateHz()));
  live_.OnSoundSource(nullptr, machine_->Now());
}

bool JumpingHost::JumpToNextScene() {
  const int64_t now = machine_->Now();
  const auto after = std::find_if(scenes_.begin(), scenes_.end(), [&](const Chapter& c) { return c.ticks > now; });
  if (after != scenes_.end()) {  // reached before a jump back
    JumpTo(pc::TicksToMs(after->ticks));
    return true;
  }
  // Before the show (the menu waits for its keys) no scene can come.
  if (!chapters_.InShow()) return false;
  JumpTo(pc::TicksToMs(now));
  replay_until_ = now + kSceneSeekTicks;
  seek_scene_after_ = now;
  return true;
}

bool JumpingHost::JumpToPreviousScene() {
  const int64_t now = machine_->Now();
  const auto after = std::find_if(scenes_.begin(), scenes_.end(),
                                  [&](const Chapter& c) { return c.ticks > now - kPreviousSceneGraceTicks; });
  if (after == scenes_.begin()) return false;
  JumpTo(pc::TicksToMs(std::prev(after)->ticks));
  return true;
}

bool JumpingHost::JumpToShowStart() {
  if (scenes_.empty()) return false;
  JumpTo(pc::TicksToMs(scenes_.front().ticks));
  return true;
}

std::vector<double> JumpingHost::SceneStarts() const {
  std::vector<double> starts;
  for (const Chapter& c : scenes_) starts.push_back(pc::TicksToMs(c.ticks));
  return starts;
}

void JumpingHost::PushKey(pc::Machine& machine, pc::Key key) {
  keys_.push_back({calls_, machine.Now(), key});
  machine.PushKey(key);
}

void JumpingHost::ReplayKeys(pc::Machine& machine) {
  while (next_replayed_ < keys_.size() && keys_[next_replayed_].call <= calls_)
    machine.PushKey(keys_[next_replayed_++].key);
}

void JumpingHost::LandIfThere(pc::Machine& machine, int64_t ticks) {
  if (ticks < *replay_until_) return;
  if (seek_scene_after_) {  // no scene in all that time: back to where the seek set out
    jump_back_to_ = *std::exchange(seek_scene_after_, std::nullopt);
    throw pc::PowerOff{kStatusJumpBack, "jump back"};
  }
  replay_until_.reset();
  scene_found_at_.reset();
  live_.OnLanding(machine, ticks, source_, dropped_.Finished().Position());
}

bool JumpingHost::WantsFrames() { return !Replaying() && live_.WantsFrames(); }

void JumpingHost::OnFrame(const pc::Frame& frame, uint64_t number, int64_t ticks) {
  live_.OnFrame(frame, number, ticks);
}

void JumpingHost::OnTimeline(int64_t ticks, std::string_view event) {
  for (const Chapter& c : chapters_.Take(ticks, event)) {
    if (c.index < scenes_.size()) continue;  // known from a run before
    scenes_.push_back(c);
    if (!seek_scene_after_ || c.ticks <= *seek_scene_after_) continue;
    seek_scene_after_.reset();
    if (c.ticks < ticks) {  // begun before the event that tells of it: made again up to its start
      jump_back_to_ = c.ticks;
      throw pc::PowerOff{kStatusJumpBack, "jump back"};
    }
    scene_found_at_ = ticks;
    replay_until_ = ticks;
  }
  if (!Replaying() || scene_found_at_) live_.OnTimeline(ticks, event);
}

void JumpingHost::OnTime(pc::Machine& machine, int64_t ticks) {
  ++calls_;
  if (Replaying()) {
    ReplayKeys(machine);
    dropped_.RenderTo(source_, ticks, true);
    LandIfThere(machine, ticks);
    if (Replaying()) return;
  }
  live_.OnTime(machine, ticks);
}

bool JumpingHost::KeyMayArrive() {
  ++calls_;
  if (!Replaying()) return live_.KeyMayArrive();
  // The replay goes on to the jump's time whether or not keys come.
  ReplayKeys(*machine_);
  return true;
}

void JumpingHost::OnStdout(std::string_view text) {
  if (!Replaying()) live_.OnStdout(text);
}

void JumpingHost::OnSoundSource(pc::SoundSource* source, int64_t ticks) {
  if (Replaying()) {
    dropped_.RenderTo(source_, ticks, false);
    if (source_) dropped_.Finished();  // the source goes, or is handed on, once this returns
    source_ = source;
    return;
  }
  source_ = source;
  live_.OnSoundSource(source, ticks);
}

}  // namespace frontend
