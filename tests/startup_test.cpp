// The start every frontend shares: a run of the program in a process that
// ran it before finds its data as a fresh load has it, whatever the run
// before left (here, a show cut short with the player loaded).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/common/startup.h"

namespace {

constexpr pc::Key kF1{0, 0x3B};
constexpr double kF1Ms = 2000;
constexpr double kCutMs = 6000;

// Starts the show, records the timeline and cuts the run short.
class ShowHost : public pc::MachineHost {
 public:
  void OnTime(pc::Machine& machine, int64_t ticks) override {
    const double ms = pc::TicksToMs(ticks);
    if (!typed_ && ms >= kF1Ms) typed_ = machine.PushKey(kF1);
    if (ms >= kCutMs) throw pc::PowerOff{124, "cut short"};
  }
  bool KeyMayArrive() override { return !typed_; }
  void OnTimeline(int64_t ticks, std::string_view event) override {
    timeline.push_back(std::to_string(ticks) + " " + std::string(event));
  }
  void OnStdout(std::string_view text) override { timeline.push_back("stdout " + std::string(text)); }
  std::vector<std::string> timeline;

 private:
  bool typed_ = false;
};

std::vector<std::string> CutShow() {
  ShowHost host;
  pc::Machine machine(&host);
  EXPECT_EQ(frontend::RunDemoOnce(machine, KV_DEMO_DIR, 1), 124);
  return host.timeline;
}

TEST(Startup, ARunAfterACutShortOneIsTheSame) {
  const std::vector<std::string> first = CutShow();
  bool loaded = false;
  for (const std::string& event : first) loaded = loaded || event.find("player load") != std::string::npos;
  ASSERT_TRUE(loaded) << "the run was cut before the player loaded a tune";
  EXPECT_EQ(CutShow(), first);
}

}  // namespace
