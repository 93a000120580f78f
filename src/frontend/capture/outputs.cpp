// The runner's kinds of output and the table they are made from.
#include "frontend/capture/outputs.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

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

// The figures of the frames CSV's changed pictures, made on worker threads:
// the program's thread hands in a copy of the card for each changed picture,
// in order; a worker scans it out and takes its luminance and CRC. The
// copies stand in a ring; when the ring is full and its oldest picture still
// to be done, the program's thread does queued pictures itself meanwhile.
class PictureFigures {
 public:
  struct Figures {
    uint8_t mode = 0;
    bool visible = false;
    double luma = 0;
    uint32_t crc = 0;
  };

  explicit PictureFigures(int workers) : ring_(size_t(kBatch * (workers + 1))) {
    for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { Run(); });
  }
  ~PictureFigures() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }
  PictureFigures(const PictureFigures&) = delete;
  PictureFigures& operator=(const PictureFigures&) = delete;

  // Hands in the picture of `vga` at frame `number` and returns its index,
  // counted from 0. When the ring is full, first waits for the oldest picture
  // and hands its figures to `let_go(index, figures)` before it is let go.
  template <typename LetGo>
  uint64_t Add(const pc::VgaState& vga, uint64_t number, LetGo let_go) {
    if (added_ - oldest_ == ring_.size()) {
      let_go(oldest_, Wait(oldest_));
      ++oldest_;
    }
    Slot& slot = ring_[added_ % ring_.size()];
    // A free slot is this thread's until it is queued.
    slot.vga = vga;
    slot.number = number;
    bool wake;
    {
      const std::lock_guard lock(mutex_);
      slot.done = false;
      queue_.push_back(&slot);
      wake = queue_.size() % kBatch == 0;
    }
    // A worker is woken for a few pictures at a time: a wake-up costs the
    // program's thread more than a copy of the card.
    if (wake) work_.notify_one();
    return added_++;
  }

  // The figures of picture `index` (one handed in and not let go) once done.
  // Rather than wait, the calling thread does pictures still queued itself.
  const Figures& Wait(uint64_t index) {
    Slot& slot = ring_[index % ring_.size()];
    std::unique_lock lock(mutex_);
    if (slot.done) return slot.figures;
    work_.notify_all();
    while (!slot.done) {
      if (queue_.empty()) {
        waiting_ = true;
        done_.wait(lock, [&] { return slot.done || !queue_.empty(); });
        waiting_ = false;
      } else {
        DoFront(lock, own_frame_);
      }
    }
    return slot.figures;
  }
  // Whether picture `index` is done, without waiting.
  bool Done(uint64_t index) {
    const std::lock_guard lock(mutex_);
    return ring_[index % ring_.size()].done;
  }
  const Figures& FiguresOf(uint64_t index) const { return ring_[index % ring_.size()].figures; }

 private:
  static constexpr size_t kBatch = 3;
  struct Slot {
    pc::VgaState vga;
    uint64_t number = 0;
    bool done = true;
    Figures figures;
  };

  // Takes the first queued picture and does it, the lock let go meanwhile.
  void DoFront(std::unique_lock<std::mutex>& lock, pc::Frame& frame) {
    Slot& slot = *queue_.front();
    queue_.pop_front();
    lock.unlock();
    pc::ScanOut(slot.vga, slot.number, frame);
    slot.figures = {frame.mode, frame.visible, FrameLuma(frame), FrameCrc32(frame)};
    lock.lock();
    slot.done = true;
  }

  void Run() {
    pc::Frame frame;
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      DoFront(lock, frame);
      if (waiting_) done_.notify_one();
    }
  }

  std::vector<Slot> ring_;
  uint64_t added_ = 0, oldest_ = 0;  // pictures handed in, and the oldest not let go
  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::deque<Slot*> queue_;  // handed in, not yet taken by a worker
  bool waiting_ = false, stopping_ = false;
  pc::Frame own_frame_;  // the calling thread's, for the pictures it does itself
  std::vector<std::thread> workers_;
};

// As many workers as keep up with the program's thread: a changed picture
// costs them about twice the program's time for a frame.
int FigureWorkers() {
  cpu_set_t set;
  const int usable = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return std::clamp(usable - 1, 1, 3);
}

// A line a frame from --from on: number, time, mode, visibility, luminance,
// CRC; an unchanged picture has the figures of the last changed one. The
// figures come from PictureFigures; the lines are written in order as they
// are done.
class FramesCsvOutput final : public StreamOutput {
 public:
  using StreamOutput::StreamOutput;
  bool Open(std::string& error) override {
    if (!out_.Open(path_, error)) return false;
    run_.Check(out_, std::fputs("frame,ms,mode,visible,luma,crc32\n", out_.stream()) >= 0);
    figures_ = std::make_unique<PictureFigures>(FigureWorkers());
    return true;
  }
  bool WantsCard(uint64_t number) const override { return number >= run_.first_frame; }
  void OnCard(const pc::VgaState& vga, uint64_t number, int64_t ticks, bool changed) override {
    if (changed)
      picture_ = figures_->Add(vga, number, [&](uint64_t oldest, const PictureFigures::Figures& figures) {
        while (!pending_.empty() && pending_.front().picture == oldest) WriteFront(figures);
      });
    if (number >= run_.first_frame) pending_.push_back({picture_, number, ticks});
    while (!pending_.empty() && figures_->Done(pending_.front().picture))
      WriteFront(figures_->FiguresOf(pending_.front().picture));
    Flush();
  }
  void Close(pc::Machine& machine) override {
    if (figures_)
      while (!pending_.empty()) WriteFront(figures_->Wait(pending_.front().picture));
    Flush();
    StreamOutput::Close(machine);
  }

 private:
  struct Pending {
    uint64_t picture, number;
    int64_t ticks;
  };

  void WriteFront(const PictureFigures::Figures& f) {
    const Pending p = pending_.front();
    pending_.pop_front();
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%llu,%.3f,0x%02x,%d,%.2f,%08x\n",
                                static_cast<unsigned long long>(p.number), pc::TicksToMs(p.ticks), f.mode,
                                f.visible ? 1 : 0, f.luma, f.crc);
    text_.append(line, size_t(std::clamp(n, 0, int(sizeof line) - 1)));
  }
  void Flush() {
    if (text_.empty() || !out_.IsOpen()) return;
    run_.Check(out_, std::fwrite(text_.data(), 1, text_.size(), out_.stream()) == text_.size());
    text_.clear();
  }

  std::unique_ptr<PictureFigures> figures_;
  uint64_t picture_ = 0;  // the picture on show
  std::deque<Pending> pending_;  // lines waiting for their picture's figures
  std::string text_;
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
