// The page's side of the machine, in the page's machine worker: the demo's
// waits hold virtual time back by sleeping through Asyncify, which hands
// control back to the worker (the page's key messages, the output's reports
// of what it played) until the wait is over. While the sound output
// plays, the clock is the sound that has been heard: the program runs a small
// fixed queue ahead of it, its sound is rendered up to its own time, and each
// frame waits until the sound of its moment is heard. Without a playing output
// the wall clock takes over.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "frontend/common/jump.h"
#include "frontend/common/pc_keyboard.h"
#include "frontend/common/sound_output.h"
#include "pc/machine.h"

namespace web {

class PageHost : public frontend::LiveHost {
 public:
  // The run's jumps go through `jumper`, and so do the keys the PC gets.
  void SetJumper(frontend::JumpingHost* jumper) { jumper_ = jumper; }
  // Asks for a jump at the program's next hook: to `ms` of virtual time, or
  // (kind 1, 2, 3) to the next scene, the scene before, the show's start.
  void RequestJump(int kind, double ms);
  // Keys the page types for the visitor (a link's menu choices), given to
  // the PC at the first hook at or after `at_ms`; then a jump to `jump_ms`
  // (none when negative).
  void ScriptKeys(std::vector<pc::Key> keys, double at_ms, double jump_ms);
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
  uint32_t RenderRate() const { return rate_hz_; }
  // How far the program runs ahead of the heard sound.
  static double SoundAheadMs();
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
  double MusicDriftSpreadMs() const { return drift_max_ms_ - drift_min_ms_; }
  bool SoundClock() const { return audio_clock_; }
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

  // ---- the demo's side ----
  void Start(const pc::Machine* machine);
  // The program has ended: its screen stays as it left it, the cursor still
  // blinking; ShowFinalScreen scans it out at a later frame.
  void KeepFinalScreen(const pc::Machine& machine);
  void ShowFinalScreen(uint64_t frames_later);

  bool WantsFrames() override { return true; }
  void OnFrame(const pc::Frame& frame, uint64_t frame_number, int64_t ticks) override;
  void OnTimeline(int64_t ticks, std::string_view event) override;
  void OnTime(pc::Machine& machine, int64_t ticks) override;
  bool KeyMayArrive() override;
  void OnStdout(std::string_view text) override;
  void OnSoundSource(pc::SoundSource* source, int64_t ticks) override;
  void OnLanding(pc::Machine& machine, int64_t ticks, pc::SoundSource* source, uint64_t sample) override;

 private:
  void PushKey(pc::Machine& machine, const pc::Key& key);
  // A jump asked for (or due from a link); true when one was made.
  bool MakeJump(pc::Machine& machine, int64_t ticks);
  void TakeKeys(pc::Machine& machine);
  void HoldBackTo(int64_t ticks);
  void HoldBackToSound(int64_t ticks, double heard);
  void RenderTo(int64_t ticks);
  void RenderChunk(uint32_t frames, int64_t ticks);
  int64_t SampleAt(int64_t ticks) const;
  void DrainSoundEvents();
  void Sleep(double ms);

  const pc::Machine* machine_ = nullptr;
  frontend::JumpingHost* jumper_ = nullptr;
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
  uint32_t rate_hz_ = 0;
  std::vector<float> sound_;
  double energy_ = 0;
  // The sound clock: the output's frames posted, and the virtual sample of
  // output frame 0 (virtual sample n plays at n / rate s); the program's
  // sound is rendered up to virtual sample rendered_to_.
  bool audio_clock_ = false;
  double posted_ = 0;
  int64_t rendered_to_ = 0;
  int64_t virtual_minus_output_ = 0;
  // The music's drift against the program's clock: frames the source has
  // rendered against the samples of virtual time since it was attached.
  int64_t source_start_sample_ = 0;
  int64_t source_rendered_ = 0;
  bool source_rendering_ = false;
  double drift_min_ms_ = 0, drift_max_ms_ = 0;
  std::vector<float> envelope_;
};

}  // namespace web
