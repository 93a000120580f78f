// The window's side of the machine: the host hooks that run on the demo's
// thread (frames to a queue, keys from the window's queue, the hold back of
// virtual time to the heard sound or the wall clock, the sound rendered up to
// the program's time and queued for the audio device) and the few calls the
// window's thread makes into it. While the device plays, the show's clock is
// the sound it has played (frontend::SoundClock): each frame is shown once
// the sound of its moment is heard, and a stall of the program or of the
// device pauses sound and picture together.
#pragma once

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "frontend/common/data_folder.h"
#include "frontend/common/jump.h"
#include "frontend/common/keyboard_names.h"
#include "frontend/common/pc_keyboard.h"
#include "frontend/common/sound_clock.h"
#include "frontend/common/sound_output.h"
#include "frontend/window/audio.h"
#include "pc/machine.h"

namespace window {

// Hooks for scripted runs, from the environment:
//   KVDEMO_TEST_KEYS="MS:KEY,..."  keys at virtual times (as --keys, which wins)
//   KVDEMO_TEST_CLOSE_MS=N         the window closes at virtual time N
//   KVDEMO_TEST_PAUSE_MS=N         the PC pauses at virtual time N, as the Pause
//                                  key pauses it, and says so on standard error
//                                  ("kvdemo: paused at N ms"); the window's Pause
//                                  key knows nothing of it (its second press resumes)
//   KVDEMO_TEST_STALLS="MS:LEN,..."  at the first hook at or after virtual time MS
//                                  the demo's thread stops for LEN ms of wall
//                                  time, as a busy machine would stop it
//   KVDEMO_TEST_LOG=1              each key put into the BIOS buffer, each mode
//                                  set, file opened and player event (the volume as
//                                  the sound output rendered it), one line each
//                                  on standard error, and where each jump landed
//                                  and how long after its key its first frame was
//                                  on screen;
//                                  the window adds each screenshot taken with the
//                                  number of the present it was taken at, and at
//                                  the end how the sound and the picture held together
struct TestHooks {
  struct Stall {
    double at_ms;
    double wall_ms;
  };
  std::vector<frontend::ScriptedKey> keys;
  std::optional<double> close_ms;
  std::optional<double> pause_ms;
  std::vector<Stall> stalls;
  bool log = false;
};
bool ReadTestHooks(TestHooks& hooks, std::string& error);

// The codes of the SDL user event through which the demo's thread wakes the window's.
enum WakeCode : Sint32 { kWakeFrame = 1, kWakeEnded = 2 };

class WindowHost : public frontend::LiveHost {
 public:
  // `data_folder` is only named in what the host tells of unusable data files.
  WindowHost(AudioOut* audio, TestHooks hooks, Uint32 wake_event, std::string data_folder);

  // ---- the window's thread ----
  void QueueKey(pc::Key key);
  // Moves the newest changed frame whose moment has been heard (on the wall
  // clock: the newest) into `out`. When none is waiting, the next frame wakes
  // the window's thread; after a frame is taken, or while one waits for its
  // sound, none does: the window looks again when it may present next, or
  // in `due_in_ms` (negative when no frame waits).
  bool TakeFrame(pc::Frame& out, double& due_in_ms);
  // How the picture held to the heard sound so far, in a line: the frames
  // shown on the sound's clock and how far behind it they were at most.
  std::string SyncReport();
  // The window shows its first frame and has its sound: virtual time starts
  // now. Until then the demo's thread runs only up to its first frame: it
  // makes that frame while the window opens, and waits while the sound
  // device opens after it.
  void StartClock();
  // The window was closed: the demo's thread stops at its next hook, and at
  // once if it is holding back.
  void RequestQuit();
  bool Ended() const { return ended_; }
  bool Logging() const { return hooks_.log; }
  // Waits at most `limit` for the demo's thread to end; whether it has.
  bool WaitEnded(std::chrono::milliseconds limit);
  // Stops virtual time where it is (the demo's thread waits at its next
  // hook, no frame or key comes) and lets it go on from there.
  void SetPaused(bool paused);
  // Whether virtual time stands still now (the Pause key's or a test hook's).
  bool Paused() const;
  // The window's thread is ending: from here on the demo's thread wakes it
  // no more, so it makes no call into the window system (whose connection
  // may be gone, or going) while that thread tears it down.
  void StopWaking();
  // An eventfd that each wake also signals, for a window thread that waits
  // on its own rather than in SDL's wait.
  void SetWakeFd(int fd) { wake_fd_ = fd; }

