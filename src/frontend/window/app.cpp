// kvdemo: the demo in a window with sound. The demo runs on a thread of its
// own, held back to the sound the device has played (without one, to the
// wall clock); this thread handles the window's events, turns key presses
// into PC keys with the keyboard's own repeat, keeps the window's own keys
// (fullscreen, pause, screenshot, volume, quit) from the PC, and shows the
// newest finished VGA frame whose sound has been heard at the display's
// refresh. The window's first present is the demo's first frame; the sound
// device opens after it, and the show's clock starts then. The exit status is the demo's
// exit code, 0 when the window is closed.
#include "frontend/window/app.h"

#include <SDL.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "frontend/common/cli.h"
#include "frontend/common/data_folder.h"
#include "frontend/common/startup.h"
#include "frontend/window/audio.h"
#include "frontend/window/x11_connection.h"
#include "frontend/window/host.h"
#include "frontend/window/icon.h"
#include "frontend/window/keys.h"
#include "frontend/window/options.h"
#include "frontend/window/screenshot.h"
#include "frontend/window/video.h"
#include "pc/machine.h"

namespace {

constexpr const char* kTitle = "Kestrovan - Wubbular Demo";
constexpr int kStatusNoDisplay = 1;
// The window's class, as the desktop entry is named: a desktop ties the
// window to its launcher and icon by it.
constexpr const char* kWindowClass = "org.kestrovan.Wubbular";
constexpr int kIdleWaitMs = 250;
// Events taken in one turn of the loop: a flood of them (a key held down
// under a slow window system) must not keep the loop from frames and the end.
constexpr int kMostEventsPerTurn = 64;
// How long the demo's thread may take to stop once asked. A thread stuck in
// the host's file system (a read that does not return) is not waited for.
constexpr auto kDemoStopLimit = std::chrono::milliseconds(40);

double WallMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// The signal that asked the program to end (SIGTERM, SIGINT, SIGHUP), 0 if none.
std::atomic<int> g_end_signal{0};
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t EndSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kEndSignals) sigaddset(&set, s);
  return set;
}

// How long the window's thread has to leave its loop after a signal. It may
// be translating a long queue of the window system's events (thousands of
// keys queued take it most of a second); the program ends anyway.
constexpr auto kSignalEndLimit = std::chrono::milliseconds(150);

// Set as SDL queues a quit (a close, a signal), from whichever thread: SDL
// drops what it cannot queue, and a queue full of keys must not lose it.
std::atomic<bool> g_quit_queued{false};

// SDL's event filter: notes the quit, and takes no more keys after it.
int NoteQuit(void* /*unused*/, SDL_Event* event) {
  if (event->type == SDL_QUIT) g_quit_queued.store(true);
  const bool key = event->type == SDL_KEYDOWN || event->type == SDL_KEYUP || event->type == SDL_TEXTINPUT;
  return key && g_quit_queued.load() ? 0 : 1;
}

// Set when the window's loop has ended, and the program's own end is under way.
std::mutex g_loop_mutex;
std::condition_variable g_loop_cv;
bool g_loop_ended = false;

void MarkLoopEnded() {
  {
    std::lock_guard<std::mutex> lock(g_loop_mutex);
    g_loop_ended = true;
  }
  g_loop_cv.notify_all();
}

[[noreturn]] void EndNow(int status) {
  if (window::ClaimTheEnd()) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  for (;;) pause();  // another thread is ending the program
}

// The end signals are blocked in every thread (they inherit the mask) and
// taken by one thread of their own, which turns the first into a window
// close, and ends the program itself if the window's thread has not taken
// it up in time; a second one ends the program at once.
void WatchEndSignals(window::WindowHost& host, int wake_fd) {
  std::thread([&host, wake_fd] {
    pthread_setname_np(pthread_self(), "kvdemo-signals");
    const sigset_t set = EndSignals();
    for (;;) {
      int signal_number = 0;
      if (sigwait(&set, &signal_number) != 0) continue;
      if (g_end_signal.exchange(signal_number) != 0) EndNow(128 + signal_number);
      host.RequestQuit();
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
      if (wake_fd >= 0) eventfd_write(wake_fd, 1);
      std::unique_lock<std::mutex> lock(g_loop_mutex);
      if (!g_loop_cv.wait_for(lock, kSignalEndLimit, [] { return g_loop_ended; })) EndNow(128 + signal_number);
    }
  }).detach();
}

