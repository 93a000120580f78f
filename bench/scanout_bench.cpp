// Cost of one scan-out: a mode 0x13 frame and a full text frame.
#include <benchmark/benchmark.h>

#include "pc/machine.h"

namespace {

void ScanOutFrames(benchmark::State& state, const pc::VgaState& vga) {
  pc::Frame frame;
  uint64_t frame_number = 0;
  for (auto _ : state) {
    pc::ScanOut(vga, frame_number++, frame);
    benchmark::DoNotOptimize(frame.rgb.data());
  }
}

void BM_ScanOutMode13(benchmark::State& state) {
  pc::VgaState vga;
  pc::ResetVgaForMode(vga, 0x13);
  for (size_t i = 0; i < pc::kScreenBytes; ++i) vga.vram[i] = uint8_t(i * 7 + i / 320);
  ScanOutFrames(state, vga);
}
BENCHMARK(BM_ScanOutMode13);

// Every code and attribute, blinking cells included, cursor on.
void BM_ScanOutText(benchmark::State& state) {
  pc::VgaState vga;
  pc::ResetVgaForMode(vga, 0x03);
  for (size_t i = 0; i < vga.text.size(); ++i) vga.text[i] = uint16_t((i * 37 % 256) | (i * 11 % 256) << 8);
  ScanOutFrames(state, vga);
}
BENCHMARK(BM_ScanOutText);

}  // namespace
