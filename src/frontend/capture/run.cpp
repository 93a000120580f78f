// kvdemo-capture: the demo from its data folder in virtual time, as fast as
// the machine allows, with scripted keys; frames, text, sound and the
// timeline go to files. The exit status is the demo's exit code.
#include "frontend/capture/run.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "frontend/capture/options.h"
#include "frontend/capture/outputs.h"
#include "frontend/capture/video.h"
#include "frontend/common/cli.h"
#include "frontend/common/data_folder.h"
#include "frontend/common/keyboard_names.h"
#include "frontend/common/output_file.h"
#include "frontend/common/startup.h"
#include "pc/machine.h"

namespace {

using capture::Options;
using frontend::OutputFile;
using capture::TimedFile;

constexpr int kStatusNoMemory = 71;  // sysexits' EX_OSERR
constexpr int kStatusWrite = 74;
constexpr int kStatusUntil = 124;
constexpr pc::Key kF1{0, 0x3B};


// Every signal whose default would end the program.
constexpr int kStopSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM};

volatile std::sig_atomic_t g_stop_signal = 0;
// The line a second signal prints, made before any signal can come.
char g_again_line[NSIG][96];

const char* SignalName(int number) {
  switch (number) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGPIPE: return "SIGPIPE";
    default: return "SIGTERM";
  }
}

extern "C" void OnStopSignal(int number) {
  if (g_stop_signal == 0) {
    g_stop_signal = number;
    return;
  }
  // Each write into a pipe without a reader raises another SIGPIPE.
  if (number == SIGPIPE) return;
  // A second one: the outputs are dropped at once (nameless files vanish with
  // the process; hidden ones are removed here).
  frontend::RemoveHiddenOutputs();
  const char* line = g_again_line[number];
  [[maybe_unused]] const ssize_t wrote = ::write(STDERR_FILENO, line, std::strlen(line));
  std::_Exit(128 + number);
}

// A first stop signal ends the show at the next frame with every output
// completed (or, when it comes before the show, at its start); a second one
// ends the program at once with no output written. Writes are not restarted
// after a signal, so a write waiting on a full pipe returns to be told.
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (const int number : kStopSignals) sigaddset(&action.sa_mask, number);
  for (const int number : kStopSignals) {
    std::snprintf(g_again_line[number], sizeof g_again_line[number],
                  "kvdemo-capture: %s again; stopped at once, no output written\n", SignalName(number));
    sigaction(number, &action, nullptr);
  }
}

// The stop signals wait while threads are made: threads inherit the mask, so
// a signal always reaches the program's own thread (which may be the one
// waiting on a pipe).
class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : kStopSignals) sigaddset(&set, number);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

std::string StopReason(int number) {
  if (number == SIGPIPE) return "a reader of the output closed its pipe (SIGPIPE); the other outputs end here";
  return std::string("interrupted by ") + SignalName(number) + "; the outputs end here";
}

class CaptureHost : public pc::MachineHost {
 public:
  CaptureHost(Options& options, const std::string& data_folder)
      : opt_(options),
        start_pending_(options.start),
        data_files_(data_folder),
        run_(options),
        outputs_(capture::MakeOutputs(options, run_)) {}

  void Attach(pc::Machine* machine) { machine_ = machine; }

  // Opens every output before the show starts (pictures and text screens,
  // written later, are only tried), so a name that cannot be written stops
  // the run before any work.
  bool Open() {
    std::string error;
    for (const auto& output : outputs_)
      if (!output->Open(error)) return Fail(error);
    return true;
  }

  // The demo's own text (DOS's "Runtime error ...") goes to standard output
  // unless an output is written there; then to standard error.
  void SendDosTextToStderr() { dos_text_to_stderr_ = true; }
  void OnStdout(std::string_view text) override {
    std::FILE* to = dos_text_to_stderr_ ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
  }

  // After a stop signal: an output into a pipe no longer waits for a reader
  // that may have stopped reading.
  void StopWaiting() {
    for (const auto& output : outputs_) output->StopWaiting();
  }

  // Completes every output, the last opened first; false when any could not
  // be written, with Failure() saying why.
  bool Close(pc::Machine& machine) {
    RenderSoundTo(machine.Now());
    for (auto output = outputs_.rbegin(); output != outputs_.rend(); ++output) (*output)->Close(machine);
    return run_.failure.empty();
  }
  const std::string& Failure() const { return run_.failure; }

