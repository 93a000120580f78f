// The sharp scaling into 4:2:0 in one pass. Along each axis the widened
// picture is `source x factor` pixels, and output pixel i covers
// [i, i + 1) x widened / target of it; in units of 1 / target widened pixel
// that is [i x widened, (i + 1) x widened), and source pixel j covers
// [j x factor x target, (j + 1) x factor x target), so the overlaps are exact
// integers. Chroma is the mean of each 2x2 block, sited at its centre.
#include "frontend/capture/sharp_yuv.h"

#include <algorithm>

namespace capture {

namespace {

// BT.709 luma weights, and the limited range: 219 steps of luma and 224 of
// chroma for 255 of RGB.
constexpr float kKr = 0.2126f, kKb = 0.0722f, kKg = 1.0f - kKr - kKb;
constexpr float kLuma = 219.0f / 255.0f, kChroma = 224.0f / 255.0f;

uint8_t Clamped(float value) { return uint8_t(std::clamp(value + 0.5f, 0.0f, 255.0f)); }

float Luma(const float* rgb) { return kLuma * (kKr * rgb[0] + kKg * rgb[1] + kKb * rgb[2]); }

}  // namespace

void SharpYuvScaler::Prepare(Axis& axis, int source, int factor, int target) {
  if (axis.source == source && axis.factor == factor) return;
  axis.source = source;
  axis.factor = factor;
  axis.spans.assign(size_t(target), Span{});
  axis.weights.clear();
  const int64_t widened = int64_t(source) * factor, pixel = int64_t(factor) * target;
  for (int i = 0; i < target; ++i) {
    const int64_t begin = i * widened, end = begin + widened;
    Span& span = axis.spans[size_t(i)];
    span.first = int(begin / pixel);
    span.weight = int(axis.weights.size());
    for (int64_t j = span.first; j * pixel < end; ++j) {
      const int64_t overlap = std::min(end, (j + 1) * pixel) - std::max(begin, j * pixel);
      axis.weights.push_back(float(double(overlap) / double(widened)));
      ++span.count;
    }
  }
}

const float* SharpYuvScaler::FilteredRow(const uint8_t* rgb, int row) {
  const size_t slots = cached_row_.size(), slot = size_t(row) % slots, length = size_t(width_) * 3;
  float* out = cache_.data() + slot * length;
  if (cached_row_[slot] == row) return out;
  cached_row_[slot] = row;
  const uint8_t* line = rgb + size_t(row) * size_t(across_.source) * 3;
  for (int x = 0; x < width_; ++x, out += 3) {
    const Span& span = across_.spans[size_t(x)];
    const float* w = across_.weights.data() + span.weight;
    const uint8_t* p = line + size_t(span.first) * 3;
    float r = 0, g = 0, b = 0;
    for (int t = 0; t < span.count; ++t, p += 3) {
      r += w[t] * p[0];
      g += w[t] * p[1];
      b += w[t] * p[2];
    }
    out[0] = r;
    out[1] = g;
    out[2] = b;
  }
  return cache_.data() + slot * length;
}

void SharpYuvScaler::BlendRow(const uint8_t* rgb, int y, float* out) {
  const Span& span = down_.spans[size_t(y)];
  const size_t length = size_t(width_) * 3;
  std::fill(out, out + length, 0.0f);
  for (int t = 0; t < span.count; ++t) {
    const float w = down_.weights[size_t(span.weight + t)];
    const float* row = FilteredRow(rgb, span.first + t);
    for (size_t i = 0; i < length; ++i) out[i] += w * row[i];
  }
}

void SharpYuvScaler::Scale(const uint8_t* rgb, int source_width, int source_height, int kx, int ky,
                           const YuvPlanes& out) {
  Prepare(across_, source_width, kx, width_);
  Prepare(down_, source_height, ky, height_);
  int slots = 1;
  for (const Span& span : down_.spans) slots = std::max(slots, span.count);
  const size_t length = size_t(width_) * 3;
  cached_row_.assign(size_t(slots), -1);
  cache_.resize(size_t(slots) * length);
  pair_.resize(2 * length);
  float* top = pair_.data();
  float* bottom = top + length;
  for (int y = 0; y < height_; y += 2) {
    BlendRow(rgb, y, top);
    BlendRow(rgb, y + 1, bottom);
    uint8_t* luma0 = out.data[0] + size_t(y) * size_t(out.stride[0]);
    uint8_t* luma1 = luma0 + out.stride[0];
    uint8_t* cb = out.data[1] + size_t(y / 2) * size_t(out.stride[1]);
    uint8_t* cr = out.data[2] + size_t(y / 2) * size_t(out.stride[2]);
    for (int x = 0; x < width_; ++x) {
      luma0[x] = Clamped(16.0f + Luma(top + 3 * x));
      luma1[x] = Clamped(16.0f + Luma(bottom + 3 * x));
    }
    for (int x = 0; x < width_ / 2; ++x) {
      const float* a = top + 6 * x;
      const float* b = bottom + 6 * x;
      float mean[3];
      for (int c = 0; c < 3; ++c) mean[c] = 0.25f * (a[c] + a[c + 3] + b[c] + b[c + 3]);
      const float luma = kKr * mean[0] + kKg * mean[1] + kKb * mean[2];
      cb[x] = Clamped(128.0f + kChroma * (mean[2] - luma) / (2.0f * (1.0f - kKb)));
      cr[x] = Clamped(128.0f + kChroma * (mean[0] - luma) / (2.0f * (1.0f - kKr)));
    }
  }
}

}  // namespace capture
