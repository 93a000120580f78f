// The computed effects unpaced: one plasma subdivision, 200000 burn steps, one
// line pass and the 200 curtain frames, each far quicker than the seconds of
// displayed frames the scenes spread it over.
#include <benchmark/benchmark.h>

#include "pc/machine.h"
#include "scenes/lines.h"
#include "scenes/plasma.h"
#include "vga/palette.h"

namespace {

// A machine in mode 0x13, current on this thread for the benchmark's length.
struct EffectsMachine {
  EffectsMachine() : scope(machine) {
    SetVideoMode(0x13);
    machine.SetRandSeed(1);
  }
  pc::Machine machine;
  pc::MachineScope scope;
};

void BM_PlasmaSubdivision(benchmark::State& state) {
  EffectsMachine m;
  for (auto _ : state) {
    ClearScreen();
    SubdivideRect(0, 0, 319, 199);
    benchmark::DoNotOptimize(pc::ScreenMemory()[32000]);
  }
}
BENCHMARK(BM_PlasmaSubdivision)->Unit(benchmark::kMillisecond);

void BM_BurnSteps(benchmark::State& state) {
  EffectsMachine m;
  SubdivideRect(0, 0, 319, 199);
  BurnWalker walker;
  for (auto _ : state) {
    BurnSteps(walker, kBurnSteps, 0);
    benchmark::DoNotOptimize(walker);
  }
  state.counters["paced_ms"] = double(kBurnSteps) / kBurnStepsPerFrame / pc::kFramesPerSecond * 1000.0;
}
BENCHMARK(BM_BurnSteps)->Unit(benchmark::kMillisecond);

void BM_LinePass(benchmark::State& state) {
  EffectsMachine m;
  for (auto _ : state) {
    DrawLinePass(1, 0);
    benchmark::DoNotOptimize(pc::ScreenMemory()[32000]);
  }
  state.counters["paced_ms"] = double(kLineSteps) / kLineStepsPerFrame / pc::kFramesPerSecond * 1000.0;
}
BENCHMARK(BM_LinePass)->Unit(benchmark::kMillisecond);

void BM_CurtainFrames(benchmark::State& state) {
  EffectsMachine m;
  for (auto _ : state) {
    DrawCurtain(0);
    benchmark::DoNotOptimize(pc::ScreenMemory()[32000]);
  }
  state.counters["paced_ms"] = double(kCurtainFrames) / kCurtainFramesPerFrame / pc::kFramesPerSecond * 1000.0;
}
BENCHMARK(BM_CurtainFrames)->Unit(benchmark::kMillisecond);

}  // namespace
