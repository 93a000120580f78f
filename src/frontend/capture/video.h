// The headless runner's film: every displayed VGA frame at the card's own
// rate, scaled sharply to a 4:3 picture, with the sound as heard, encoded as
// H.264 and AAC into one MP4 (or MKV) file. Also the progress line of a long
// capture.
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

// "WxH" with both even and at least 16 (the encoder's 4:2:0 chroma halves both).
std::optional<VideoSize> ParseVideoSize(const std::string& text);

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

  // Starts the file; the container follows the name (.mkv or else MP4).
  bool Open(const std::string& path, VideoSize size, uint32_t sound_rate_hz, std::string& error,
            frontend::View view = frontend::View::kSharp);
  // Frame `number` is shown from number x kFrameTicks on; numbers count up by
  // one. The frame is encoded later on other threads: false once any earlier
  // step has failed.
  bool AddFrame(const pc::Frame& frame, uint64_t number);
  // Interleaved stereo samples, continuing from the last call; sample n plays at
  // n / rate. They go to the encoder with the next frame, which reports failures.
  void AddSound(const float* interleaved, uint32_t frames);
  // Drains both encoders and completes the file.
  bool Close();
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