  bool WantsFrames() override {
    const uint64_t number = machine_->FramesShown() - 1;  // the frame being emitted
    bool picture = false, card = false;
    for (const auto& output : outputs_) {
      picture = picture || output->WantsFrame(number);
      card = card || output->WantsCard(number);
    }
    if (!picture && !card) return false;
    // A scan-out, checksum and film frame cost far more than a look at the
    // card: an unchanged picture reuses the last frame's figures.
    const pc::VgaState& vga = machine_->vga();
    const bool changed = !card_seen_ || !pc::SameScanOut(scanned_, vga, number);
    if (changed) {
      scanned_ = vga;
      card_seen_ = true;
      picture_behind_ = true;
    }
    run_.frames_seen = number + 1;
    for (const auto& output : outputs_) output->OnCard(scanned_, number, machine_->Now(), changed);
    if (!picture) return false;
    if (!picture_behind_) {
      TakeFrame(*last_frame_, number, machine_->Now(), false);
      return false;
    }
    return true;
  }

  void OnFrame(const pc::Frame& frame, uint64_t number, int64_t ticks) override {
    last_frame_ = &frame;
    picture_behind_ = false;
    TakeFrame(frame, number, ticks, true);
  }

  void OnTimeline(int64_t ticks, std::string_view event) override {
    if (const auto note = data_files_.Note(event, machine_ ? machine_->OpenFileCount() : 0)) Fail(*note);
    for (const auto& output : outputs_) output->OnTimeline(ticks, event);
  }

  void OnTime(pc::Machine& machine, int64_t ticks) override {
    const double ms = pc::TicksToMs(ticks);
    while (next_key_ < opt_.keys.size() && opt_.keys[next_key_].at_ms <= ms)
      machine.PushKey(opt_.keys[next_key_++].key);
    for (const auto& output : outputs_) output->OnTime(machine, ms);
    RenderSoundTo(ticks);
    if (g_stop_signal) throw pc::PowerOff{128 + g_stop_signal, StopReason(g_stop_signal)};
    if (!run_.failure.empty()) {
      throw pc::PowerOff{kStatusWrite, run_.failure};
    }
    if (ms >= opt_.until_ms) {
      char reason[96];
      std::snprintf(reason, sizeof reason, "the run reached --until %.0f ms", opt_.until_ms);
      throw pc::PowerOff{kStatusUntil, reason};
    }
  }

  bool KeyMayArrive() override {
    if (next_key_ < opt_.keys.size()) return true;
    if (!start_pending_) return false;
    // --start: the menu waits with its current choices; F1 starts the show.
    start_pending_ = false;
    machine_->PushKey(kF1);
    return true;
  }

  void OnSoundSource(pc::SoundSource* source, int64_t ticks) override {
    RenderSoundTo(ticks);
    source_ = source;
  }

 private:
  bool Fail(const std::string& message) {
    std::fprintf(stderr, "kvdemo-capture: %s\n", message.c_str());
    return false;
  }

  // Frame `number`, freshly scanned or (`changed` false) the same picture as
  // the frame before, to every output that takes frames.
  void TakeFrame(const pc::Frame& frame, uint64_t number, int64_t ticks, bool changed) {
    for (const auto& output : outputs_) output->OnFrame(frame, number, ticks, changed);
  }

  // Renders what the sound output plays from the last render up to `ticks`,
  // sample-exact against the clock: sample n plays at n / 48000 s. The
  // timeline needs it too: the player's volume events come from its render.
  void RenderSoundTo(int64_t ticks) {
    bool wanted = false;
    for (const auto& output : outputs_) wanted = wanted || output->WantsSound();
    if (!wanted) return;
    const uint64_t target = capture::SampleAt(ticks);
    while (samples_ < target) {
      const uint32_t n = uint32_t(std::min<uint64_t>(target - samples_, 4096));
      sound_.assign(size_t(n) * 2, 0.0f);
      // The song plays on from its start (its next sample depends on all
      // before); each output drops what precedes its own start.
      if (source_) source_->Render(sound_.data(), n, capture::kSoundRateHz);
      for (const auto& output : outputs_) output->OnSound(sound_.data(), n, samples_);
      samples_ += n;
    }
    if (source_) source_->DrainEvents([&](int64_t at, std::string_view event) { OnTimeline(at, event); });
  }

