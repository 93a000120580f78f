// The runner's kinds of output and the table they are made from.
#include "frontend/capture/outputs.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "frontend/capture/files.h"
#include "frontend/capture/video.h"
#include "frontend/common/chapters.h"
#include "frontend/common/crt_view.h"
#include "frontend/common/png_file.h"

namespace capture {

namespace {

// The show's length from F1 at 2.5 s to the exit, for the progress line when no --until is given.
constexpr double kShowLengthMs = 80400;

uint64_t FirstFrameOnShow(int64_t from_ticks) {
  const int64_t past = from_ticks - pc::kPictureStartTicks - pc::kFrameTicks;
  return past >= 0 ? uint64_t(past / pc::kFrameTicks) + 1 : 0;
}

// How many of `frames` samples from `first` on come before `start`.
uint32_t SamplesBefore(uint64_t start, uint64_t first, uint32_t frames) {
  return uint32_t(std::min<uint64_t>(start - std::min(start, first), frames));
}

// An output of one file written as the show goes, completed at the end.
class StreamOutput : public Output {
 public:
  StreamOutput(const std::string& path, OutputRun& run) : Output(run), path_(path) {}
  void StopWaiting() override { out_.StopWaiting(); }
  void Close(pc::Machine&) override {
    std::string error;
    if (!out_.Finish(error)) run_.Note(error);
  }

 protected:
  const std::string path_;
  frontend::OutputFile out_;
};

// The timeline's events from --from on, one a line: "ms event".
class TimelineOutput final : public StreamOutput {
 public:
  using StreamOutput::StreamOutput;
  bool Open(std::string& error) override {
    if (!out_.Open(path_, error)) return false;
    // A timeline on standard output is read as it comes (a pipe into a tool).
    if (path_ == "-") std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return true;
  }
  bool WantsSound() const override { return true; }
  void OnTimeline(int64_t ticks, std::string_view event) override {
    if (out_.IsOpen() && ticks >= run_.from_ticks)
      run_.Check(out_, std::fprintf(out_.stream(), "%.3f %.*s\n", pc::TicksToMs(ticks), int(event.size()),
                                    event.data()) >= 0);
  }
};

// The show's chapters from --from on, a line each as they become known: "ms name".
class ChaptersOutput final : public StreamOutput {
 public:
  using StreamOutput::StreamOutput;
  bool Open(std::string& error) override { return out_.Open(path_, error); }
  void OnTimeline(int64_t ticks, std::string_view event) override {
    for (const frontend::Chapter& c : finder_.Take(ticks, event))
      if (out_.IsOpen() && c.ticks >= run_.from_ticks)
        run_.Check(out_, std::fprintf(out_.stream(), "%.3f %s\n", pc::TicksToMs(c.ticks), c.name) >= 0);
  }

 private:
  frontend::ChapterFinder finder_;
};

// A line a frame from --from on: number, time, mode, visibility, luminance, CRC.
class FramesCsvOutput final : public StreamOutput {
 public:
  using StreamOutput::StreamOutput;
  bool Open(std::string& error) override {
    if (!out_.Open(path_, error)) return false;
    run_.Check(out_, std::fputs("frame,ms,mode,visible,luma,crc32\n", out_.stream()) >= 0);
    return true;
  }
  bool WantsFrame(uint64_t number) const override { return number >= run_.first_frame; }
  void OnFrame(const pc::Frame& frame, uint64_t number, int64_t ticks, bool changed) override {
    // An unchanged picture has the figures of the last scanned one.
    if (changed) {
      luma_ = FrameLuma(frame);
      crc_ = FrameCrc32(frame);
    }
    if (number < run_.first_frame) return;
    run_.Check(out_, std::fprintf(out_.stream(), "%llu,%.3f,0x%02x,%d,%.2f,%08x\n",
                                  static_cast<unsigned long long>(number), pc::TicksToMs(ticks), frame.mode,
                                  frame.visible ? 1 : 0, luma_, crc_) >= 0);
  }

 private:
  double luma_ = 0;
  uint32_t crc_ = 0;
};

// The sound from --from on, sample-exact.
class WavOutput final : public Output {
 public:
  WavOutput(const std::string& path, OutputRun& run)
      : Output(run), path_(path), first_sample_(SampleAt(run.from_ticks)) {}
  bool Open(std::string& error) override { return wav_.Open(path_, kSoundRateHz, error); }
  bool WantsSound() const override { return true; }
  void OnSound(const float* interleaved, uint32_t frames, uint64_t first) override {
    const uint32_t skip = SamplesBefore(first_sample_, first, frames);
    if (skip < frames && !wav_.Append(interleaved + 2 * skip, frames - skip)) run_.Note(wav_.Failure());
  }
  void StopWaiting() override { wav_.StopWaiting(); }
  void Close(pc::Machine&) override {
    std::string error;
    if (!wav_.Close(error)) run_.Note(error);
  }

