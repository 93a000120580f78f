// kvdemo-capture: the demo from the current directory in virtual time, as fast
// as the machine allows, with scripted keys; frames, text, sound and the
// timeline go to files. The exit status is the demo's exit code.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "driver/demo.h"
#include "frontend/capture/files.h"
#include "frontend/common/crt_view.h"
#include "frontend/common/keyboard_names.h"
#include "frontend/capture/video.h"
#include "pc/machine.h"
#include "player/player.h"

namespace {

constexpr int kStatusUsage = 64;
constexpr int kStatusUntil = 124;
constexpr int kStatusVideo = 74;
constexpr uint32_t kSoundRateHz = 48000;
// The show's length from F1 at 2.5 s to the exit, for the progress line when no --until is given.
constexpr double kShowLengthMs = 80400;

struct TimedFile {
  double at_ms;
  std::string path;
  bool done = false;
};

struct Options {
  std::vector<frontend::ScriptedKey> keys;
  std::optional<uint32_t> seed;
  double until_ms = 600000;
  bool until_given = false;
  std::string timeline_path, frames_path, wav_path, video_path;
  capture::VideoSize video_size;
  bool progress = false;
  frontend::View view = frontend::View::kSharp;
  std::vector<TimedFile> pngs, texts;
};

class CaptureHost : public pc::MachineHost {
 public:
  explicit CaptureHost(Options& options) : opt_(options) {}

  bool Open() {
    if (!opt_.timeline_path.empty()) {
      timeline_ = opt_.timeline_path == "-" ? stdout : std::fopen(opt_.timeline_path.c_str(), "w");
      if (!timeline_) return Fail("cannot write " + opt_.timeline_path);
    }
    if (!opt_.frames_path.empty()) {
      frames_ = std::fopen(opt_.frames_path.c_str(), "w");
      if (!frames_) return Fail("cannot write " + opt_.frames_path);
      std::fputs("frame,ms,mode,visible,luma,crc32\n", frames_);
    }
    if (!opt_.wav_path.empty() && !wav_.Open(opt_.wav_path, kSoundRateHz)) return Fail("cannot write " + opt_.wav_path);
    return OpenVideo();
  }

  void Close(pc::Machine& machine) {
    RenderSoundTo(machine.Now());
    CloseVideo(machine);
    for (TimedFile& t : opt_.texts)
      if (!t.done) WriteText(machine, t);
    bool need_frame = false;
    for (const TimedFile& p : opt_.pngs) need_frame |= !p.done;
    if (need_frame) {
      // The screen keeps its last picture once the program has ended.
      pc::ScanOut(machine.vga(), machine.FramesShown(), last_frame_);
      for (TimedFile& p : opt_.pngs)
        if (!p.done) WritePngFile(p, last_frame_);
    }
    wav_.Close();
    if (frames_) std::fclose(frames_);
    if (timeline_ && timeline_ != stdout) std::fclose(timeline_);
    if (timeline_ == stdout) std::fflush(stdout);
  }

  bool VideoFailed() const { return video_failed_; }

  bool WantsFrames() override { return frames_ != nullptr || !opt_.pngs.empty() || video_.IsOpen(); }

  void OnFrame(const pc::Frame& frame, uint64_t number, int64_t ticks) override {
    const double ms = pc::TicksToMs(ticks);
    if (frames_) {
      std::fprintf(frames_, "%llu,%.3f,0x%02x,%d,%.2f,%08x\n", static_cast<unsigned long long>(number), ms,
                   frame.mode, frame.visible ? 1 : 0, capture::FrameLuma(frame), capture::FrameCrc32(frame));
    }
    AddVideoFrame(frame, number);
    const double next_ms = pc::TicksToMs(ticks + pc::kFrameTicks);
    for (TimedFile& p : opt_.pngs)
      if (!p.done && p.at_ms < next_ms && p.at_ms >= ms) WritePngFile(p, frame);
  }

  void OnTimeline(int64_t ticks, std::string_view event) override {
    if (timeline_) std::fprintf(timeline_, "%.3f %.*s\n", pc::TicksToMs(ticks), int(event.size()), event.data());
  }

