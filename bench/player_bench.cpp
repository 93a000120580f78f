// The module player's render cost: the Melody tune decoded once, then played
// through each output model at 48 kHz in the runner's block size. The
// counter x_realtime is seconds of music per second of work.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "player/module_decoder.h"
#include "player/output_models.h"

namespace {

constexpr uint32_t kRateHz = 48000;
constexpr uint32_t kBlockFrames = 4096;

void BM_RenderTune(benchmark::State& state, std::unique_ptr<player::OutputModel> (*make_model)()) {
  std::ifstream file(KV_DEMO_DIR "/KVDEMO5.MOD", std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  auto decoder = player::ModuleDecoder::Decode(bytes, 75);
  if (!decoder) {
    state.SkipWithError("the build writes KVDEMO5.MOD into the demo directory");
    return;
  }
  auto model = make_model();
  std::vector<float> out(kBlockFrames * 2);
  uint64_t frames = 0;
  for (auto _ : state) {
    model->Render(*decoder, out.data(), kBlockFrames, kRateHz, 1.0f);
    benchmark::DoNotOptimize(out.data());
    frames += kBlockFrames;
  }
  state.counters["x_realtime"] = benchmark::Counter(double(frames) / kRateHz, benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_RenderTune, SoundBlaster, &player::MakeSoundBlasterModel);
BENCHMARK_CAPTURE(BM_RenderTune, Speaker, &player::MakeSpeakerModel);

}  // namespace
