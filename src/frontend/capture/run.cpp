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

#include "driver/demo.h"
#include "frontend/capture/files.h"
#include "frontend/capture/options.h"
#include "frontend/capture/video.h"
#include "frontend/common/cli.h"
#include "frontend/common/crt_view.h"
#include "frontend/common/data_folder.h"
#include "frontend/common/keyboard_names.h"
#include "frontend/common/output_file.h"
#include "frontend/common/png_file.h"
#include "pc/machine.h"
#include "player/player.h"

namespace {

using capture::Options;
using frontend::OutputFile;
using capture::TimedFile;

constexpr int kStatusNoData = 66;
constexpr int kStatusNoMemory = 71;  // sysexits' EX_OSERR
constexpr int kStatusWrite = 74;
constexpr int kStatusUntil = 124;
constexpr uint32_t kSoundRateHz = 48000;
// The show's length from F1 at 2.5 s to the exit, for the progress line when no --until is given.
constexpr double kShowLengthMs = 80400;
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
        from_ticks_(std::llround(options.from_ms * double(pc::kTicksPerMs))),
        first_frame_(FirstFrameOnShow(from_ticks_)),
        wav_first_sample_(SampleAt(from_ticks_)),
        film_first_sample_(SampleAt(int64_t(first_frame_) * pc::kFrameTicks)) {}

  void Attach(pc::Machine* machine) { machine_ = machine; }