  void OnTime(pc::Machine& machine, int64_t ticks) override {
    const double ms = pc::TicksToMs(ticks);
    while (next_key_ < opt_.keys.size() && opt_.keys[next_key_].at_ms <= ms)
      machine.PushKey(opt_.keys[next_key_++].key);
    for (TimedFile& t : opt_.texts)
      if (!t.done && t.at_ms <= ms) WriteText(machine, t);
    RenderSoundTo(ticks);
    progress_.Update(ms, frames_seen_);
    if (ms >= opt_.until_ms) {
      char reason[96];
      std::snprintf(reason, sizeof reason, "the run reached --until %.0f ms", opt_.until_ms);
      throw pc::PowerOff{kStatusUntil, reason};
    }
  }

  bool KeyMayArrive() override { return next_key_ < opt_.keys.size(); }

  void OnSoundSource(pc::SoundSource* source, int64_t ticks) override {
    RenderSoundTo(ticks);
    source_ = source;
  }

 private:
  bool Fail(const std::string& message) {
    std::fprintf(stderr, "kvdemo-capture: %s\n", message.c_str());
    return false;
  }

  void WriteText(pc::Machine& machine, TimedFile& t) {
    t.done = true;
    std::FILE* f = std::fopen(t.path.c_str(), "w");
    if (!f) {
      Fail("cannot write " + t.path);
      return;
    }
    const std::string dump = capture::TextDump(machine.vga());
    std::fwrite(dump.data(), 1, dump.size(), f);
    std::fclose(f);
  }

  bool OpenVideo() {
    if (opt_.video_path.empty()) return true;
    std::string error;
    if (!video_.Open(opt_.video_path, opt_.video_size, kSoundRateHz, error, opt_.view)) return Fail("video: " + error);
    if (opt_.progress || isatty(STDERR_FILENO)) progress_.Start(opt_.until_given ? opt_.until_ms : kShowLengthMs);
    return true;
  }

  void AddVideoFrame(const pc::Frame& frame, uint64_t number) {
    frames_seen_ = number + 1;
    if (video_.IsOpen() && !video_.AddFrame(frame, number)) throw pc::PowerOff{kStatusVideo, "video: " + video_.Error()};
  }

  void CloseVideo(pc::Machine& machine) {
    if (!video_.IsOpen()) return;
    progress_.Finish(machine.NowMs(), frames_seen_);
    video_failed_ = !video_.Close();
  }

  void WritePngFile(TimedFile& p, const pc::Frame& frame) {
    p.done = true;
    const pc::Frame* picture = &frame;
    if (opt_.view == frontend::View::kCrt) {
      frontend::RenderCrtFrame(crt_, frame, opt_.video_size.width, opt_.video_size.height, crt_frame_);
      picture = &crt_frame_;
    }
    if (!capture::WritePng(p.path, *picture)) Fail("cannot write " + p.path);
  }

  // Renders what the sound output plays from the last render up to `ticks`,
  // sample-exact against the clock: sample n plays at n / 48000 s. The
  // timeline needs it too: the player's volume events come from its render.
  void RenderSoundTo(int64_t ticks) {
    if (opt_.wav_path.empty() && opt_.timeline_path.empty() && !video_.IsOpen()) return;
    const uint64_t target = uint64_t(ticks * int64_t(kSoundRateHz) / pc::kTicksPerSecond);
    while (samples_ < target) {
      const uint32_t n = uint32_t(std::min<uint64_t>(target - samples_, 4096));
      sound_.assign(size_t(n) * 2, 0.0f);
      if (source_) source_->Render(sound_.data(), n, kSoundRateHz);
      wav_.Append(sound_.data(), n);
      if (video_.IsOpen()) video_.AddSound(sound_.data(), n);
      samples_ += n;
    }
    if (source_) source_->DrainEvents([&](std::string_view event) { OnTimeline(ticks, event); });
  }

