// The film's scaler: a VGA frame widened by whole multiples with
// nearest-neighbour, then shrunk smoothly to the film's size and turned into
// limited-range BT.709 4:2:0 by swscale. One scaler belongs to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
struct AVFrame;
struct SwsContext;
}

namespace capture {

class SharpScaler {
 public:
  SharpScaler(int width, int height) : width_(width), height_(height) {}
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
  std::vector<uint8_t> sharp_;  // the nearest-neighbour stage
};

}  // namespace capture
