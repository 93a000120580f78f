// The sharp scaling into 4:2:0 in one pass. Along each axis the widened
// picture is `source x factor` pixels, and output pixel i covers
// [i, i + 1) x widened / target of it; in units of 1 / target widened pixel
// that is [i x widened, (i + 1) x widened), and source pixel j covers
// [j x factor x target, (j + 1) x factor x target), so the overlaps are exact
// integers. Chroma is the mean of each 2x2 block, sited at its centre.
//
// Rows are kept as planes of R, G and B floats so the blend down and the
// conversion to Y, Cb and Cr run four pixels at a time (SSE2, the x86-64
// baseline; plain loops elsewhere). Each vector lane does the same float
// operations in the same order as the plain loops, so both give the same bytes.
#include "frontend/capture/sharp_yuv.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace capture {

namespace {

// BT.709 luma weights, and the limited range: 219 steps of luma and 224 of
// chroma for 255 of RGB.
constexpr float kKr = 0.2126f, kKb = 0.0722f, kKg = 1.0f - kKr - kKb;
constexpr float kLuma = 219.0f / 255.0f, kChroma = 224.0f / 255.0f;
constexpr float kCbScale = 2.0f * (1.0f - kKb), kCrScale = 2.0f * (1.0f - kKr);
constexpr size_t kLanes = 4;

uint8_t Clamped(float value) { return uint8_t(std::clamp(value + 0.5f, 0.0f, 255.0f)); }

uint8_t LumaByte(float r, float g, float b) { return Clamped(16.0f + kLuma * (kKr * r + kKg * g + kKb * b)); }

// The chroma of the 2x2 block at `x` of rows `a` and `b` (planes `plane` apart).
void ChromaBytes(const float* a, const float* b, size_t plane, int x, uint8_t& cb, uint8_t& cr) {
  float mean[3];
  for (size_t c = 0; c < 3; ++c) {
    const size_t i = c * plane + size_t(2 * x);
    mean[c] = 0.25f * (a[i] + a[i + 1] + b[i] + b[i + 1]);
  }
  const float luma = kKr * mean[0] + kKg * mean[1] + kKb * mean[2];
  cb = Clamped(128.0f + kChroma * (mean[2] - luma) / kCbScale);
  cr = Clamped(128.0f + kChroma * (mean[0] - luma) / kCrScale);
}

#if defined(__SSE2__)
__m128 Splat(float value) { return _mm_set1_ps(value); }

__m128i ClampedLanes(__m128 value) {
  value = _mm_min_ps(_mm_max_ps(_mm_add_ps(value, Splat(0.5f)), _mm_setzero_ps()), Splat(255.0f));
  return _mm_cvttps_epi32(value);
}

// Four int32 lanes of 0-255 each, four times, as 16 bytes.
void StoreBytes(uint8_t* out, __m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
}

__m128i LumaLanes(const float* rgb, size_t plane, size_t x) {
  const __m128 r = _mm_loadu_ps(rgb + x), g = _mm_loadu_ps(rgb + plane + x), b = _mm_loadu_ps(rgb + 2 * plane + x);
  const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(Splat(kKr), r), _mm_mul_ps(Splat(kKg), g)),
                                _mm_mul_ps(Splat(kKb), b));
  return ClampedLanes(_mm_add_ps(Splat(16.0f), _mm_mul_ps(Splat(kLuma), sum)));
}

// The pixels at even and at odd places of the eight from `p`.
void EvenOdd(const float* p, __m128& even, __m128& odd) {
  const __m128 low = _mm_loadu_ps(p), high = _mm_loadu_ps(p + 4);
  even = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
  odd = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
}

// Cb and Cr of the four 2x2 blocks from chroma pixel `x`.
void ChromaLanes(const float* a, const float* b, size_t plane, size_t x, __m128i& cb, __m128i& cr) {
  __m128 mean[3];
  for (size_t c = 0; c < 3; ++c) {
    __m128 a0, a1, b0, b1;
    EvenOdd(a + c * plane + 2 * x, a0, a1);
    EvenOdd(b + c * plane + 2 * x, b0, b1);
    mean[c] = _mm_mul_ps(Splat(0.25f), _mm_add_ps(_mm_add_ps(_mm_add_ps(a0, a1), b0), b1));
  }
  const __m128 luma = _mm_add_ps(_mm_add_ps(_mm_mul_ps(Splat(kKr), mean[0]), _mm_mul_ps(Splat(kKg), mean[1])),
                                 _mm_mul_ps(Splat(kKb), mean[2]));
  const __m128 blue = _mm_div_ps(_mm_mul_ps(Splat(kChroma), _mm_sub_ps(mean[2], luma)), Splat(kCbScale));
  const __m128 red = _mm_div_ps(_mm_mul_ps(Splat(kChroma), _mm_sub_ps(mean[0], luma)), Splat(kCrScale));
  cb = ClampedLanes(_mm_add_ps(Splat(128.0f), blue));
  cr = ClampedLanes(_mm_add_ps(Splat(128.0f), red));
}
#endif

