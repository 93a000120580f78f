// The page's side of the machine, in the page's machine worker: the demo's
// waits hold virtual time back by sleeping through Asyncify, which hands
// control back to the worker (the page's key messages, the output's reports
// of what it played) until the wait is over. While the sound output
// plays, the clock is the sound that has been heard: the program runs a small
// fixed queue ahead of it, its sound is rendered up to its own time, and each
// frame waits until the sound of its moment is heard. Without a playing output
// the wall clock takes over. The page itself is behind an interface (Page):
// the machine worker's calls under emscripten (main.cpp), a stand-in natively.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/common/jump.h"
#include "frontend/common/pc_keyboard.h"
#include "frontend/common/sound_clock.h"
#include "frontend/common/sound_output.h"
#include "pc/machine.h"

namespace web {

// What the host asks of the page it runs in.
class Page {
 public:
  virtual ~Page() = default;
  // The wall clock, in ms.
  virtual double NowMs() = 0;
  // Frames of sound the page's output has played of those posted; -1 while
  // it has none that plays (none, suspended, or a device that stands).
  virtual double AudioHeard() = 0;
  // Queues `frames` frames of interleaved stereo for the output.
  virtual void PostAudio(const float* samples, uint32_t frames) = 0;
  // The output drops what it has queued and not played yet; how much it
  // dropped comes later (PageHost::OutputDropped).
  virtual void DropAudio() = 0;
  // Sleeps `ms`, the page's messages handled meanwhile; the page may wake
  // the program early (to end it when the page is left).
  virtual void Sleep(double ms) = 0;
  // One event of the run's timeline, at `ms` of virtual time.
  virtual void Timeline(double ms, std::string_view event) = 0;
  // A changed frame waits to be handed over (TakeFrame): the page may take
  // it there and then, however long the program runs before its next sleep.
  virtual void FrameMade() = 0;
};

class PageHost : public frontend::LiveHost {
 public:
  explicit PageHost(Page& page) : page_(page) {}

  // Runs the demo from `data_folder` to its end (jumps, and the page's
  // quit, included), seeded with `seed` or the time of day's; returns the
  // exit status. Its screen stays shown.
  int Run(std::optional<uint32_t> seed, const std::string& data_folder);
  // The run's seed, and the starts of the scenes it has reached (virtual
  // ms), while it runs and after it.
  uint32_t Seed() const;
  std::vector<frontend::Chapter> Scenes() const;
  std::vector<double> SceneStarts() const;
  // The run's jumps go through `jumper`, and so do the keys the PC gets.
  void SetJumper(frontend::JumpingHost* jumper) { jumper_ = jumper; }
  // Asks for a jump at the program's next hook: to `ms` of virtual time, or
  // (kind 1, 2, 3) to the next scene, the scene before, the show's start.
  void RequestJump(int kind, double ms);
  // Keys the page types for the visitor (a link's menu choices), given to
  // the PC at the first hook at or after `at_ms`; then a jump to `jump_ms`
  // (none when negative).
  void ScriptKeys(std::vector<pc::Key> keys, double at_ms, double jump_ms);
  // The same with the keys by their names, comma-separated (as
  // kvdemo-capture's --keys names them); false, with nothing typed, when a
  // name is unknown.
  bool ScriptKeyNames(std::string_view names, double at_ms, double jump_ms);
  // How many jumps have landed, and at what virtual time the last did.
  int Landings() const { return landings_; }
  double LandedMs() const { return landed_ms_; }
  // The virtual ms at which the PC got F1 (the show's start key), or -1.
  double ShowKeyMs() const { return show_key_ms_; }
  // ---- calls from the page, between the demo's sleeps ----
  // A key went down; kNone when the PC took it, else what it does on the page.
  frontend::HostAction KeyDown(frontend::KeyUsage usage, frontend::KeyModifiers mods);
  void KeyUp(frontend::KeyUsage usage) { typematic_.Release(usage); }
  void KeysReleased() { typematic_.ReleaseAll(); }
  void SetHidden(bool hidden) { hidden_ = hidden; }
  void Quit() { quit_ = true; }
  // The page has a sound output at `rate_hz` (0: none; the show runs silent).
  void StartAudio(uint32_t rate_hz);
  uint32_t RenderRate() const { return clock_.rate_hz(); }
  // How far the program runs ahead of the heard sound now.
  double SoundAheadMs() const { return clock_.AheadMs(); }
  // The output dropped `frames` of the frames posted to it unplayed (the
  // page's answer to Page::DropAudio).
  void OutputDropped(double frames) { clock_.Dropped(int64_t(frames)); }
  // The output played silence for want of sound (its queue may grow).
  void OutputRanDry() {
    if (!hidden_) clock_.RanDry();
  }
  // Hands over the oldest changed frame not handed over yet, as the latest
  // (the page shows each once the sound of its moment is heard); false when
  // none waits.
  bool TakeFrame();
  // The virtual ms at which the output's frame `played` plays, and the end
  // of the sound rendered so far; -1 off the sound clock.
  double OutputMs(double played) const;
  double RenderedMs() const;
  // Counted up at each landing: frames and clocks of an older count belong
  // to the run before the jump.
  int Epoch() const { return epoch_; }
  // The clock the pictures follow, in virtual ms, and how far the music the
  // output renders has moved against the program's clock since it started
  // (the widest spread seen, in ms: one render block at most when they hold together).
  double ClockMs();
  double MusicDriftSpreadMs() const { return clock_.DriftSpreadMs(); }
  bool SoundClock() const { return clock_.OnSound(); }
  // The virtual time of the frame handed over last.
  double PresentedMs() const { return presented_ms_; }
  // The rendered sound's energy in windows of 10 ms of virtual time.
  const std::vector<float>& Envelope() const { return envelope_; }

