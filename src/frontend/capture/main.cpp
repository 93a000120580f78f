// kvdemo-capture: the demo from its data folder in virtual time, as fast as
// the machine allows, with scripted keys; frames, text, sound and the
// timeline go to files. The exit status is the demo's exit code.
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "driver/demo.h"
#include "frontend/capture/files.h"
#include "frontend/capture/options.h"
#include "frontend/capture/outputs.h"
#include "frontend/capture/video.h"
#include "frontend/common/cli.h"
#include "frontend/common/crt_view.h"
#include "frontend/common/data_folder.h"
#include "frontend/common/keyboard_names.h"
#include "pc/machine.h"
#include "player/player.h"

namespace {

using capture::Options;
using capture::OutputFile;
using capture::TimedFile;

constexpr int kStatusNoData = 66;
constexpr int kStatusWrite = 74;
constexpr int kStatusUntil = 124;
constexpr uint32_t kSoundRateHz = 48000;
// The show's length from F1 at 2.5 s to the exit, for the progress line when no --until is given.
constexpr double kShowLengthMs = 80400;
constexpr pc::Key kF1{0, 0x3B};

// The text mode's cursor and character blink turn at multiples of 16 frames,
// so an unchanged text screen looks different again at those frames only; an
// unchanged graphics frame never does.
constexpr uint64_t kBlinkTurnFrames = 16;
constexpr uint8_t kGraphicsMode = 0x13;

volatile std::sig_atomic_t g_stop_signal = 0;

extern "C" void OnStopSignal(int number) { g_stop_signal = number; }

// A first SIGINT or SIGTERM ends the show at the next frame with every output
// completed; the handler resets itself, so a second one ends the program at once.
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Whether the two cards give the same picture at the same frame number: all
// that the scan-out reads.
bool SamePicture(const pc::VgaState& a, const pc::VgaState& b) {
  return a.mode == b.mode && a.seq == b.seq && a.dac == b.dac && a.attribute_palette == b.attribute_palette &&
         a.cursor_column == b.cursor_column && a.cursor_row == b.cursor_row && a.cursor_start == b.cursor_start &&
         a.cursor_end == b.cursor_end && a.text == b.text && a.vram == b.vram;
}

class CaptureHost : public pc::MachineHost {
 public:
  explicit CaptureHost(Options& options)
      : opt_(options),
        start_pending_(options.start),
        from_ticks_(std::llround(options.from_ms * double(pc::kTicksPerMs))),
        first_frame_(FirstFrameOnShow(from_ticks_)),
        wav_first_sample_(SampleAt(from_ticks_)),
        film_first_sample_(SampleAt(int64_t(first_frame_) * pc::kFrameTicks)) {}

  void Attach(pc::Machine* machine) { machine_ = machine; }

  // Opens every output before the show starts, so a name that cannot be
  // written stops the run before any work.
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
    for (TimedFile& p : opt_.pngs)
      if (!png_files_.emplace_back().Open(p.path, error)) return Fail(error);
    for (TimedFile& t : opt_.texts)
      if (!text_files_.emplace_back().Open(t.path, error)) return Fail(error);
    return OpenVideo();
  }

  // Completes every output; false after a message when any could not be written.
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
    if (!failure_.empty()) Fail(failure_);
    return failure_.empty();
  }

  bool WantsFrames() override {
    const uint64_t number = machine_->FramesShown() - 1;  // the frame being emitted
    const bool recorded = number >= first_frame_ && (frames_.IsOpen() || video_.IsOpen());
    if (!recorded && !PngsPending()) return false;
    // A scan-out, checksum and film frame cost far more than a look at the
    // card: an unchanged picture reuses the last frame's figures.
    const pc::VgaState& vga = machine_->vga();
    const bool blink_turn = vga.mode != kGraphicsMode && number % kBlinkTurnFrames == 0;
    if (last_frame_ && !blink_turn && SamePicture(vga, scanned_)) {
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
    if (g_stop_signal) {
      const int number = g_stop_signal;
      throw pc::PowerOff{128 + number, std::string("interrupted by ") + (number == SIGINT ? "SIGINT" : "SIGTERM") +
                                           "; the outputs end here"};
    }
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
    const std::string dump = capture::TextDump(machine.vga());
    Check(out, std::fwrite(dump.data(), 1, dump.size(), out.stream()) == dump.size());
    std::string error;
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
    if (!capture::WritePng(png_files_[index], *picture, error)) Note(error);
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

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const capture::ParseResult parsed = capture::ParseCommandLine(argc, argv, options);
  if (!parsed.run) return parsed.status;
  std::string error;
  const auto data_folder = frontend::ResolveDataFolder(options.data_folder, error);
  if (!data_folder) {
    std::fprintf(stderr, "kvdemo-capture: %s\n", error.c_str());
    return kStatusNoData;
  }
  const bool refused = !capture::DistinctOutputs(OutputPaths(options), error) ||
                       (!options.video_path.empty() && (!capture::FilmContainer(options.video_path, error) ||
                                                        !capture::FilmFitsInMemory(options.film.size, error)));
  if (refused) {
    std::fprintf(stderr, "kvdemo-capture: %s\n", error.c_str());
    return frontend::kStatusUsage;
  }
  CaptureHost host(options);
  if (!host.Open()) return kStatusWrite;
  pc::Machine machine(&host);
  host.Attach(&machine);
  machine.SetCurrentDirectory(*data_folder);
  if (options.seed) machine.SetFixedSeed(*options.seed);
  CatchStopSignals();
  player::InstallPlayer(machine);
  machine.ShowDosPrompt();
  int status = machine.Run([] { RunDemo(); });
  const bool written = host.Close(machine);
  // A write error is the one line Close has printed.
  // A run without keys stops in the menu: say how to get the show.
  const char* hint = status == pc::kStatusNoKeyLeft && options.keys.empty() && !options.start
                         ? " (--start presses F1 there)"
                         : "";
  if (!machine.PowerOffReason().empty() && status != kStatusWrite && written)
    std::fprintf(stderr, "kvdemo-capture: stopped at %.3f ms: %s%s\n", machine.NowMs(),
                 machine.PowerOffReason().c_str(), hint);
  if (!written) status = kStatusWrite;
  return status;
}
