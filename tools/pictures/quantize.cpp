// Palette fitting and error-diffusion mapping for the picture generator.
#include "quantize.h"

#include <algorithm>
#include <stdexcept>

namespace pictures {

namespace {

// Turns a canvas into palette indices in four stages that share one colour scale, 0 to 63 per
// channel. BuildHistogram condenses the pixels into weighted bins, MedianCut picks starting
// centres from them, and RefineCentres moves these and rounds them to whole steps. DiffuseError
// then maps the pixels to the rounded centres, so it has to run last. QuantizeCanvas drives the
// stages and finally renumbers the centres into palette slots, keeping fixed colours at their
// requested indices.
struct Colour6 {
  float c[3];
};
struct Bin {
  Colour6 mean;
  float weight;
};

// Channel weights of the colour distance: green counts most, blue least.
constexpr float kChannelWeight[3] = {3.0f, 4.0f, 2.0f};

// The distance stays squared, which is enough for comparing: a difference of 2 costs 16 in green
// but 8 in blue.
float Distance(const Colour6& a, const Colour6& b) {
  float d = 0;
  for (int k = 0; k < 3; ++k) d += kChannelWeight[k] * (a.c[k] - b.c[k]) * (a.c[k] - b.c[k]);
  return d;
}

// Light above 1 is clamped here, and fractions are kept so that bin means and diffused errors stay
// finer than a DAC step.
Colour6 ToDac(Rgb v) { return {{Clamp01(v.r) * 63.0f, Clamp01(v.g) * 63.0f, Clamp01(v.b) * 63.0f}}; }

// Colours in use, one bin per 6-bit colour, holding the mean of its pixels.
std::vector<Bin> BuildHistogram(const Canvas& canvas) {
  std::vector<Bin> table(64 * 64 * 64, Bin{{{0, 0, 0}}, 0});
  for (const Rgb& p : canvas.px) {
    const Colour6 c = ToDac(p);
    // The clamp in ToDac keeps each rounded channel within 0 to 63, so the largest index is 63 *
    // 4096 + 63 * 64 + 63 = 262143, the last bin.
    Bin& bin = table[size_t(int(c.c[0] + 0.5f) * 4096 + int(c.c[1] + 0.5f) * 64 + int(c.c[2] + 0.5f))];
    for (int k = 0; k < 3; ++k) bin.mean.c[k] += c.c[k];
    bin.weight += 1;
  }
  std::vector<Bin> bins;
  for (Bin& b : table) {
    if (b.weight == 0) continue;
    for (float& v : b.mean.c) v /= b.weight;
    bins.push_back(b);
  }
  return bins;
}

struct Box {
  size_t begin, end;
  float error;  // weighted squared spread
  int axis;     // channel of the widest spread
};

// Measures bins [begin, end), which must not be empty because the total weight is a divisor. The
// sum of squares less the squared sum over the weight is the spread about the mean: weights of 1
// at 10 and 14 give 296 - 576 / 2 = 8.
Box MeasureBox(const std::vector<Bin>& bins, size_t begin, size_t end) {
  double w = 0, sum[3] = {0, 0, 0}, sq[3] = {0, 0, 0};
  for (size_t i = begin; i < end; ++i)
    for (int k = 0; k < 3; ++k) {
      sum[k] += bins[i].weight * bins[i].mean.c[k];
      sq[k] += bins[i].weight * bins[i].mean.c[k] * bins[i].mean.c[k];
      if (k == 0) w += bins[i].weight;
    }
  Box box{begin, end, 0, 0};
  double best = -1;
  for (int k = 0; k < 3; ++k) {
    const double var = kChannelWeight[k] * (sq[k] - sum[k] * sum[k] / w);
    box.error += float(var);
    if (var > best) best = var, box.axis = k;
  }
  // A single bin cannot be split, so rounding residue must not let MedianCut choose it.
  if (end - begin < 2) box.error = 0;
  return box;
}

// Median cut: split the box of largest error at its weighted median.
std::vector<Colour6> MedianCut(std::vector<Bin>& bins, size_t count) {
  std::vector<Box> boxes{MeasureBox(bins, 0, bins.size())};
  while (boxes.size() < count) {
    auto worst = std::max_element(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.error < b.error; });
    // With no spread left anywhere, the picture has fewer distinct bins than entries and the
    // palette stays shorter.
    if (worst->error <= 0) break;
    // A copy, because the element behind worst is overwritten before the second half is measured.
    // Sorting inside this box's range leaves the ranges of the other boxes valid.
    const Box box = *worst;
    std::stable_sort(bins.begin() + long(box.begin), bins.begin() + long(box.end),
                     [&](const Bin& a, const Bin& b) { return a.mean.c[box.axis] < b.mean.c[box.axis]; });
    double total = 0, run = 0;
    for (size_t i = box.begin; i < box.end; ++i) total += bins[i].weight;
    // Split stays between begin + 1 and end - 1, so both halves hold a bin. Weights 1, 1, 1, 5
    // split before the 5; weights 5, 1, 1, 1 split right after it.
    size_t split = box.begin + 1;
    while (split < box.end - 1 && run + bins[split - 1].weight < total / 2) run += bins[split++ - 1].weight;
    *worst = MeasureBox(bins, box.begin, split);
    // This may reallocate boxes and invalidate worst, so the first half has to be stored before
    // it.
    boxes.push_back(MeasureBox(bins, split, box.end));
  }
  std::vector<Colour6> centres;
  for (const Box& box : boxes) {
    double w = 0, sum[3] = {0, 0, 0};
    for (size_t i = box.begin; i < box.end; ++i) {
      w += bins[i].weight;
      for (int k = 0; k < 3; ++k) sum[k] += bins[i].weight * bins[i].mean.c[k];
    }
    centres.push_back({{float(sum[0] / w), float(sum[1] / w), float(sum[2] / w)}});
  }
  return centres;
}

// Needs a palette that is not empty. On a tie the lower index wins, which favours the fixed
// entries at the front.
size_t Nearest(const std::vector<Colour6>& palette, const Colour6& c) {
  size_t best = 0;
  float best_d = Distance(palette[0], c);
  for (size_t i = 1; i < palette.size(); ++i) {
    const float d = Distance(palette[i], c);
    if (d < best_d) best_d = d, best = i;
  }
  return best;
}

// Lloyd iterations; the first `fixed` centres stay, the others move.
void RefineCentres(const std::vector<Bin>& bins, std::vector<Colour6>& centres, size_t fixed) {
  for (int iteration = 0; iteration < 8; ++iteration) {
    // Four numbers per centre: three weighted channel sums, then the weight.
    std::vector<double> acc(centres.size() * 4, 0.0);
    for (const Bin& b : bins) {
      const size_t n = Nearest(centres, b.mean);
      for (int k = 0; k < 3; ++k) acc[n * 4 + size_t(k)] += b.weight * b.mean.c[k];
      acc[n * 4 + 3] += b.weight;
    }
    // A centre that attracted no bin keeps its place, which also avoids a division by zero.
    for (size_t i = fixed; i < centres.size(); ++i)
      if (acc[i * 4 + 3] > 0)
        for (int k = 0; k < 3; ++k) centres[i].c[k] = float(acc[i * 4 + size_t(k)] / acc[i * 4 + 3]);
  }
  // Fixed centres are rounded too. Whole values let the diffusion measure its error against the
  // stored colour and make the later shift to 8 bits exact.
  for (Colour6& c : centres)
    for (float& v : c.c) v = std::round(std::clamp(v, 0.0f, 63.0f));
}

std::vector<uint8_t> DiffuseError(const Canvas& canvas, const std::vector<Colour6>& palette, float dither) {
  std::vector<Colour6> work;
  for (const Rgb& p : canvas.px) work.push_back(ToDac(p));
  std::vector<uint8_t> out(work.size());
  const int w = canvas.width, h = canvas.height;
  // Error aimed past the sides or the bottom is dropped. At dither 0.75, an error of 4 hands 4 * 7
  // / 16 * 0.75 = 1.3125 to the next pixel.
  auto spread = [&](int x, int y, const float* err, float share) {
    if (x < 0 || x >= w || y >= h) return;
    for (int k = 0; k < 3; ++k) work[size_t(y * w + x)].c[k] += err[k] * share * dither;
  };
  for (int y = 0; y < h; ++y) {
    const bool rightward = (y % 2) == 0;
    const int dir = rightward ? 1 : -1;
    for (int i = 0; i < w; ++i) {
      const int x = rightward ? i : w - 1 - i;
      Colour6& c = work[size_t(y * w + x)];
      // Limits the error received from neighbours, which could otherwise build up where the
      // palette cannot reach a colour.
      for (float& v : c.c) v = std::clamp(v, 0.0f, 63.0f);
      const size_t n = Nearest(palette, c);
      out[size_t(y * w + x)] = uint8_t(n);
      const float err[3] = {c.c[0] - palette[n].c[0], c.c[1] - palette[n].c[1], c.c[2] - palette[n].c[2]};
      // The four targets are mirrored with the row direction, so each share lands on a pixel not
      // yet mapped.
      spread(x + dir, y, err, 7.0f / 16);
      spread(x - dir, y + 1, err, 3.0f / 16);
      spread(x, y + 1, err, 5.0f / 16);
      spread(x + dir, y + 1, err, 1.0f / 16);
    }
  }
  return out;
}

}  // namespace

