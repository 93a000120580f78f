// Files the headless runner writes: PNG pictures, WAV sound, frame statistics.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace capture {

bool WritePng(const std::string& path, const pc::Frame& frame);
// Mean luminance 0..255 (Rec. 601 weights) of an RGB frame.
double FrameLuma(const pc::Frame& frame);
uint32_t FrameCrc32(const pc::Frame& frame);
// The 80x25 text buffer as 25 lines of UTF-8, trailing blanks trimmed.
std::string TextDump(const pc::VgaState& vga);

// A 16-bit stereo WAV file written as the samples come; the header is
// completed when the file is closed.
class WavWriter {
 public:
  bool Open(const std::string& path, uint32_t rate_hz);
  void Append(const float* interleaved, uint32_t frames);
  void Close();
  ~WavWriter() { Close(); }
  uint64_t FramesWritten() const { return frames_; }

 private:
  std::FILE* file_ = nullptr;
  uint32_t rate_hz_ = 0;
  uint64_t frames_ = 0;
  std::vector<int16_t> buffer_;
};

}  // namespace capture
