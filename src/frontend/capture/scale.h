// The film's scaler: a VGA frame widened by whole multiples with
// nearest-neighbour and shrunk by area to the film's size, straight into the
// encoder's limited-range BT.709 4:2:0 picture. One scaler belongs to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/capture/sharp_yuv.h"
#include "frontend/common/crt_view.h"

extern "C" {
struct AVFrame;
}

namespace capture {

class SharpScaler {
 public:
  // With View::kCrt the frame is first drawn as the CRT view at the film's size.
  SharpScaler(int width, int height, frontend::View view = frontend::View::kSharp)
      : width_(width), height_(height), yuv_(width, height), view_(view) {}

  // Writes the RGB24 picture of `width` x `height` into `picture` (a YUV420P
  // frame of the film's size, given a fresh buffer when it is still shared).
  bool Scale(const uint8_t* rgb, int width, int height, AVFrame* picture, std::string& error);

 private:
  int width_, height_;
  SharpYuvScaler yuv_;
  std::vector<uint8_t> crt_picture_;  // the CRT view at the film's size
  frontend::View view_;
  frontend::CrtRenderer crt_;
};

}  // namespace capture
