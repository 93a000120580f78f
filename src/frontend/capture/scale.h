// The film's scaler: a VGA frame widened by whole multiples with
// nearest-neighbour, then shrunk smoothly to the film's size and turned into
// limited-range BT.709 4:2:0 by swscale. One scaler belongs to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/common/crt_view.h"

extern "C" {
struct AVFrame;
struct SwsContext;
}

namespace capture {

class SharpScaler {
 public:
  // With View::kCrt the frame is first drawn as the CRT view at the film's size.
  SharpScaler(int width, int height, frontend::View view = frontend::View::kSharp)
      : width_(width), height_(height), view_(view) {}
  ~SharpScaler();
  SharpScaler(const SharpScaler&) = delete;
  SharpScaler& operator=(const SharpScaler&) = delete;

  // Writes the RGB24 picture of `width` x `height` into `picture` (a YUV420P
  // frame of the film's size, given a fresh buffer when it is still shared).
  bool Scale(const uint8_t* rgb, int width, int height, AVFrame* picture, std::string& error);

 private:
  bool OpenSmoothStage(int stage_width, int stage_height, std::string& error);

  int width_, height_;
  SwsContext* smooth_ = nullptr;
  int smooth_width_ = 0, smooth_height_ = 0;
  AVFrame* source_ = nullptr;   // wraps the sharp stage for swscale
  std::vector<uint8_t> sharp_;  // the nearest-neighbour stage, or the CRT view
  frontend::View view_;
  frontend::CrtRenderer crt_;
};

}  // namespace capture
