// The headless runner's film: every displayed VGA frame at the card's own
// rate (or at a chosen rate, or each changed frame once with its own time),
// scaled sharply to a 4:3 picture, with the sound as heard, in the container
// the file's name asks for: H.264 and AAC in MP4, MOV or Matroska, VP9 and
// Opus in WebM. Also the progress line of a long capture.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "frontend/common/crt_view.h"
#include "pc/machine.h"

namespace capture {

struct VideoSize {
  int width = 1440;
  int height = 1080;
};

// How the film is made; the defaults are the card's own rate at CRF 18.
struct FilmSettings {
  VideoSize size;
  int fps = 0;                 // 0: every VGA frame at 70.086 frames/s
  bool variable_rate = false;  // each changed frame once, shown until the next
  std::optional<int> crf;
  std::string preset;          // H.264 only; empty: "veryfast"
  bool lossless = false;
  std::string title;
  frontend::View view = frontend::View::kSharp;  // the PNGs' too
};

// The container libavformat picks for the film's name ("mp4", "mov",
// "matroska" or "webm"); nullopt with `error` set for any other.
std::optional<std::string> FilmContainer(const std::string& name, std::string& error);
// Whether the film `name` fits in the memory the process may still take and
// in its limit of address space; `error` gives the estimate when not.
bool FilmFitsInMemory(const std::string& name, const FilmSettings& settings, std::string& error);

// The nearest-neighbour stage of the scaler: the least whole multiple of the
// source in each axis that covers the target, so the smooth stage only ever
// shrinks (at most by one source pixel's worth of blur at each edge).
VideoSize SharpStageSize(int source_width, int source_height, VideoSize target);

// The video's time base: one VGA frame, 800 x 449 dots at 25.175 MHz, as the
// exact fraction 359200/25175000 s reduced.
constexpr int64_t kVideoFrameNum = 1796;
constexpr int64_t kVideoFrameDen = 125875;
static_assert(kVideoFrameDen * pc::kFrameTicks == kVideoFrameNum * pc::kTicksPerSecond);

class VideoWriter {
 public:
  VideoWriter();
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Starts the film named `name` (its extension picks the container) in the
  // file `write_path`; refuses a container it cannot fill.
  bool Open(const std::string& name, const std::string& write_path, const FilmSettings& settings,
            uint32_t sound_rate_hz, std::string& error);
  // Frame `number` is shown from number x kFrameTicks on; numbers count up by
  // one. `changed` false: the same picture as the frame before (not looked
  // at again). The frame is encoded later on other threads: false once any
  // earlier step has failed.
  bool AddFrame(const pc::Frame& frame, uint64_t number, bool changed);
  // Interleaved stereo samples, continuing from the last call; sample n plays at
  // n / rate. They go to the encoder with the next frame, which reports failures.
  void AddSound(const float* interleaved, uint32_t frames);
  // Drains both encoders and completes the file; false with `error` set.
  bool Close(std::string& error);
  bool IsOpen() const;
  const std::string& Error() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One line on standard error about once a second: virtual time, share of the
// expected length, and frames per second of the capture.
class ProgressMeter {
 public:
  void Start(double expected_ms);
  void Update(double virtual_ms, uint64_t frames);
  void Finish(double virtual_ms, uint64_t frames);

 private:
  void Print(double virtual_ms, uint64_t frames, const char* end);

  bool on_ = false;
  bool terminal_ = false;
  double expected_ms_ = 0;
  std::chrono::steady_clock::time_point start_, next_;
};

}  // namespace capture
