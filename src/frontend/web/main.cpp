// The demo in a web page, run by the page's machine worker. The worker loads
// the data files into the program's file system, then, at the user's first
// click, key or tap, calls kv_run, which runs the whole demo as it runs
// natively; its waits yield to the worker's messages. The other entries are
// the page's: keys, visibility, the sound output, and what the page draws
// from (the frame whose sound has been heard, and the scaling rules).
#include <emscripten.h>

#include <string>
#include <vector>

#include "driver/demo.h"
#include "frontend/common/jump.h"
#include "frontend/common/keyboard_names.h"
#include "frontend/common/sharp_scaling.h"
#include "frontend/web/host.h"
#include "pc/machine.h"
#include "player/player.h"
#include "setup/menu.h"

namespace {

web::PageHost host;
bool running = false;
frontend::JumpingHost* jumper_ = nullptr;  // while the demo runs
std::vector<frontend::Chapter> scenes;
uint32_t seed_ = 0;

// Modifier bits as the page passes them.
enum : int { kShift = 1, kCtrl = 2, kAlt = 4, kCapsLock = 8, kNumLock = 16 };

}  // namespace

extern "C" {

// Returns the demo's exit code once it has ended; its screen stays shown.
// `seed` fixes the run's seed (negative: the time of day's).
EMSCRIPTEN_KEEPALIVE int kv_run(double seed) {
  if (running) return -1;
  running = true;
  frontend::JumpingHost jumper(host, seed >= 0 ? uint32_t(seed) : frontend::SeedOfTheDay(), 48000);
  jumper_ = &jumper;
  host.SetJumper(&jumper);
  const int status = jumper.Run(
      [](pc::Machine& machine) {
        player::InstallPlayer(machine);
        machine.SetCurrentDirectory("/data");
        machine.ShowDosPrompt();
        host.Start(&machine);
      },
      [] { RunDemo(); }, [](const pc::Machine& machine) { host.KeepFinalScreen(machine); });
  host.Start(nullptr);
  host.SetJumper(nullptr);
  scenes = jumper.Scenes();
  seed_ = jumper.Seed();
  jumper_ = nullptr;
  return status;
}

// A jump at the program's next hook: kind 0 to `ms` of virtual time, 1 the
// next scene, 2 the scene before, 3 the show's start.
EMSCRIPTEN_KEEPALIVE void kv_jump(int kind, double ms) { host.RequestJump(kind, ms); }
// Keys by their names (comma-separated, as kvdemo-capture's --keys names
// them) typed at `at_ms`, then a jump to `jump_ms` (none when negative);
// false when a name is unknown (nothing is typed then).
EMSCRIPTEN_KEEPALIVE int kv_script(const char* names, double at_ms, double jump_ms) {
  std::vector<pc::Key> keys;
  std::string list(names), name;
  for (size_t at = 0; at <= list.size(); ++at) {
    if (at < list.size() && list[at] != ',') {
      name += list[at];
      continue;
    }
    if (name.empty()) continue;
    const auto key = frontend::KeyByName(name);
    if (!key) return 0;
    keys.push_back(*key);
    name.clear();
  }
  host.ScriptKeys(std::move(keys), at_ms, jump_ms);
  return 1;
}
EMSCRIPTEN_KEEPALIVE double kv_seed() { return jumper_ ? double(jumper_->Seed()) : double(seed_); }
// The scenes the run has reached, one by one: their starts (virtual ms) and names.
EMSCRIPTEN_KEEPALIVE int kv_scene_count() {
  if (jumper_) scenes = jumper_->Scenes();
  return int(scenes.size());
}
EMSCRIPTEN_KEEPALIVE double kv_scene_ms(int i) {
  return i >= 0 && size_t(i) < scenes.size() ? pc::TicksToMs(scenes[size_t(i)].ticks) : -1;
}
EMSCRIPTEN_KEEPALIVE const char* kv_scene_name(int i) {
  return i >= 0 && size_t(i) < scenes.size() ? scenes[size_t(i)].name : "";
}
EMSCRIPTEN_KEEPALIVE int kv_landings() { return host.Landings(); }
EMSCRIPTEN_KEEPALIVE double kv_landed_ms() { return host.LandedMs(); }
EMSCRIPTEN_KEEPALIVE double kv_show_key_ms() { return host.ShowKeyMs(); }
// The menu's choices as the show took them: 1 the speaker, 2 the second tune.
EMSCRIPTEN_KEEPALIVE int kv_choices() {
  return (SoundSettings.DeviceName == "Speaker" ? 1 : 0) | (SoundSettings.TuneName == "Tandor" ? 2 : 0);
}

EMSCRIPTEN_KEEPALIVE void kv_quit() { host.Quit(); }
// The ended program's screen as it is `frames_later` frames after the end.
EMSCRIPTEN_KEEPALIVE void kv_show_final(double frames_later) { host.ShowFinalScreen(uint64_t(frames_later)); }
// A still screen changes only where the text blink turns, every this many
// frames of the card's kv_frames_per_second.
EMSCRIPTEN_KEEPALIVE int kv_blink_turn_frames() { return int(pc::kBlinkTurnFrames); }
EMSCRIPTEN_KEEPALIVE double kv_frames_per_second() { return pc::kFramesPerSecond; }

// 0 when the PC takes the key, else what the key does on the page's side
// (frontend::HostAction: 1 fullscreen, 2 pause, 3 screenshot, 4 mute, 5 and 6
// volume up and down, 7 quit).
EMSCRIPTEN_KEEPALIVE int kv_key_down(int usage, int mods) {
  frontend::KeyModifiers m;
  m.shift = (mods & kShift) != 0;
  m.ctrl = (mods & kCtrl) != 0;
  m.alt = (mods & kAlt) != 0;
  m.caps_lock = (mods & kCapsLock) != 0;
  m.num_lock = (mods & kNumLock) != 0;
  return int(host.KeyDown(frontend::KeyUsage(usage), m));
}
EMSCRIPTEN_KEEPALIVE void kv_key_up(int usage) { host.KeyUp(frontend::KeyUsage(usage)); }
EMSCRIPTEN_KEEPALIVE void kv_keys_released() { host.KeysReleased(); }
EMSCRIPTEN_KEEPALIVE void kv_set_hidden(int hidden) { host.SetHidden(hidden != 0); }
EMSCRIPTEN_KEEPALIVE void kv_audio_start(int rate_hz) { host.StartAudio(rate_hz > 0 ? uint32_t(rate_hz) : 0); }
EMSCRIPTEN_KEEPALIVE int kv_render_rate() { return int(host.RenderRate()); }
EMSCRIPTEN_KEEPALIVE double kv_sound_ahead_ms() { return web::PageHost::SoundAheadMs(); }

// Shows the newest frame whose sound has been heard; returns the frame serial.
EMSCRIPTEN_KEEPALIVE double kv_present(double latency_ms) { return double(host.Present(latency_ms)); }
EMSCRIPTEN_KEEPALIVE double kv_frame_serial() { return double(host.FrameSerial()); }
// The clock the pictures follow, the shown frame's moment (virtual ms), and
// whether the clock is the heard sound.
EMSCRIPTEN_KEEPALIVE double kv_clock_ms() { return host.ClockMs(); }
EMSCRIPTEN_KEEPALIVE double kv_presented_ms() { return host.PresentedMs(); }
EMSCRIPTEN_KEEPALIVE int kv_sound_clock() { return host.SoundClock() ? 1 : 0; }
// How far the music moved against the program's clock (skips), in ms.
EMSCRIPTEN_KEEPALIVE double kv_music_drift_ms() { return host.MusicDriftSpreadMs(); }
EMSCRIPTEN_KEEPALIVE const float* kv_envelope() { return host.Envelope().data(); }
EMSCRIPTEN_KEEPALIVE int kv_envelope_size() { return int(host.Envelope().size()); }
EMSCRIPTEN_KEEPALIVE const uint8_t* kv_frame_pixels() { return host.Pixels(); }
// The same frame as RGB bytes, for the CRT view.
EMSCRIPTEN_KEEPALIVE const uint8_t* kv_frame_rgb() { return host.LatestFrame().rgb.data(); }
EMSCRIPTEN_KEEPALIVE int kv_frame_width() { return host.LatestFrame().width; }
EMSCRIPTEN_KEEPALIVE int kv_frame_height() { return host.LatestFrame().height; }
// The 80x25 cells (character, attribute) while the demo runs, else null.
EMSCRIPTEN_KEEPALIVE const uint16_t* kv_text_screen() { return host.TextCells(); }
// The sum of squares of every sample the sound output has rendered.
EMSCRIPTEN_KEEPALIVE double kv_sound_energy() { return host.SoundEnergy(); }
EMSCRIPTEN_KEEPALIVE double kv_virtual_ms() { return host.VirtualMs(); }
EMSCRIPTEN_KEEPALIVE int kv_paused() { return host.Paused() ? 1 : 0; }

// Where an output of out_w x out_h shows a src_w x src_h frame, and the
// whole-pixel widening before the smooth step: x, y, w, h, factor x, factor y.
EMSCRIPTEN_KEEPALIVE const int* kv_layout(int out_w, int out_h, int src_w, int src_h, int most_size) {
  static int layout[6];
  const frontend::Rect r = frontend::MonitorRect(out_w, out_h);
  layout[0] = r.x;
  layout[1] = r.y;
  layout[2] = r.w;
  layout[3] = r.h;
  layout[4] = src_w > 0 ? frontend::WideningFactor(r.w, src_w, most_size / src_w) : 1;
  layout[5] = src_h > 0 ? frontend::WideningFactor(r.h, src_h, most_size / src_h) : 1;
  return layout;
}

}  // extern "C"

int main() { return 0; }
