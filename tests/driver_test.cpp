// The show's order and its one way out: key tests never consume the key, and
// an abort at key test 1 skips the graphics mode.
#include <gtest/gtest.h>

#include <filesystem>

#include "driver/demo.h"
#include "music/player_gate.h"
#include "pc/machine.h"
#include "player/player.h"
#include "test_host.h"

namespace {

struct ShowResult {
  int status;
  size_t keys_left;
  std::vector<std::string> modes;
  double end_ms;
};

ShowResult RunShow(std::vector<std::pair<double, pc::Key>> keys) {
  kvtest::RecordingHost host;
  host.keys = std::move(keys);
  std::filesystem::current_path(KV_DEMO_DIR);  // the show's own files: overlay, tunes, pictures
  PlayerGate = PlayerGateState{};
  pc::Machine m(&host);
  m.SetFixedSeed(1);
  player::InstallPlayer(m);
  m.ShowDosPrompt();
  const int status = m.Run([] { RunDemo(); });
  return {status, m.KeysBuffered(), host.EventsStartingWith("mode"), m.NowMs()};
}

constexpr pc::Key kF1{0, 0x3B};
constexpr pc::Key kLetterA{'a', 0x1E};

TEST(DriverTest, KeyDuringTheFlashEndsAtKeyTestOneAndStaysPending) {
  const ShowResult r = RunShow({{2500, kF1}, {2700, kLetterA}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.modes, (std::vector<std::string>{"mode 0x03"}));
  EXPECT_EQ(r.keys_left, 1u);
}

TEST(DriverTest, KeyDuringTheShowEndsItAndStaysPending) {
  const ShowResult full = RunShow({{2500, kF1}});
  const ShowResult aborted = RunShow({{2500, kF1}, {12000, kLetterA}});
  EXPECT_EQ(full.status, 0);
  EXPECT_EQ(full.keys_left, 0u);  // F1 is read whole by the menu
  EXPECT_EQ(full.modes, (std::vector<std::string>{"mode 0x13", "mode 0x03"}));
  EXPECT_EQ(aborted.status, 0);
  EXPECT_EQ(aborted.keys_left, 1u);
  EXPECT_EQ(aborted.modes, full.modes);
  EXPECT_LT(aborted.end_ms, full.end_ms);
}

TEST(DriverTest, KeyDuringTheCreditsHoldChangesNothing) {
  const ShowResult full = RunShow({{2500, kF1}});
  // Shutdown takes a fade (64 frames) and the music fade; the 5000 ms hold ends before it.
  const double during_hold_ms = full.end_ms - 64 * 1000.0 / pc::kFramesPerSecond - 1300 - 2500;
  const ShowResult late = RunShow({{2500, kF1}, {during_hold_ms, kLetterA}});
  EXPECT_EQ(late.status, 0);
  EXPECT_NEAR(late.end_ms, full.end_ms, 0.001);
  EXPECT_EQ(late.keys_left, 1u);
}

}  // namespace
