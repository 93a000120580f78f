// The film's sharp scaling in one pass: an RGB picture widened by whole
// pixels (nearest neighbour) and shrunk by the area it covers, straight into
// limited-range BT.709 4:2:0 planes. The widened picture is never made: each
// output pixel is the overlap-weighted mean of the source pixels its area
// covers in the widened one, worked out once per source size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace capture {

struct YuvPlanes {
  uint8_t* data[3];  // Y, Cb, Cr
  int stride[3];
};

class SharpYuvScaler {
 public:
  // The output size; both even.
  SharpYuvScaler(int width, int height);

  // `rgb` (RGB24, `source_width` x `source_height`, rows packed) widened by
  // `kx` x `ky` and shrunk to the output size into `out`.
  void Scale(const uint8_t* rgb, int source_width, int source_height, int kx, int ky, const YuvPlanes& out);

 private:
  // The source pixels of one output pixel along an axis: `count` from `first`,
  // their weights from `weight` on in `weights`.
  struct Span {
    int first = 0, count = 0, weight = 0;
  };
  struct Axis {
    std::vector<Span> spans;
    std::vector<float> weights;
    int source = 0, factor = 0, longest = 1;
  };

  static void Prepare(Axis& axis, int source, int factor, int target);
  // The source row `row` filtered across to the output width: planes of R,
  // G and B floats, `plane_` apart.
  const float* FilteredRow(const uint8_t* rgb, int row);
  // Output row `y` in the same planes, in `out` or (when it is one source
  // row whole) in the cache.
  const float* BlendRow(const uint8_t* rgb, int y, float* out);

  int width_, height_;
  size_t plane_;  // the width rounded up to whole vectors
  Axis across_, down_;
  // The filtered source rows last used, in slots by row number modulo
  // their count (as many as one output row needs), and which row each holds.
  std::vector<float> cache_;
  std::vector<int> cached_row_;
  std::vector<float> pair_;  // two output rows
};

}  // namespace capture