  Options& opt_;
  pc::Machine* machine_ = nullptr;
  bool start_pending_;
  bool dos_text_to_stderr_ = false;
  frontend::DataFileWatch data_files_;
  capture::OutputRun run_;
  std::vector<std::unique_ptr<capture::Output>> outputs_;  // in kOutputKinds' order
  size_t next_key_ = 0;
  pc::SoundSource* source_ = nullptr;
  uint64_t samples_ = 0;
  std::vector<float> sound_;
  // The card of the last picture handed over, and the last scanned frame
  // (the machine's, which stays until the next scan), behind the card when
  // a picture changed while only the card was wanted.
  pc::VgaState scanned_;
  bool card_seen_ = false;
  const pc::Frame* last_frame_ = nullptr;
  bool picture_behind_ = true;
};

// Whether an output is written to the program's standard output.
bool ClaimsStdout(const std::string& path) {
  if (path == "-" || path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1") return true;
  struct stat out {}, file {};
  return ::fstat(STDOUT_FILENO, &out) == 0 && !S_ISCHR(out.st_mode) && ::stat(path.c_str(), &file) == 0 &&
         out.st_dev == file.st_dev && out.st_ino == file.st_ino;
}

int Refuse(int status, const std::string& message) {
  std::fprintf(stderr, "kvdemo-capture: %s\n", message.c_str());
  return status;
}

int Capture(Options& options, const std::string& data_folder) {
  CaptureHost host(options, data_folder);
  for (const std::string& path : capture::OutputPaths(options))
    if (ClaimsStdout(path)) host.SendDosTextToStderr();
  {
    const StopSignalsHeld held;
    if (!host.Open()) return kStatusWrite;
  }
  pc::Machine machine(&host);
  host.Attach(&machine);
  const int status = frontend::RunDemoOnce(machine, data_folder, options.seed);
  if (g_stop_signal) host.StopWaiting();
  const bool written = host.Close(machine);
  // A signal ends the run whatever else went wrong: an output it cut short
  // (a pipe's reader gone, a write interrupted) has been removed.
  if (const int stop = g_stop_signal) {
    std::fprintf(stderr, "kvdemo-capture: stopped at %.3f ms: %s\n", machine.NowMs(), StopReason(stop).c_str());
    return 128 + stop;
  }
  if (!written) return Refuse(kStatusWrite, host.Failure());
  // A run without keys stops in the menu: say how to get the show.
  const char* hint = status == pc::kStatusNoKeyLeft && options.keys.empty() && !options.start
                         ? " (--start presses F1 there)"
                         : "";
  if (!machine.PowerOffReason().empty() && status != kStatusWrite)
    std::fprintf(stderr, "kvdemo-capture: stopped at %.3f ms: %s%s\n", machine.NowMs(),
                 machine.PowerOffReason().c_str(), hint);
  return status;
}

}  // namespace

namespace capture {

int Run(int argc, char** argv) {
  // Before anything else: a signal from here on ends the run in order, and no
  // output can be opened as a closed standard stream.
  CatchStopSignals();
  frontend::OpenMissingStandardStreams();
  Options options;
  const capture::ParseResult parsed = capture::ParseCommandLine(argc, argv, options);
  if (!parsed.run) return parsed.status;
  const auto data_folder = frontend::FindDataFolder(options.data_folder, "kvdemo-capture");
  if (!data_folder) return frontend::kStatusNoData;
  std::string error;
  const bool refused = !frontend::DistinctOutputs(capture::OutputPaths(options), error) ||
                       (!options.video_path.empty() && (!capture::FilmContainer(options.video_path, error) ||
                                                        !capture::FilmFitsInMemory(options.video_path, options.film, error)));
  if (refused) return Refuse(frontend::kStatusUsage, error);
  // Memory that runs out anyway (a thread that cannot be made, an allocation
  // refused) ends the run with one line; the outputs, never completed, vanish.
  try {
    return Capture(options, *data_folder);
  } catch (const std::bad_alloc&) {
    return Refuse(kStatusNoMemory, "out of memory; the outputs are not written");
  } catch (const std::system_error& e) {
    if (e.code() != std::errc::resource_unavailable_try_again && e.code() != std::errc::not_enough_memory) throw;
    return Refuse(kStatusNoMemory, std::string("out of memory (") + e.what() + "); the outputs are not written");
  }
}

}  // namespace capture