 private:
  const std::string path_;
  const uint64_t first_sample_;
  WavWriter wav_;
};

// The pictures on show at the times asked for (the CRT view when the film
// has it), and at the end those whose time never came.
class PngOutput final : public Output {
 public:
  PngOutput(Options& options, OutputRun& run) : Output(run), opt_(options), files_(options.pngs.size()) {}
  bool Open(std::string& error) override {
    for (const TimedFile& t : opt_.pngs)
      if (!frontend::OutputFile::CanOpen(t.path, error)) return false;
    return true;
  }
  bool WantsFrame(uint64_t) const override { return Pending(); }
  void OnFrame(const pc::Frame& frame, uint64_t, int64_t ticks, bool) override {
    const double ms = pc::TicksToMs(ticks), next_ms = pc::TicksToMs(ticks + pc::kFrameTicks);
    for (size_t i = 0; i < opt_.pngs.size(); ++i) {
      const TimedFile& p = opt_.pngs[i];
      if (!p.done && p.at_ms < next_ms && p.at_ms >= ms) Write(i, frame);
    }
  }
  void Close(pc::Machine& machine) override {
    if (!Pending()) return;
    // The screen keeps its last picture once the program has ended.
    pc::ScanOut(machine.vga(), machine.FramesShown(), end_frame_);
    for (size_t i = 0; i < opt_.pngs.size(); ++i)
      if (!opt_.pngs[i].done) Write(i, end_frame_);
  }

 private:
  bool Pending() const {
    for (const TimedFile& p : opt_.pngs)
      if (!p.done) return true;
    return false;
  }
  void Write(size_t index, const pc::Frame& frame) {
    opt_.pngs[index].done = true;
    const pc::Frame* picture = &frame;
    if (opt_.film.view == frontend::View::kCrt) {
      frontend::RenderCrtFrame(crt_, frame, opt_.film.size.width, opt_.film.size.height, crt_frame_);
      picture = &crt_frame_;
    }
    std::string error;
    if (!files_[index].Open(opt_.pngs[index].path, error) || !frontend::WritePng(files_[index], *picture, error))
      run_.Note(error);
  }

  Options& opt_;
  std::vector<frontend::OutputFile> files_;  // beside opt_.pngs
  pc::Frame end_frame_;
  frontend::CrtRenderer crt_;
  pc::Frame crt_frame_;
};

// The text screen at the times asked for, and at the end those whose time never came.
class TextOutput final : public Output {
 public:
  TextOutput(Options& options, OutputRun& run) : Output(run), opt_(options), files_(options.texts.size()) {}
  bool Open(std::string& error) override {
    for (const TimedFile& t : opt_.texts)
      if (!frontend::OutputFile::CanOpen(t.path, error)) return false;
    return true;
  }
  void OnTime(pc::Machine& machine, double ms) override {
    for (size_t i = 0; i < opt_.texts.size(); ++i)
      if (!opt_.texts[i].done && opt_.texts[i].at_ms <= ms) Write(machine, i);
  }
  void Close(pc::Machine& machine) override {
    for (size_t i = 0; i < opt_.texts.size(); ++i)
      if (!opt_.texts[i].done) Write(machine, i);
  }

 private:
  void Write(pc::Machine& machine, size_t index) {
    opt_.texts[index].done = true;
    frontend::OutputFile& out = files_[index];
    std::string error;
    if (!out.Open(opt_.texts[index].path, error)) return run_.Note(error);
    const std::string dump = TextDump(machine.vga());
    run_.Check(out, std::fwrite(dump.data(), 1, dump.size(), out.stream()) == dump.size());
    if (!out.Finish(error)) run_.Note(error);
  }

