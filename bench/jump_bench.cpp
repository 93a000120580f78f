// A jump in virtual time: how long the replay takes to land at a time of the
// show, from a run that has just left the menu (the sound rendered through
// at 48 kHz, no frame scanned out).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "driver/demo.h"
#include "frontend/common/jump.h"
#include "player/player.h"

namespace {

constexpr int kLanded = 200;

// Presses F1 at the menu, jumps to the benchmark's time just after it and
// stops the run where the jump lands.
class JumpOnce : public frontend::LiveHost {
 public:
  frontend::JumpingHost* jumper = nullptr;
  double to_ms = 0;

  void OnLanding(pc::Machine&, int64_t, pc::SoundSource*, uint64_t) override {
    if (++landings_ == 2) throw pc::PowerOff{kLanded, "landed"};
  }
  void OnTime(pc::Machine& m, int64_t ticks) override {
    if (!started_ && ticks >= 2500 * pc::kTicksPerMs) {
      started_ = true;
      jumper->PushKey(m, {0, 0x3B});
    } else if (started_) {
      jumper->JumpTo(to_ms);
    }
  }
  bool KeyMayArrive() override { return !started_; }
  void OnStdout(std::string_view) override {}

 private:
  bool started_ = false;
  int landings_ = 0;
};

void BM_JumpAhead(benchmark::State& state) {
  std::filesystem::current_path(KV_DEMO_DIR);  // the demo reads its files from there
  for (auto _ : state) {
    JumpOnce live;
    frontend::JumpingHost host(live, 1, 48000, frontend::DroppedSoundThread(state.range(1)));
    live.jumper = &host;
    live.to_ms = double(state.range(0));
    const int status = host.Run([](pc::Machine& m) { player::InstallPlayer(m); }, [] { RunDemo(); });
    if (status != kLanded) state.SkipWithError("the jump did not land");
  }
}
// The jump's time, and where the dropped sound renders (0: on the program's
// thread, as the page does; 1: on a thread of its own, as the window does).
BENCHMARK(BM_JumpAhead)
    ->ArgsProduct({{20000, 47000, 79600}, {0, 1}})
    ->ArgNames({"to_ms", "own_thread"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