IndexedPicture QuantizeCanvas(const Canvas& canvas, std::span<const FixedColour> fixed, float dither) {
  if (canvas.width != kPictureWidth || canvas.height != kPictureHeight)
    throw std::invalid_argument("QuantizeCanvas: need a 320x200 canvas");
  std::vector<Bin> bins = BuildHistogram(canvas);
  // Fixed entries first: a pixel of exactly a fixed colour maps to it.
  std::vector<Colour6> centres;
  for (const FixedColour& f : fixed) centres.push_back(ToDac(f.colour));
  // The fixed entries come out of the budget of 256, so an index fits in a byte.
  for (const Colour6& c : MedianCut(bins, 256 - fixed.size())) centres.push_back(c);
  RefineCentres(bins, centres, fixed.size());
  // Free entries in order of brightness, around the fixed indices.
  std::vector<size_t> order;
  for (size_t i = fixed.size(); i < centres.size(); ++i) order.push_back(i);
  auto luma = [&](size_t i) { return centres[i].c[0] * 3 + centres[i].c[1] * 6 + centres[i].c[2]; };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return luma(a) < luma(b); });
  // Maps a centre's position to its palette index. The fixed indices must be distinct and within 0
  // to 255, or the search for free slots below could run past the end.
  std::vector<int> slot_of(centres.size(), -1);
  std::vector<bool> taken(256, false);
  for (size_t f = 0; f < fixed.size(); ++f) slot_of[f] = fixed[f].index, taken[size_t(fixed[f].index)] = true;
  int next = 0;
  for (size_t i : order) {
    while (taken[size_t(next)]) ++next;
    slot_of[i] = next++;
  }
  const std::vector<uint8_t> nearest = DiffuseError(canvas, centres, dither);
  IndexedPicture picture;
  picture.pixels.resize(nearest.size());
  for (size_t i = 0; i < nearest.size(); ++i) picture.pixels[i] = uint8_t(slot_of[nearest[i]]);
  // A 6-bit 63 is stored as 252. Slots without a centre keep the zeros the palette starts with.
  for (size_t i = 0; i < centres.size(); ++i)
    for (int k = 0; k < 3; ++k) picture.palette[size_t(slot_of[i]) * 3 + size_t(k)] = uint8_t(int(centres[i].c[k]) << 2);
  return picture;
}

}  // namespace pictures