  // The frame handed over last, and as RGBA.
  const pc::Frame& LatestFrame() const { return latest_; }
  const uint8_t* Pixels() const { return rgba_.data(); }
  // The text screen while the demo runs, then as it left it; null before.
  const uint16_t* TextCells() const;
  double SoundEnergy() const { return energy_; }
  // Virtual time as the demo last told it, and whether it stands still for a hidden page.
  double VirtualMs() const { return virtual_ms_; }
  bool Paused() const { return paused_; }

  // The ended program's screen, the cursor still blinking, as it is
  // `frames_later` frames after the end; nothing before the end.
  void ShowFinalScreen(uint64_t frames_later);

  // ---- the demo's side ----

  bool WantsFrames() override { return true; }
  void OnFrame(const pc::Frame& frame, uint64_t frame_number, int64_t ticks) override;
  void OnTimeline(int64_t ticks, std::string_view event) override;
  void OnTime(pc::Machine& machine, int64_t ticks) override;
  bool KeyMayArrive() override;
  void OnStdout(std::string_view text) override;
  void OnSoundSource(pc::SoundSource* source, int64_t ticks) override;
  void OnLanding(pc::Machine& machine, int64_t ticks, pc::SoundSource* source, uint64_t sample) override;

 private:
  // The machine whose screen is shown (null between runs).
  void Start(const pc::Machine* machine);
  // The program has ended: its screen stays as it left it.
  void KeepFinalScreen(const pc::Machine& machine);
  void PushKey(pc::Machine& machine, const pc::Key& key);
  // A jump asked for (or due from a link); true when one was made.
  bool MakeJump(pc::Machine& machine, int64_t ticks);
  void TakeKeys(pc::Machine& machine);
  void HoldBackTo(int64_t ticks);
  void HoldBackToSound(int64_t ticks, double heard);
  void RenderTo(int64_t ticks);
  void RenderChunk(uint32_t frames, int64_t ticks);
  void DrainSoundEvents();
  void Sleep(double ms);

  Page& page_;
  const pc::Machine* machine_ = nullptr;
  frontend::JumpingHost* jumper_ = nullptr;
  uint32_t seed_ = 0;             // the run's, once it is over
  std::vector<frontend::Chapter> scenes_;  // the run's, once it is over
  int jump_kind_ = -1;  // none
  double jump_ms_ = 0;
  std::vector<pc::Key> script_keys_;
  double script_at_ms_ = 0;
  double script_jump_ms_ = -1;
  int landings_ = 0;
  int epoch_ = 0;
  double landed_ms_ = 0;
  double show_key_ms_ = -1;
  frontend::Typematic typematic_;
  frontend::KeyModifiers held_mods_;
  std::deque<pc::Key> keys_;
  bool hidden_ = false;
  bool paused_ = false;
  double virtual_ms_ = 0;
  bool quit_ = false;

  double start_ms_ = 0;  // the wall clock at virtual time 0
  double last_yield_ms_ = 0;

  pc::VgaState final_vga_;
  uint64_t final_frame_ = 0;
  bool ended_ = false;

  struct Pending {
    double ms;
    pc::Frame frame;
  };
  std::deque<Pending> pending_;  // changed frames not yet handed over, oldest first
  pc::Frame changed_;            // the newest changed frame, to tell the next one from
  bool any_frame_ = false;
  double presented_ms_ = 0;
  pc::Frame latest_;
  std::vector<uint8_t> rgba_;

  frontend::SoundOutput output_;
  pc::SoundSource* source_ = nullptr;
  std::vector<float> sound_;
  double energy_ = 0;
  frontend::SoundClock clock_;  // the output's rate, 0 for none
  std::vector<float> envelope_;
};

}  // namespace web