// One row of luma bytes from a row of RGB planes.
void LumaRow(const float* rgb, size_t plane, int width, uint8_t* out) {
  int x = 0;
#if defined(__SSE2__)
  for (; x + 16 <= width; x += 16) {
    const size_t i = size_t(x);
    StoreBytes(out + x, LumaLanes(rgb, plane, i), LumaLanes(rgb, plane, i + 4), LumaLanes(rgb, plane, i + 8),
               LumaLanes(rgb, plane, i + 12));
  }
#endif
  for (; x < width; ++x) out[x] = LumaByte(rgb[x], rgb[plane + size_t(x)], rgb[2 * plane + size_t(x)]);
}

// One row of Cb and Cr bytes from two rows of RGB planes.
void ChromaRow(const float* a, const float* b, size_t plane, int width, uint8_t* cb, uint8_t* cr) {
  int x = 0;
#if defined(__SSE2__)
  for (; x + 16 <= width; x += 16) {
    __m128i blue[4], red[4];
    for (size_t k = 0; k < 4; ++k) ChromaLanes(a, b, plane, size_t(x) + 4 * k, blue[k], red[k]);
    StoreBytes(cb + x, blue[0], blue[1], blue[2], blue[3]);
    StoreBytes(cr + x, red[0], red[1], red[2], red[3]);
  }
#endif
  for (; x < width; ++x) ChromaBytes(a, b, plane, x, cb[x], cr[x]);
}

}  // namespace

SharpYuvScaler::SharpYuvScaler(int width, int height)
    : width_(width), height_(height), plane_((size_t(width) + kLanes - 1) / kLanes * kLanes) {}

void SharpYuvScaler::Prepare(Axis& axis, int source, int factor, int target) {
  if (axis.source == source && axis.factor == factor) return;
  axis.source = source;
  axis.factor = factor;
  axis.longest = 1;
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
  // Output rows go in pairs: the source rows of a pair, first to last.
  for (size_t i = 0; i + 1 < axis.spans.size(); i += 2) {
    const Span &top = axis.spans[i], &bottom = axis.spans[i + 1];
    axis.longest = std::max(axis.longest, bottom.first + bottom.count - top.first);
  }
}

const float* SharpYuvScaler::FilteredRow(const uint8_t* rgb, int row) {
  const size_t slots = cached_row_.size(), slot = size_t(row) % slots;
  float* const out = cache_.data() + slot * 3 * plane_;
  if (cached_row_[slot] == row) return out;
  cached_row_[slot] = row;
  const uint8_t* line = rgb + size_t(row) * size_t(across_.source) * 3;
  float *red = out, *green = out + plane_, *blue = out + 2 * plane_;
  for (int x = 0; x < width_; ++x) {
    const Span& span = across_.spans[size_t(x)];
    const float* w = across_.weights.data() + span.weight;
    const uint8_t* p = line + size_t(span.first) * 3;
    float r = 0, g = 0, b = 0;
    for (int t = 0; t < span.count; ++t, p += 3) {
      r += w[t] * p[0];
      g += w[t] * p[1];
      b += w[t] * p[2];
    }
    red[x] = r;
    green[x] = g;
    blue[x] = b;
  }
  return out;
}

const float* SharpYuvScaler::BlendRow(const uint8_t* rgb, int y, float* out) {
  const Span& span = down_.spans[size_t(y)];
  const float* w = down_.weights.data() + span.weight;
  // All of one source row: 0 + 1 x v is v for the non-negative values here.
  if (span.count == 1 && w[0] == 1.0f) return FilteredRow(rgb, span.first);
  const size_t length = 3 * plane_;
  const float* row = FilteredRow(rgb, span.first);
  // The first term alone: 0 + w v is w v, as above.
  for (size_t i = 0; i < length; ++i) out[i] = w[0] * row[i];
  for (int t = 1; t < span.count; ++t) {
    row = FilteredRow(rgb, span.first + t);
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 weight = _mm_set1_ps(w[t]);
    for (; i < length; i += kLanes)
      _mm_storeu_ps(out + i, _mm_add_ps(_mm_loadu_ps(out + i), _mm_mul_ps(weight, _mm_loadu_ps(row + i))));
#endif
    for (; i < length; ++i) out[i] += w[t] * row[i];
  }
  return out;
}

void SharpYuvScaler::Scale(const uint8_t* rgb, int source_width, int source_height, int kx, int ky,
                           const YuvPlanes& out) {
  Prepare(across_, source_width, kx, width_);
  Prepare(down_, source_height, ky, height_);
  const size_t length = 3 * plane_;
  cached_row_.assign(size_t(down_.longest), -1);
  cache_.resize(size_t(down_.longest) * length);
  pair_.resize(2 * length);
  for (int y = 0; y < height_; y += 2) {
    const float* top = BlendRow(rgb, y, pair_.data());
    const float* bottom = BlendRow(rgb, y + 1, pair_.data() + length);
    uint8_t* luma = out.data[0] + size_t(y) * size_t(out.stride[0]);
    LumaRow(top, plane_, width_, luma);
    LumaRow(bottom, plane_, width_, luma + out.stride[0]);
    ChromaRow(top, bottom, plane_, width_ / 2, out.data[1] + size_t(y / 2) * size_t(out.stride[1]),
              out.data[2] + size_t(y / 2) * size_t(out.stride[2]));
  }
}

}  // namespace capture