class WindowLoop {
 public:
  // `sound` opens after the first frame is on screen.
  WindowLoop(window::Display& display, window::WindowHost& host, window::AudioOut& sound, double started_ms,
             int wake_fd)
      : d_(display),
        x11_(display.window),
        wake_fd_(wake_fd),
        host_(host),
        sound_(sound),
        fullscreen_wanted_(window::IsFullscreen(display)),
        started_ms_(started_ms) {
    ShowState();
  }

  // Runs until the demo has ended or the window is closed.
  void Run() {
    while (!host_.Ended() && !closed_) {
      SDL_Event event;
      if (NextEvent(event)) {
        HandleEvent(event);
        for (int n = 1; n < kMostEventsPerTurn && !closed_ && !g_quit_queued.load() && !host_.Ended() &&
                        SDL_PollEvent(&event);
             ++n)
          HandleEvent(event);
      }
      if (closed_) break;
      if (title_stale_) ShowState();
      QueueRepeats();
      // A frame is taken only when it can be shown: the frames the display
      // has no time for are never uploaded, and none wakes this thread
      // while it waits for the next present anyway.
      if (WallMs() < next_present_ms_) continue;
      double due_in_ms = -1;
      look_again_ = host_.TakeFrame(frame_, due_in_ms);
      frame_due_ms_ = due_in_ms >= 0 ? WallMs() + due_in_ms : -1;
      if (look_again_) dirty_ |= window::UploadFrame(d_, frame_);
      if (dirty_ && frame_.width > 0) Present();
    }
    // The window's end: the demo's thread stops, and wakes it no more.
    host_.RequestQuit();
    host_.StopWaking();
  }

 private:
  // Waits for the next event; false when there was none in time. A close or
  // a signal ends the loop ahead of all the events queued before it: under
  // X the wait is this thread's own, which finds a close request among the
  // server's events before SDL has translated the thousands ahead of it.
  bool NextEvent(SDL_Event& event) {
    bool got = false;
    if (x11_.Valid()) {
      x11_.Wait(wake_fd_, WaitMs());
      if (x11_.TakeCloseRequest()) closed_ = true;
      if (!closed_ && !g_end_signal.load()) got = SDL_PollEvent(&event) == 1;
    } else {
      got = SDL_WaitEventTimeout(&event, WaitMs()) == 1;
    }
    if (closed_ || g_end_signal.load() || g_quit_queued.load()) {
      Close();
      return false;
    }
    return got;
  }

  // Sleeps until an event, the next key repeat or the next allowed present.
  int WaitMs() const {
    double until = WallMs() + kIdleWaitMs;
    if (const auto due = typematic_.NextDueMs()) until = std::min(until, *due);
    if (dirty_ || look_again_) until = std::min(until, next_present_ms_);
    if (frame_due_ms_ >= 0) until = std::min(until, std::max(frame_due_ms_, next_present_ms_));
    return std::max(0, int(until - WallMs() + 0.999));
  }