  Options& opt_;
  std::vector<frontend::OutputFile> files_;  // beside opt_.texts
};

// The film from the first frame on show at --from, its sound from that frame on.
class FilmOutput final : public Output {
 public:
  FilmOutput(const Options& options, OutputRun& run)
      : Output(run), opt_(options), first_sample_(SampleAt(int64_t(run.first_frame) * pc::kFrameTicks)) {}
  bool Open(std::string& error) override {
    if (!file_.Open(opt_.video_path, error)) return false;
    // libavformat opens the file itself, under the hidden name.
    file_.CloseStream();
    if (!video_.Open(opt_.video_path, file_.WritePath(), opt_.film, kSoundRateHz, error)) {
      file_.Abandon();
      error = "cannot write " + opt_.video_path + ": " + error;
      return false;
    }
    if (opt_.progress || isatty(STDERR_FILENO)) progress_.Start(opt_.until_given ? opt_.until_ms : kShowLengthMs);
    return true;
  }
  bool WantsFrame(uint64_t number) const override { return number >= run_.first_frame; }
  void OnFrame(const pc::Frame& frame, uint64_t number, int64_t, bool changed) override {
    // The film's frame 0 is the first frame on show at --from.
    if (number >= run_.first_frame && !video_.AddFrame(frame, number - run_.first_frame, changed))
      run_.Note("cannot write " + opt_.video_path + ": " + video_.Error());
  }
  bool WantsSound() const override { return true; }
  void OnSound(const float* interleaved, uint32_t frames, uint64_t first) override {
    const uint32_t skip = SamplesBefore(first_sample_, first, frames);
    if (skip < frames) video_.AddSound(interleaved + 2 * skip, frames - skip);
  }
  void OnTime(pc::Machine&, double ms) override { progress_.Update(ms, run_.frames_seen); }
  void Close(pc::Machine& machine) override {
    progress_.Finish(machine.NowMs(), run_.frames_seen);
    std::string error;
    if (!video_.Close(error)) {
      run_.Note("cannot write " + opt_.video_path + ": " + error);
      file_.Abandon();
    } else if (!file_.Finish(error)) {
      run_.Note(error);
    }
  }

 private:
  const Options& opt_;
  const uint64_t first_sample_;
  frontend::OutputFile file_;
  VideoWriter video_;
  ProgressMeter progress_;
};

std::vector<std::string> OnePath(const std::string& path) {
  return path.empty() ? std::vector<std::string>{} : std::vector<std::string>{path};
}

std::vector<std::string> TimedPaths(const std::vector<TimedFile>& files) {
  std::vector<std::string> paths;
  for (const TimedFile& t : files) paths.push_back(t.path);
  return paths;
}

template <typename Kind>
std::unique_ptr<Output> MakeFor(const std::string& path, OutputRun& run) {
  return path.empty() ? nullptr : std::make_unique<Kind>(path, run);
}

}  // namespace

uint64_t SampleAt(int64_t ticks) {
  // Whole seconds and the rest apart, so no product leaves 64 bits.
  const uint64_t whole = uint64_t(ticks / pc::kTicksPerSecond), rest = uint64_t(ticks % pc::kTicksPerSecond);
  return whole * kSoundRateHz + rest * kSoundRateHz / uint64_t(pc::kTicksPerSecond);
}

OutputRun::OutputRun(const Options& options)
    : from_ticks(std::llround(options.from_ms * double(pc::kTicksPerMs))), first_frame(FirstFrameOnShow(from_ticks)) {}

void OutputRun::Check(const frontend::OutputFile& out, bool wrote) {
  if (!wrote) Note(out.WriteError(errno ? errno : EIO));
}

const std::vector<OutputKind> kOutputKinds = {
    {[](const Options& o) { return OnePath(o.timeline_path); },
     [](Options& o, OutputRun& run) { return MakeFor<TimelineOutput>(o.timeline_path, run); }},
    {[](const Options& o) { return OnePath(o.chapters_path); },
     [](Options& o, OutputRun& run) { return MakeFor<ChaptersOutput>(o.chapters_path, run); }},
    {[](const Options& o) { return OnePath(o.frames_path); },
     [](Options& o, OutputRun& run) { return MakeFor<FramesCsvOutput>(o.frames_path, run); }},
    {[](const Options& o) { return OnePath(o.wav_path); },
     [](Options& o, OutputRun& run) { return MakeFor<WavOutput>(o.wav_path, run); }},
    {[](const Options& o) { return TimedPaths(o.pngs); },
     [](Options& o, OutputRun& run) -> std::unique_ptr<Output> {
       return o.pngs.empty() ? nullptr : std::make_unique<PngOutput>(o, run);
     }},
    {[](const Options& o) { return TimedPaths(o.texts); },
     [](Options& o, OutputRun& run) -> std::unique_ptr<Output> {
       return o.texts.empty() ? nullptr : std::make_unique<TextOutput>(o, run);
     }},
    {[](const Options& o) { return OnePath(o.video_path); },
     [](Options& o, OutputRun& run) -> std::unique_ptr<Output> {
       return o.video_path.empty() ? nullptr : std::make_unique<FilmOutput>(o, run);
     }},
};

std::vector<std::string> OutputPaths(const Options& options) {
  std::vector<std::string> paths;
  for (const OutputKind& kind : kOutputKinds)
    for (std::string& path : kind.paths(options)) paths.push_back(std::move(path));
  return paths;
}

std::vector<std::unique_ptr<Output>> MakeOutputs(Options& options, OutputRun& run) {
  std::vector<std::unique_ptr<Output>> outputs;
  for (const OutputKind& kind : kOutputKinds)
    if (auto output = kind.make(options, run)) outputs.push_back(std::move(output));
  return outputs;
}

}  // namespace capture
