// Files the headless runner writes: WAV sound, frame statistics, text screens.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/common/output_file.h"
#include "pc/machine.h"

namespace capture {

// Mean luminance 0..255 (Rec. 601 weights) of an RGB frame.
double FrameLuma(const pc::Frame& frame);
uint32_t FrameCrc32(const pc::Frame& frame);
// The 80x25 text buffer as 25 lines of UTF-8, trailing blanks trimmed.
std::string TextDump(const pc::VgaState& vga);

// A 16-bit stereo WAV file written as the samples come; the header is
// completed when the file is closed. A pipe gets the header of a stream of
// unknown length (sizes 0xFFFFFFFF) up front, as players expect there.
class WavWriter {
 public:
  bool Open(const std::string& path, uint32_t rate_hz, std::string& error);
  bool IsOpen() const { return out_.IsOpen(); }
  // False once a write has failed; Failure() then says why.
  bool Append(const float* interleaved, uint32_t frames);
  // Completes the header and moves the file into place.
  bool Close(std::string& error);
  const std::string& Failure() const { return failure_; }
  void StopWaiting() { out_.StopWaiting(); }
  uint64_t FramesWritten() const { return frames_; }

 private:
  bool WriteHeader(uint64_t frames);

  frontend::OutputFile out_;
  uint32_t rate_hz_ = 0;
  uint64_t frames_ = 0;
  std::string failure_;
  std::vector<int16_t> buffer_;
};

}  // namespace capture