  // A scene jump (kPreviousScene, kNextScene or kShowStart), made on the
  // demo's thread at its next hook.
  void RequestJump(frontend::HostAction action);
  // After a present (with the test log): the wall time from the last jump's
  // request to now, once, when the frame presented was its landing's first.
  std::optional<double> JumpShownMs();

  // ---- the demo's thread ----
  // Where keys go to the PC and jumps are made, from before the run's first
  // machine (null once the run is over).
  void SetJumper(frontend::JumpingHost* jumper) { jumper_ = jumper; }
  // OnLanding gives the machine whose card WantsFrames looks at.
  // The program has ended: what sound is queued is played out (for a short
  // while at most), and the window's thread is woken.
  void MarkEnded();

  bool WantsFrames() override;
  void OnFrame(const pc::Frame& frame, uint64_t frame_number, int64_t ticks) override;
  void OnTimeline(int64_t ticks, std::string_view event) override;
  void OnTime(pc::Machine& machine, int64_t ticks) override;
  bool KeyMayArrive() override;
  void OnSoundSource(pc::SoundSource* source, int64_t ticks) override;
  void OnLanding(pc::Machine& machine, int64_t ticks, pc::SoundSource* source, uint64_t sample) override;

 private:
  void PushKey(pc::Machine& machine, pc::Key key);
  void HoldBackTo(int64_t ticks);
  // Renders the program's sound up to `ticks` and queues it for the device.
  void RenderTo(int64_t ticks);
  void DrainSoundEvents();
  void Wake(WakeCode code);
  void MakeJump(frontend::HostAction action);

  const pc::Machine* machine_ = nullptr;
  pc::VgaState scanned_;  // the card as it was at the last frame scanned out
  bool scanned_any_ = false;
  AudioOut* audio_;
  pc::SoundSource* source_ = nullptr;  // the demo thread's own
  frontend::SoundOutput output_;       // the demo thread's own
  frontend::SoundClock clock_;         // the demo thread's own
  std::vector<float> sound_;
  size_t next_stall_ = 0;
  TestHooks hooks_;
  size_t next_test_key_ = 0;
  Uint32 wake_event_;
  frontend::DataFileWatch data_files_;
  frontend::JumpingHost* jumper_ = nullptr;
  bool landed_ = false;  // the run's first landing, at its start, is behind

  pc::Frame changed_;       // the demo thread's: the newest changed frame
  bool any_frame_ = false;  // the demo thread's: one was queued since the start or the landing
  std::mutex frame_mutex_;
  frontend::DueFrames<pc::Frame> due_;
  bool wake_pending_ = false;  // no frame is to wake the window's thread
  uint64_t sound_frames_shown_ = 0;
  double most_behind_ms_ = 0;
  uint64_t frames_taken_ = 0;  // by the window's thread, from the queue
  // The count of frames taken once the first after a jump's landing is, and
  // when the jump was asked for.
  std::optional<uint64_t> landing_serial_;
  std::chrono::steady_clock::time_point landing_asked_at_;

  std::mutex key_mutex_;
  std::deque<pc::Key> keys_;

  mutable std::mutex time_mutex_;
  std::condition_variable time_cv_;
  bool quit_ = false;
  bool paused_ = false;
  bool clock_started_ = false;
  std::optional<frontend::HostAction> jump_request_;
  std::chrono::steady_clock::time_point jump_asked_at_;
  bool frame_sent_ = false;  // the demo thread's own: a frame went to the window
  bool test_paused_ = false;  // the demo thread's own: KVDEMO_TEST_PAUSE_MS was reached
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point paused_at_;

  std::mutex wake_mutex_;
  bool waking_ = true;
  int wake_fd_ = -1;

  std::atomic<bool> ended_{false};
  std::mutex ended_mutex_;
  std::condition_variable ended_cv_;
};

}  // namespace window