  void HandleEvent(const SDL_Event& e) {
    switch (e.type) {
      case SDL_QUIT:
        Close();
        break;
      case SDL_KEYDOWN:
        if (e.key.repeat == 0) HandleKeyDown(e.key.keysym);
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

  void Close() {
    closed_ = true;
    host_.RequestQuit();
  }

  // What the key press being handled types: SDL queues its text event right
  // behind its key event (a press that types nothing, Ctrl+letter, has none).
  std::string TextTyped() {
    SDL_Event next;
    if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 && next.type == SDL_TEXTINPUT)
      return next.text.text;
    return {};
  }

  void HandleKeyDown(const SDL_Keysym& pressed) {
    const frontend::KeyUsage scancode = window::UsageOf(pressed.scancode);
    const frontend::KeyModifiers mods = window::ModifiersOf(pressed.mod);
    const frontend::HostAction action = frontend::HostActionOf(window::HostKeyOf(pressed, TextTyped()), mods);
    // The title and the screenshot follow at the next turn or present, so a
    // burst of these keys costs little more than one.
    switch (action) {
      case frontend::HostAction::kNone: break;
      case frontend::HostAction::kFullscreen:
        // Taken at the next present: a burst of presses costs one change a frame.
        fullscreen_wanted_ = !fullscreen_wanted_;
        dirty_ = true;
        return;
      case frontend::HostAction::kPause:
        // From the machine's state: a test hook may have paused it.
        paused_ = !host_.Paused();
        typematic_.ReleaseAll();
        host_.SetPaused(paused_);
        title_stale_ = true;
        return;
      case frontend::HostAction::kScreenshot:
        // Written off this thread from the next frame shown: one a frame at most.
        screenshot_wanted_ = true;
        dirty_ = true;
        return;
      case frontend::HostAction::kMute:
        if (audio_) audio_->SetMuted(!audio_->muted());
        title_stale_ = true;
        return;
      case frontend::HostAction::kVolumeUp:
      case frontend::HostAction::kVolumeDown:
        if (audio_) {
          const bool up = action == frontend::HostAction::kVolumeUp;
          audio_->SetVolume(audio_->volume() + (up ? window::kVolumeStepPercent : -window::kVolumeStepPercent));
          audio_->SetMuted(false);
        }
        title_stale_ = true;
        return;
      case frontend::HostAction::kQuit: Close(); return;
      case frontend::HostAction::kPreviousScene:
      case frontend::HostAction::kNextScene:
      case frontend::HostAction::kShowStart:
        // A paused PC stays where it stands.
        if (!paused_) host_.RequestJump(frontend::HostActionOf(scancode, mods));
        return;
    }
    // A paused PC takes no keys.
    if (paused_) return;
    typematic_.Press(scancode, WallMs());
    if (const auto key = frontend::TranslateKey(scancode, mods)) host_.QueueKey(*key);
  }

  void QueueRepeats() {
    if (!typematic_.NextDueMs()) return;
    // Read with the modifiers held now.
    for (const pc::Key& key :
         typematic_.TakeRepeatedKeys(WallMs(), window::ModifiersOf(uint16_t(SDL_GetModState()))))
      host_.QueueKey(key);
  }

  // The title says what the window's keys have changed.
  void ShowState() {
    title_stale_ = false;
    std::string title = kTitle;
    if (paused_) title += " - paused";
    if (audio_ && audio_->muted()) title += " - muted";
    else if (audio_ && audio_->volume() < 100) title += " - volume " + std::to_string(audio_->volume()) + "%";
    SDL_SetWindowTitle(d_.window, title.c_str());
  }

  void Present() {
    const double began = WallMs();
    if (fullscreen_wanted_ != window::IsFullscreen(d_)) window::ToggleFullscreen(d_);
    const bool again = window::DrawFrame(d_);
    window::PresentFrame(d_);
    dirty_ = again;
    ++presents_;
    if (host_.Logging())
      if (const auto ms = host_.JumpShownMs()) std::fprintf(stderr, "kvdemo: jump shown %.1f ms after its key\n", *ms);
    if (screenshot_wanted_ && screenshots_.Offer(frame_)) {
      screenshot_wanted_ = false;
      if (host_.Logging()) std::fprintf(stderr, "kvdemo: screenshot of present %llu\n", presents_);
    }
    if (!first_frame_shown_) {
      first_frame_shown_ = true;
      if (host_.Logging())
        std::fprintf(stderr, "kvdemo: first frame on screen %.1f ms after start\n", WallMs() - started_ms_);
      OpenSound();
      host_.StartClock();
    }
    // A vsync'd present returns at the display's refresh. Where it returns at
    // once (no vsync to be had), presents keep a beat of the refresh period
    // of their own, so that the window never draws faster than the display
    // shows, nor slower for the time a present takes or a late wake-up
    // (up to half a period; after a longer pause the beat starts anew).
    const double now = WallMs();
    if (now - last_present_ms_ < d_.refresh_ms * 0.5) unsynced_ = true;
    last_present_ms_ = now;
    const double late_ms = std::clamp(began - next_present_ms_, 0.0, d_.refresh_ms * 0.5);
    next_present_ms_ = unsynced_ ? began - late_ms + d_.refresh_ms : now;
  }

  // Opening a sound device may take a while (a sound server to reach); the
  // demo's thread waits for its clock meanwhile, so nothing of the show is
  // lost or squeezed.
  void OpenSound() {
    if (!sound_.Open()) return;
    audio_ = &sound_;
    if (paused_) audio_->SetPaused(true);
    ShowState();
  }

  window::Display& d_;
  window::X11Connection x11_;
  const int wake_fd_;
  window::WindowHost& host_;
  window::AudioOut& sound_;
  window::AudioOut* audio_ = nullptr;  // the sound device, once it is open
  frontend::Typematic typematic_;
  window::ScreenshotWriter screenshots_;
  pc::Frame frame_;  // the frame on screen
  bool dirty_ = true;
  bool look_again_ = false;  // a frame was taken, so the next one will not wake the loop
  double frame_due_ms_ = -1;  // when the next frame waiting for its sound is due, or -1
  bool closed_ = false;
  bool paused_ = false;
  bool title_stale_ = false;
  bool screenshot_wanted_ = false;
  bool fullscreen_wanted_;
  const double started_ms_;
  bool first_frame_shown_ = false;
  unsigned long long presents_ = 0;  // frames put on screen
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

// Standard output holds the demo's own run-time error lines; they go out
// before a program that cannot wait for its demo thread ends.
[[noreturn]] void EndWithoutTheDemoThread(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

namespace window {

int Run(int argc, char** argv) {
  frontend::OpenMissingStandardStreams();
  const double started_ms = WallMs();
  window::Options options;
  const window::ParsedCommandLine command = window::ParseCommandLine(argc, argv, options);
  if (!command.run) {
    std::fputs(command.out.c_str(), stdout);
    if (!command.error.empty()) std::fprintf(stderr, "%s\n", command.error.c_str());
    return command.status;
  }
  const std::string config_path = window::ConfigPath();
  for (const std::string& warning : window::LoadConfig(config_path, options))
    std::fprintf(stderr, "kvdemo: %s\n", warning.c_str());
  if (options.print_config) {
    std::fputs(window::DescribeSettings(options, config_path).c_str(), stdout);
    return 0;
  }
  window::TestHooks hooks;
  std::string error;
  if (!window::ReadTestHooks(hooks, error)) {
    std::fprintf(stderr, "kvdemo: %s\n", error.c_str());
    return frontend::kStatusUsage;
  }
  if (options.keys) hooks.keys = *options.keys;
  const auto data_folder = frontend::FindDataFolder(options.data_folder, "kvdemo");
  if (!data_folder) return frontend::kStatusNoData;

  const sigset_t end_signals = EndSignals();
  pthread_sigmask(SIG_BLOCK, &end_signals, nullptr);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // SDL reads these from the environment; a class the user set is kept.
  setenv("SDL_VIDEO_X11_WMCLASS", kWindowClass, 0);
  setenv("SDL_VIDEO_WAYLAND_WMCLASS", kWindowClass, 0);
  ChooseVideoDrivers();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    const bool named = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("SDL_VIDEODRIVER");
    std::fprintf(stderr, "kvdemo: no display available (%s%s)\n", named ? "" : "DISPLAY is not set; ", SDL_GetError());
    return kStatusNoDisplay;
  }
  window::EndOnDisplayLost();
  SDL_SetEventFilter(NoteQuit, nullptr);
  window::AudioOut audio;
  audio.SetVolume(options.volume_percent);
  audio.SetMuted(options.mute);
  const Uint32 wake_event = SDL_RegisterEvents(1);
  window::WindowHost host(&audio, std::move(hooks), wake_event, *data_folder);
  // Under X the window's thread waits on this and the server's connection.
  const int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  host.SetWakeFd(wake_fd);
  WatchEndSignals(host, wake_fd);

  // The demo makes its first frame while the window opens.
  int status = 0;
  std::thread demo([&host, &status, &data_folder] {
    pthread_setname_np(pthread_self(), "kvdemo-pc");
    frontend::LiveStart start;
    start.data_folder = *data_folder;
    start.dropped = frontend::DroppedSoundThread::kOwn;
    start.attach = [&host](frontend::JumpingHost* jumper) { host.SetJumper(jumper); };
    status = frontend::RunDemoLive(host, start);
    host.MarkEnded();
  });
  window::Display display;
  const window::WindowRequest request{options.window_size, options.fullscreen, options.scaling, options.view};
  if (!window::OpenDisplay(display, kTitle, request, error)) {
    std::fprintf(stderr, "kvdemo: no display available (%s)\n", error.c_str());
    host.RequestQuit();
    if (!host.WaitEnded(kDemoStopLimit)) EndWithoutTheDemoThread(kStatusNoDisplay);
    demo.join();
    SDL_Quit();
    return kStatusNoDisplay;
  }
  window::SetWindowIcon(display.window);
  {
    // Its end finishes the screenshot being written.
    WindowLoop loop(display, host, audio, started_ms, wake_fd);
    loop.Run();
    MarkLoopEnded();
    if (host.Logging()) std::fprintf(stderr, "kvdemo: %s\n", host.SyncReport().c_str());
  }
  const int end_signal = g_end_signal.load();
  if (!host.WaitEnded(kDemoStopLimit)) EndWithoutTheDemoThread(end_signal ? 128 + end_signal : 0);
  demo.join();

  audio.Close();
  window::CloseDisplay(display);
  SDL_Quit();
  return end_signal ? 128 + end_signal : status;
}

}  // namespace window
