// Cost of the frames CSV's figures for one frame: the exact mean luma and the
// CRC-32, on a mode 0x13 and a text-mode picture.
#include <benchmark/benchmark.h>

#include "frontend/capture/files.h"

namespace {

pc::Frame Picture(int width, int height) {
  pc::Frame frame;
  frame.width = width;
  frame.height = height;
  frame.rgb.resize(size_t(width) * size_t(height) * 3);
  uint32_t x = 1;
  for (uint8_t& b : frame.rgb) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
  return frame;
}

void BM_FrameLuma(benchmark::State& state) {
  const pc::Frame frame = Picture(int(state.range(0)), int(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(capture::FrameLuma(frame));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.rgb.size()));
}
BENCHMARK(BM_FrameLuma)->Args({320, 200})->Args({720, 400});

void BM_FrameCrc32(benchmark::State& state) {
  const pc::Frame frame = Picture(int(state.range(0)), int(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(capture::FrameCrc32(frame));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.rgb.size()));
}
BENCHMARK(BM_FrameCrc32)->Args({320, 200})->Args({720, 400});

}  // namespace
