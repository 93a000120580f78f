// The page's side of the machine. Everything runs on the browser's one
// thread: the demo's waits hold virtual time back to the wall clock by
// sleeping through Asyncify, which hands control back to the page (its
// animation frames, key events and audio messages) until the wait is over.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "frontend/common/pc_keyboard.h"
#include "frontend/common/sound_output.h"
#include "pc/machine.h"

namespace web {

class PageHost : public pc::MachineHost {
 public:
  // ---- calls from the page, between the demo's sleeps ----
  // A key went down; false when it belongs to the page (fullscreen) and not to the PC.
  bool KeyDown(frontend::KeyUsage usage, frontend::KeyModifiers mods);
  void KeyUp(frontend::KeyUsage usage) { typematic_.Release(usage); }
  void KeysReleased() { typematic_.ReleaseAll(); }
  void SetHidden(bool hidden) { hidden_ = hidden; }
  void Quit() { quit_ = true; }
  // The page has a sound output at `rate_hz` (0: none; the show runs silent).
  void StartAudio(uint32_t rate_hz) { rate_hz_ = rate_hz; }
  // Tops up the sound output's queue; the page calls it as the output plays.
  void PumpSound();
  static double SoundAheadMs();

  // The newest frame as RGBA, counted up each time it changes.
  uint64_t FrameSerial() const { return serial_; }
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

 private:
  void TakeKeys(pc::Machine& machine);
  void HoldBackTo(int64_t ticks);
  void RenderChunk(uint32_t frames);
  void DrainSoundEvents();
  void Sleep(double ms);

  const pc::Machine* machine_ = nullptr;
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

  pc::Frame latest_;
  std::vector<uint8_t> rgba_;
  uint64_t serial_ = 0;

  frontend::SoundOutput output_;
  pc::SoundSource* source_ = nullptr;
  uint32_t rate_hz_ = 0;
  std::vector<float> sound_;
  double energy_ = 0;
};

}  // namespace web
