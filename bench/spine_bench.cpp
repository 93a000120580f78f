// The whole show in virtual time with no frames taken, as the headless runner
// plays it: how fast the machine runs the demo.
#include <benchmark/benchmark.h>

#include "frontend/common/startup.h"
#include "pc/machine.h"

namespace {

// Starts the show from the menu and takes no frames.
class SpineHost : public pc::MachineHost {
 public:
  void OnTime(pc::Machine& m, int64_t ticks) override {
    if (!started_ && ticks >= 2500 * pc::kTicksPerMs) {
      started_ = true;
      m.PushKey({0, 0x3B});
    }
  }
  bool KeyMayArrive() override { return !started_; }
  void OnStdout(std::string_view) override {}

 private:
  bool started_ = false;
};

void BM_HeadlessShow(benchmark::State& state) {
  double show_ms = 0;
  for (auto _ : state) {
    SpineHost host;
    pc::Machine m(&host);
    // Started as the runner starts it, the program's data afresh each time.
    benchmark::DoNotOptimize(frontend::RunDemoOnce(m, KV_DEMO_DIR, 1));
    show_ms = m.NowMs();
  }
  state.counters["show_ms"] = show_ms;
}
BENCHMARK(BM_HeadlessShow)->Unit(benchmark::kMillisecond);

}  // namespace
