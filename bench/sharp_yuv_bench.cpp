// Cost of the film's scaling of one frame into the encoder's 4:2:0 planes:
// a mode 0x13 and a text-mode picture at the default film size and at 4K.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "frontend/capture/sharp_yuv.h"

namespace {

void BM_SharpYuvScale(benchmark::State& state) {
  const int source_width = int(state.range(0)), source_height = int(state.range(1));
  const int width = int(state.range(2)), height = int(state.range(3));
  std::vector<uint8_t> rgb(size_t(source_width) * size_t(source_height) * 3);
  uint32_t x = 1;
  for (uint8_t& b : rgb) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
  std::vector<uint8_t> y(size_t(width) * size_t(height)), cb(y.size() / 4), cr(y.size() / 4);
  const capture::YuvPlanes planes{{y.data(), cb.data(), cr.data()}, {width, width / 2, width / 2}};
  // The whole multiple that covers the film's size, as the runner picks it.
  const int kx = (width + source_width - 1) / source_width, ky = (height + source_height - 1) / source_height;
  capture::SharpYuvScaler scaler(width, height);
  for (auto _ : state) {
    scaler.Scale(rgb.data(), source_width, source_height, kx, ky, planes);
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_SharpYuvScale)
    ->Args({320, 200, 1440, 1080})
    ->Args({720, 400, 1440, 1080})
    ->Args({320, 200, 2880, 2160})
    ->Unit(benchmark::kMillisecond);

}  // namespace
