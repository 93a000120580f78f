// kvdemo: the demo in a window with sound. The demo runs on a thread of its
// own, held back to the wall clock; this thread handles the window's events,
// turns key presses into PC keys with the keyboard's own repeat, and shows the
// newest finished VGA frame at the display's refresh. The exit status is the
// demo's exit code, 0 when the window is closed.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "driver/demo.h"
#include "frontend/common/crt_view.h"
#include "frontend/window/audio.h"
#include "frontend/window/host.h"
#include "frontend/window/keys.h"
#include "frontend/window/video.h"
#include "pc/machine.h"
#include "player/player.h"

namespace {

constexpr const char* kTitle = "Kestrovan - Wubbular Demo";
constexpr int kStatusNoDisplay = 1;
constexpr int kStatusUsage = 64;
constexpr int kIdleWaitMs = 250;

double WallMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

class WindowLoop {
 public:
  WindowLoop(window::Display& display, window::WindowHost& host) : d_(display), host_(host) {}

  // Runs until the demo has ended or the window is closed.
  void Run() {
    while (!host_.Ended() && !closed_) {
      SDL_Event event;
      if (SDL_WaitEventTimeout(&event, WaitMs())) {
        HandleEvent(event);
        while (!closed_ && SDL_PollEvent(&event)) HandleEvent(event);
      }
      if (closed_) break;
      QueueRepeats();
      if (host_.TakeFrame(frame_)) dirty_ |= window::UploadFrame(d_, frame_);
      if (dirty_ && WallMs() >= next_present_ms_) Present();
    }
  }

 private:
  // Sleeps until an event, the next key repeat or the next allowed present.
  int WaitMs() const {
    double until = WallMs() + kIdleWaitMs;
    if (const auto due = typematic_.NextDueMs()) until = std::min(until, *due);
    if (dirty_) until = std::min(until, next_present_ms_);
    return std::max(0, int(until - WallMs() + 0.999));
  }

  void HandleEvent(const SDL_Event& e) {
    switch (e.type) {
      case SDL_QUIT:
        closed_ = true;
        host_.RequestQuit();
        break;
      case SDL_KEYDOWN:
        if (e.key.repeat == 0) HandleKeyDown(window::UsageOf(e.key.keysym.scancode), window::ModifiersOf(e.key.keysym.mod));
        break;
      case SDL_KEYUP:
        typematic_.Release(window::UsageOf(e.key.keysym.scancode));
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) typematic_.ReleaseAll();
        dirty_ = true;
        break;
      case SDL_RENDER_TARGETS_RESET:
        dirty_ = true;
        break;
      case SDL_RENDER_DEVICE_RESET:
        window::ForgetTextures(d_);
        dirty_ = window::UploadFrame(d_, frame_);
        break;
      default:
        break;  // the demo's wake event only ends the wait
    }
  }

  void HandleKeyDown(frontend::KeyUsage scancode, frontend::KeyModifiers mods) {
    if (frontend::IsWindowKey(scancode, mods)) {
      window::ToggleFullscreen(d_);
      dirty_ = true;
      return;
    }
    typematic_.Press(scancode, WallMs());
    if (const auto key = frontend::TranslateKey(scancode, mods)) host_.QueueKey(*key);
  }

  void QueueRepeats() {
    const int repeats = typematic_.TakeRepeats(WallMs());
    if (repeats == 0) return;
    const auto key = frontend::TranslateKey(typematic_.held(), window::ModifiersOf(uint16_t(SDL_GetModState())));
    for (int i = 0; key && i < repeats; ++i) host_.QueueKey(*key);
  }

  void Present() {
    window::DrawFrame(d_);
    window::PresentFrame(d_);
    dirty_ = false;
    // A vsync'd present returns at the display's refresh. Where it returns at
    // once (no vsync to be had), presents are spaced by the refresh period so
    // that the window never draws faster than the display shows.
    const double now = WallMs();
    if (now - last_present_ms_ < d_.refresh_ms * 0.5) unsynced_ = true;
    last_present_ms_ = now;
    next_present_ms_ = unsynced_ ? now + d_.refresh_ms : now;
  }

  window::Display& d_;
  window::WindowHost& host_;
  frontend::Typematic typematic_;
  pc::Frame frame_;
  bool dirty_ = true;
  bool closed_ = false;
  bool unsynced_ = false;
  double last_present_ms_ = -1e9;
  double next_present_ms_ = 0;
};

// Unless the user names a video driver, only those that show a window to
// someone are tried: SDL would otherwise fall back to its off-screen driver
// and run the demo unseen.
void ChooseVideoDrivers() {
  if (std::getenv("SDL_VIDEODRIVER")) return;
  std::string drivers;
  if (std::getenv("DISPLAY")) drivers += "x11,";
  if (std::getenv("WAYLAND_DISPLAY")) drivers += "wayland,";
  drivers += "KMSDRM";
  SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
}

// --view sharp|crt (or --view=NAME): the picture as sharp pixels or as a VGA
// monitor showed it.
bool ParseViewOption(int argc, char** argv, frontend::View& view) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    std::string name;
    if (a == "--view" && i + 1 < argc) name = argv[++i];
    else if (a.rfind("--view=", 0) == 0) name = a.substr(7);
    else if (a != "--view") continue;
    const auto parsed = frontend::ParseView(name);
    if (!parsed) {
      std::fprintf(stderr, "kvdemo: --view wants sharp or crt\n");
      return false;
    }
    view = *parsed;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  frontend::View view = frontend::View::kSharp;
  if (!ParseViewOption(argc, argv, view)) return kStatusUsage;
  window::TestHooks hooks;
  std::string error;
  if (!window::ReadTestHooks(hooks, error)) {
    std::fprintf(stderr, "kvdemo: %s\n", error.c_str());
    return kStatusUsage;
  }
  ChooseVideoDrivers();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    const bool named = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("SDL_VIDEODRIVER");
    std::fprintf(stderr, "kvdemo: no display available (%s%s)\n", named ? "" : "DISPLAY is not set; ", SDL_GetError());
    return kStatusNoDisplay;
  }
  window::Display display;
  display.want_crt = view == frontend::View::kCrt;
  if (!window::OpenDisplay(display, kTitle, error)) {
    std::fprintf(stderr, "kvdemo: no display available (%s)\n", error.c_str());
    SDL_Quit();
    return kStatusNoDisplay;
  }
  window::AudioOut audio;
  const bool sound = audio.Open();
  const Uint32 wake_event = SDL_RegisterEvents(1);
  window::WindowHost host(sound ? &audio : nullptr, std::move(hooks), wake_event);

  int status = 0;
  std::thread demo([&host, &status] {
    pc::Machine machine(&host);
    player::InstallPlayer(machine);
    machine.ShowDosPrompt();
    host.Start(&machine);
    status = machine.Run([] { RunDemo(); });
    host.MarkEnded();
  });
  WindowLoop(display, host).Run();
  host.RequestQuit();
  demo.join();

  audio.Close();
  window::CloseDisplay(display);
  SDL_Quit();
  return status;
}