  // Opens every output before the show starts (pictures and text screens,
  // written later, are only tried), so a name that cannot be written stops
  // the run before any work.
  bool Open() {
    std::string error;
    if (!opt_.timeline_path.empty() && !timeline_.Open(opt_.timeline_path, error)) return Fail(error);
    // A timeline on standard output is read as it comes (a pipe into a tool).
    if (opt_.timeline_path == "-") std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!opt_.frames_path.empty()) {
      if (!frames_.Open(opt_.frames_path, error)) return Fail(error);
      Check(frames_, std::fputs("frame,ms,mode,visible,luma,crc32\n", frames_.stream()) >= 0);
    }
    if (!opt_.wav_path.empty() && !wav_.Open(opt_.wav_path, kSoundRateHz, error)) return Fail(error);
    for (const std::vector<TimedFile>* timed : {&opt_.pngs, &opt_.texts})
      for (const TimedFile& t : *timed)
        if (!OutputFile::CanOpen(t.path, error)) return Fail(error);
    png_files_.resize(opt_.pngs.size());
    text_files_.resize(opt_.texts.size());
    return OpenVideo();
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
    for (OutputFile* out : {&timeline_, &frames_}) out->StopWaiting();
    wav_.StopWaiting();
  }

  // Completes every output; false when any could not be written, with
  // Failure() saying why.
  bool Close(pc::Machine& machine) {
    RenderSoundTo(machine.Now());
    CloseVideo(machine);
    for (size_t i = 0; i < opt_.texts.size(); ++i)
      if (!opt_.texts[i].done) WriteText(machine, i);
    if (PngsPending()) {
      // The screen keeps its last picture once the program has ended.
      pc::ScanOut(machine.vga(), machine.FramesShown(), end_frame_);
      for (size_t i = 0; i < opt_.pngs.size(); ++i)
        if (!opt_.pngs[i].done) WritePngFile(i, end_frame_);
    }
    std::string error;
    if (!wav_.Close(error)) Note(error);
    for (OutputFile* out : {&frames_, &timeline_})
      if (!out->Finish(error)) Note(error);
    return failure_.empty();
  }
  const std::string& Failure() const { return failure_; }

  bool WantsFrames() override {
    const uint64_t number = machine_->FramesShown() - 1;  // the frame being emitted
    const bool recorded = number >= first_frame_ && (frames_.IsOpen() || video_.IsOpen());
    if (!recorded && !PngsPending()) return false;
    // A scan-out, checksum and film frame cost far more than a look at the
    // card: an unchanged picture reuses the last frame's figures.
    const pc::VgaState& vga = machine_->vga();
    if (last_frame_ && pc::SameScanOut(scanned_, vga, number)) {
      TakeFrame(*last_frame_, number, machine_->Now(), false);
      return false;
    }
    scanned_ = vga;
    return true;
  }

  void OnFrame(const pc::Frame& frame, uint64_t number, int64_t ticks) override {
    last_frame_ = &frame;
    if (frames_.IsOpen()) {
      luma_ = capture::FrameLuma(frame);
      crc_ = capture::FrameCrc32(frame);
    }
    TakeFrame(frame, number, ticks, true);
  }

  void OnTimeline(int64_t ticks, std::string_view event) override {
    if (const auto note = data_files_.Note(event, machine_ ? machine_->OpenFileCount() : 0)) Fail(*note);
    if (timeline_.IsOpen() && ticks >= from_ticks_)
      Check(timeline_, std::fprintf(timeline_.stream(), "%.3f %.*s\n", pc::TicksToMs(ticks), int(event.size()),
                                    event.data()) >= 0);
  }

  void OnTime(pc::Machine& machine, int64_t ticks) override {
    const double ms = pc::TicksToMs(ticks);
    while (next_key_ < opt_.keys.size() && opt_.keys[next_key_].at_ms <= ms)
      machine.PushKey(opt_.keys[next_key_++].key);
    for (size_t i = 0; i < opt_.texts.size(); ++i)
      if (!opt_.texts[i].done && opt_.texts[i].at_ms <= ms) WriteText(machine, i);
    RenderSoundTo(ticks);
    progress_.Update(ms, frames_seen_);
    if (g_stop_signal) throw pc::PowerOff{128 + g_stop_signal, StopReason(g_stop_signal)};
    if (!failure_.empty()) {
      throw pc::PowerOff{kStatusWrite, failure_};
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

  // The first write error stops the show at the next frame.
  void Note(const std::string& message) {
    if (failure_.empty()) failure_ = message;
  }
  void Check(const OutputFile& out, bool wrote) {
    if (!wrote) Note(out.WriteError(errno ? errno : EIO));
  }

  // The first frame on show at --from: frame n is on show from its emission
  // at n x kFrameTicks + kPictureStartTicks for one frame's time.
  static uint64_t FirstFrameOnShow(int64_t from_ticks) {
    const int64_t past = from_ticks - pc::kPictureStartTicks - pc::kFrameTicks;
    return past >= 0 ? uint64_t(past / pc::kFrameTicks) + 1 : 0;
  }

  // The output's sample that plays at `ticks`: sample n at n / 48000 s.
  // Whole seconds and the rest apart, so no product leaves 64 bits.
  static uint64_t SampleAt(int64_t ticks) {
    const uint64_t whole = uint64_t(ticks / pc::kTicksPerSecond), rest = uint64_t(ticks % pc::kTicksPerSecond);
    return whole * kSoundRateHz + rest * kSoundRateHz / uint64_t(pc::kTicksPerSecond);
  }

  bool PngsPending() const {
    for (const TimedFile& p : opt_.pngs)
      if (!p.done) return true;
    return false;
  }

  // Frame `number`, freshly scanned or (`changed` false) the same picture as
  // the frame before, to every output that takes frames.
  void TakeFrame(const pc::Frame& frame, uint64_t number, int64_t ticks, bool changed) {
    const double ms = pc::TicksToMs(ticks);
    const bool recorded = number >= first_frame_;
    if (recorded && frames_.IsOpen())
      Check(frames_, std::fprintf(frames_.stream(), "%llu,%.3f,0x%02x,%d,%.2f,%08x\n",
                                  static_cast<unsigned long long>(number), ms, frame.mode, frame.visible ? 1 : 0,
                                  luma_, crc_) >= 0);
    frames_seen_ = number + 1;
    // The film's frame 0 is the first frame on show at --from.
    if (recorded && video_.IsOpen() && !video_.AddFrame(frame, number - first_frame_, changed))
      Note("cannot write " + opt_.video_path + ": " + video_.Error());
    const double next_ms = pc::TicksToMs(ticks + pc::kFrameTicks);
    for (size_t i = 0; i < opt_.pngs.size(); ++i) {
      const TimedFile& p = opt_.pngs[i];
      if (!p.done && p.at_ms < next_ms && p.at_ms >= ms) WritePngFile(i, frame);
    }
  }

  void WriteText(pc::Machine& machine, size_t index) {
    opt_.texts[index].done = true;
    OutputFile& out = text_files_[index];
    std::string error;
    if (!out.Open(opt_.texts[index].path, error)) return Note(error);
    const std::string dump = capture::TextDump(machine.vga());
    Check(out, std::fwrite(dump.data(), 1, dump.size(), out.stream()) == dump.size());
    if (!out.Finish(error)) Note(error);
  }

  void WritePngFile(size_t index, const pc::Frame& frame) {
    opt_.pngs[index].done = true;
    const pc::Frame* picture = &frame;
    if (opt_.film.view == frontend::View::kCrt) {
      frontend::RenderCrtFrame(crt_, frame, opt_.film.size.width, opt_.film.size.height, crt_frame_);
      picture = &crt_frame_;
    }
    std::string error;
    if (!png_files_[index].Open(opt_.pngs[index].path, error) || !frontend::WritePng(png_files_[index], *picture, error))
      Note(error);
  }

  bool OpenVideo() {
    if (opt_.video_path.empty()) return true;
    std::string error;
    if (!video_file_.Open(opt_.video_path, error)) return Fail(error);
    // libavformat opens the file itself, under the hidden name.
    video_file_.CloseStream();
    if (!video_.Open(opt_.video_path, video_file_.WritePath(), opt_.film, kSoundRateHz, error)) {
      video_file_.Abandon();
      return Fail("cannot write " + opt_.video_path + ": " + error);
    }
    if (opt_.progress || isatty(STDERR_FILENO)) progress_.Start(opt_.until_given ? opt_.until_ms : kShowLengthMs);
    return true;
  }

  void CloseVideo(pc::Machine& machine) {
    if (!video_.IsOpen()) return;
    progress_.Finish(machine.NowMs(), frames_seen_);
    std::string error;
    if (!video_.Close(error)) {
      Note("cannot write " + opt_.video_path + ": " + error);
      video_file_.Abandon();
    } else if (!video_file_.Finish(error)) {
      Note(error);
    }
  }

  // Renders what the sound output plays from the last render up to `ticks`,
  // sample-exact against the clock: sample n plays at n / 48000 s. The
  // timeline needs it too: the player's volume events come from its render.
  void RenderSoundTo(int64_t ticks) {
    if (!wav_.IsOpen() && !timeline_.IsOpen() && !video_.IsOpen()) return;
    const uint64_t target = SampleAt(ticks);
    while (samples_ < target) {
      const uint32_t n = uint32_t(std::min<uint64_t>(target - samples_, 4096));
      sound_.assign(size_t(n) * 2, 0.0f);
      // The song plays on from its start (its next sample depends on all
      // before); what precedes --from is rendered and dropped.
      if (source_) source_->Render(sound_.data(), n, kSoundRateHz);
      const auto Skip = [&](uint64_t first) { return uint32_t(std::min<uint64_t>(first - std::min(first, samples_), n)); };
      if (const uint32_t skip = Skip(wav_first_sample_); skip < n && !wav_.Append(sound_.data() + 2 * skip, n - skip))
        Note(wav_.Failure());
      if (const uint32_t skip = Skip(film_first_sample_); skip < n && video_.IsOpen())
        video_.AddSound(sound_.data() + 2 * skip, n - skip);
      samples_ += n;
    }
    if (source_) source_->DrainEvents([&](int64_t at, std::string_view event) { OnTimeline(at, event); });
  }

  Options& opt_;
  pc::Machine* machine_ = nullptr;
  bool start_pending_;
  bool dos_text_to_stderr_ = false;
  frontend::DataFileWatch data_files_;
  OutputFile timeline_, frames_, video_file_;
  std::vector<OutputFile> png_files_, text_files_;  // beside opt_.pngs and opt_.texts
  capture::WavWriter wav_;
  size_t next_key_ = 0;
  pc::SoundSource* source_ = nullptr;
  uint64_t samples_ = 0;
  // --from: the first tick, frame and samples the outputs take (the film's
  // sound starts with its first frame, the WAV at the tick itself).
  const int64_t from_ticks_;
  const uint64_t first_frame_, wav_first_sample_, film_first_sample_;
  std::vector<float> sound_;
  // The last scanned frame (the machine's, which stays until the next scan),
  // the card it came from, and its figures for the frames CSV.
  const pc::Frame* last_frame_ = nullptr;
  pc::VgaState scanned_;
  double luma_ = 0;
  uint32_t crc_ = 0;
  pc::Frame end_frame_;
  capture::VideoWriter video_;
  frontend::CrtRenderer crt_;
  pc::Frame crt_frame_;
  capture::ProgressMeter progress_;
  uint64_t frames_seen_ = 0;
  std::string failure_;
};

std::vector<std::string> OutputPaths(const Options& options) {
  std::vector<std::string> paths;
  for (const std::string* p : {&options.timeline_path, &options.frames_path, &options.wav_path, &options.video_path})
    if (!p->empty()) paths.push_back(*p);
  for (const TimedFile& t : options.pngs) paths.push_back(t.path);
  for (const TimedFile& t : options.texts) paths.push_back(t.path);
  return paths;
}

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
  for (const std::string& path : OutputPaths(options))
    if (ClaimsStdout(path)) host.SendDosTextToStderr();
  {
    const StopSignalsHeld held;
    if (!host.Open()) return kStatusWrite;
  }
  pc::Machine machine(&host);
  host.Attach(&machine);
  machine.SetCurrentDirectory(data_folder);
  if (options.seed) machine.SetFixedSeed(*options.seed);
  player::InstallPlayer(machine);
  machine.ShowDosPrompt();
  int status = machine.Run([] { RunDemo(); });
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
  std::string error;
  const auto data_folder = frontend::ResolveDataFolder(options.data_folder, error);
  if (!data_folder) return Refuse(kStatusNoData, error);
  const bool refused = !frontend::DistinctOutputs(OutputPaths(options), error) ||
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