  Options& opt_;
  std::FILE* timeline_ = nullptr;
  std::FILE* frames_ = nullptr;
  capture::WavWriter wav_;
  size_t next_key_ = 0;
  pc::SoundSource* source_ = nullptr;
  uint64_t samples_ = 0;
  std::vector<float> sound_;
  pc::Frame last_frame_;
  capture::VideoWriter video_;
  frontend::CrtRenderer crt_;
  pc::Frame crt_frame_;
  capture::ProgressMeter progress_;
  uint64_t frames_seen_ = 0;
  bool video_failed_ = false;
};

void Usage() {
  std::fputs(
      "usage: kvdemo-capture [options]\n"
      "  --keys MS:KEY,...   key presses at virtual times (Esc F1 Up Down Left Right Space Enter or a character)\n"
      "  --seed N            seed the random generator with N\n"
      "  --until MS          stop the run at this virtual time (default 600000)\n"
      "  --timeline FILE     platform events, one per line ('-' for standard output)\n"
      "  --frames FILE       CSV of every displayed frame\n"
      "  --png-at MS:FILE    the frame on display at MS as PNG (repeatable)\n"
      "  --text-at MS:FILE   the text screen at MS as UTF-8 (repeatable)\n"
      "  --wav FILE          the sound as heard, 48 kHz 16-bit stereo\n"
      "  --video FILE        the show as H.264/AAC film, MP4 (or MKV by the name), 70.086 frames/s\n"
      "  --video-size WxH    the film's picture size (default 1440x1080, shown 4:3)\n"
      "  --view sharp|crt    the film and PNGs as sharp pixels (default) or as a VGA monitor showed them;\n"
      "                      CRT PNGs have the --video-size\n"
      "  --progress          a progress line on standard error even when it is not a terminal\n",
      stderr);
}

bool ParseTimed(const char* arg, std::vector<TimedFile>& out) {
  char* rest = nullptr;
  const double ms = std::strtod(arg, &rest);
  if (rest == arg || *rest != ':' || rest[1] == '\0' || ms < 0) return false;
  out.push_back({ms, rest + 1});
  return true;
}

bool ParseOptions(int argc, char** argv, Options& opt) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    auto need = [&]() {
      if (!value) std::fprintf(stderr, "kvdemo-capture: %s needs a value\n", a.c_str());
      return value != nullptr;
    };
    if (a == "--help" || a == "-h") {
      Usage();
      std::exit(0);
    }
    if (a == "--progress") {
      opt.progress = true;
      continue;
    }
    if (!need()) return false;
    ++i;
    if (a == "--keys") {
      std::string error;
      auto keys = frontend::ParseKeyScript(value, error);
      if (!keys) {
        std::fprintf(stderr, "kvdemo-capture: --keys: %s\n", error.c_str());
        return false;
      }
      opt.keys = *keys;
    } else if (a == "--seed") {
      opt.seed = uint32_t(std::strtoul(value, nullptr, 0));
    } else if (a == "--until") {
      opt.until_ms = std::strtod(value, nullptr);
      opt.until_given = true;
    } else if (a == "--timeline") {
      opt.timeline_path = value;
    } else if (a == "--frames") {
      opt.frames_path = value;
    } else if (a == "--wav") {
      opt.wav_path = value;
    } else if (a == "--video") {
      opt.video_path = value;
    } else if (a == "--video-size") {
      const auto size = capture::ParseVideoSize(value);
      if (!size) {
        std::fprintf(stderr, "kvdemo-capture: --video-size wants WxH, both even and 16..8192\n");
        return false;
      }
      opt.video_size = *size;
    } else if (a == "--view") {
      const auto view = frontend::ParseView(value);
      if (!view) {
        std::fprintf(stderr, "kvdemo-capture: --view wants sharp or crt\n");
        return false;
      }
      opt.view = *view;
    } else if (a == "--png-at" || a == "--text-at") {
      if (!ParseTimed(value, a == "--png-at" ? opt.pngs : opt.texts)) {
        std::fprintf(stderr, "kvdemo-capture: %s wants MS:FILE\n", a.c_str());
        return false;
      }
    } else {
      std::fprintf(stderr, "kvdemo-capture: unknown option %s\n", a.c_str());
      Usage();
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return kStatusUsage;
  CaptureHost host(options);
  if (!host.Open()) return kStatusUsage;
  pc::Machine machine(&host);
  if (options.seed) machine.SetFixedSeed(*options.seed);
  player::InstallPlayer(machine);
  machine.ShowDosPrompt();
  const int status = machine.Run([] { RunDemo(); });
  host.Close(machine);
  if (host.VideoFailed()) return kStatusVideo;
  if (!machine.PowerOffReason().empty())
    std::fprintf(stderr, "kvdemo-capture: stopped at %.3f ms: %s\n", machine.NowMs(), machine.PowerOffReason().c_str());
  return status;
}
