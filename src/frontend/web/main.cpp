// The demo in a web page, run by the page's machine worker. The worker loads
// the data files into the program's file system, then, at the user's first
// click, key or tap, calls kv_run, which runs the whole demo as it runs
// natively; its waits yield to the worker's messages. The other entries are
// the page's: keys, visibility, the sound output, and what the page draws
// from (the frame whose sound has been heard, and the scaling rules). Only
// the bindings are here: the host is web::PageHost (host.h), a library that
// compiles natively too, and the worker reaches it through WorkerPage.
#include <emscripten.h>

#include <optional>
#include <string_view>
#include <vector>

#include "frontend/common/sharp_scaling.h"
#include "frontend/web/host.h"
#include "setup/menu.h"

namespace {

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
EM_JS(void, kv_page_audio_drop, (), {
  if (Module.kvAudio) Module.kvAudio.drop();
});

// The machine worker, as the host sees it.
class WorkerPage : public web::Page {
 public:
  double NowMs() override { return emscripten_get_now(); }
  double AudioHeard() override { return kv_page_audio_heard(); }
  void PostAudio(const float* samples, uint32_t frames) override { kv_page_audio_post(samples, frames); }
  void DropAudio() override { kv_page_audio_drop(); }
  void Sleep(double ms) override { kv_page_sleep(ms); }
  void Timeline(double ms, std::string_view event) override { kv_page_timeline(ms, event.data(), event.size()); }
  void FrameMade() override { kv_page_frame_made(); }
};

WorkerPage page;
web::PageHost host(page);
bool running = false;
std::vector<frontend::Chapter> scenes;

// Modifier bits as the page passes them.
enum : int { kShift = 1, kCtrl = 2, kAlt = 4, kCapsLock = 8, kNumLock = 16 };

}  // namespace

extern "C" {

// Returns the demo's exit code once it has ended; its screen stays shown.
// `seed` fixes the run's seed (negative: the time of day's).
EMSCRIPTEN_KEEPALIVE int kv_run(double seed) {
  if (running) return -1;
  running = true;
  return host.Run(seed >= 0 ? std::optional<uint32_t>(uint32_t(seed)) : std::nullopt, "/data");
}

// A jump at the program's next hook: kind 0 to `ms` of virtual time, 1 the
// next scene, 2 the scene before, 3 the show's start.
EMSCRIPTEN_KEEPALIVE void kv_jump(int kind, double ms) { host.RequestJump(kind, ms); }
// Keys by their names (comma-separated, as kvdemo-capture's --keys names
// them) typed at `at_ms`, then a jump to `jump_ms` (none when negative);
// false when a name is unknown (nothing is typed then).
EMSCRIPTEN_KEEPALIVE int kv_script(const char* names, double at_ms, double jump_ms) {
  return host.ScriptKeyNames(names, at_ms, jump_ms) ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE double kv_seed() { return double(host.Seed()); }
// The scenes the run has reached, one by one: their starts (virtual ms) and names.
EMSCRIPTEN_KEEPALIVE int kv_scene_count() {
  scenes = host.Scenes();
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
EMSCRIPTEN_KEEPALIVE double kv_sound_ahead_ms() { return host.SoundAheadMs(); }
EMSCRIPTEN_KEEPALIVE void kv_output_ran_dry() { host.OutputRanDry(); }
EMSCRIPTEN_KEEPALIVE void kv_output_dropped(double frames) { host.OutputDropped(frames); }

// Hands over the oldest changed frame not handed over yet (1), or 0 when none waits.
EMSCRIPTEN_KEEPALIVE int kv_take_frame() { return host.TakeFrame() ? 1 : 0; }
// The virtual ms the output's frame `played` plays at, the end of the sound
// rendered so far (-1 off the sound clock), and the count of landings the
// frames and the clock belong to.
EMSCRIPTEN_KEEPALIVE double kv_output_ms(double played) { return host.OutputMs(played); }
EMSCRIPTEN_KEEPALIVE double kv_rendered_ms() { return host.RenderedMs(); }
EMSCRIPTEN_KEEPALIVE int kv_epoch() { return host.Epoch(); }
// The clock the pictures follow, the handed-over frame's moment (virtual ms), and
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
