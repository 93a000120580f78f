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
  std::vector<std::pair<double, std::string>> keytests;  // time, event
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
  std::vector<std::pair<double, std::string>> keytests;
  for (const auto& e : host.events)
    if (e.second.rfind("keytest", 0) == 0) keytests.push_back(e);
  return {status, m.KeysBuffered(), host.EventsStartingWith("mode"), m.NowMs(), std::move(keytests)};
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

// A key pressed 100 ms after each key test is acted on at the next one, and
// the show ends one Shutdown (a 64-frame fade and the music fade) after it.
// The times are those of the show with seed 1 (the menu reads F1 at 2512.365
// ms); a change to one is a change of the show's timing. Plasma pass 2's
// test, key test 3 and line pass 1's palette test come at one instant, so no
// key falls between them; a key after key test 4 does not shorten the
// credits hold.
TEST(DriverTest, EachKeyTestActsOnAKeyPressedSinceTheOneBefore) {
  struct Case {
    const char* caught_by;
    double press_ms;
    size_t tests_run;  // key tests up to and including the one that sees the key; 0: none does
    double caught_ms;
    double end_ms;
  };
  constexpr Case kCases[] = {
      {"key test 1, after the flash", 2612, 1, 4338.533, 6551.693},
      {"the title scene, after the wipe", 4438, 2, 19539.302, 21747.245},
      {"the title scene, after slide 1", 19639, 3, 27367.284, 29580.444},
      {"the title scene, after slide 2", 27467, 4, 35200.484, 37413.644},
      {"the title scene, after slide 3", 35300, 5, 43033.683, 45246.843},
      {"key test 2, after the title scene", 43133, 6, 43946.843, 46160.003},
      {"plasma pass 1", 44046, 7, 50253.354, 52466.514},
      {"plasma pass 2", 50353, 8, 56559.864, 58773.024},
      {"line pass 2's palette", 56660, 11, 59555.146, 61769.330},
      {"line pass 3's palette", 59655, 12, 62551.452, 64765.636},
      {"the curtain's palette", 62651, 13, 66461.942, 68675.102},
      {"key test 4, after the line scene", 66562, 14, 72242.994, 74453.692},
      {"none: the credits hold runs out", 72343, 0, 0, 80374.963},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.caught_by);
    const ShowResult r = RunShow({{2500, kF1}, {c.press_ms, kLetterA}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.keys_left, 1u);
    EXPECT_NEAR(r.end_ms, c.end_ms, 0.001);
    if (c.tests_run == 0) {
      EXPECT_EQ(r.keytests.size(), 14u);
      for (const auto& [ms, e] : r.keytests) EXPECT_EQ(e, "keytest 0") << "at " << ms;
      continue;
    }
    ASSERT_EQ(r.keytests.size(), c.tests_run);
    for (size_t i = 0; i + 1 < c.tests_run; ++i) EXPECT_EQ(r.keytests[i].second, "keytest 0");
    EXPECT_EQ(r.keytests.back().second, "keytest 1");
    EXPECT_NEAR(r.keytests.back().first, c.caught_ms, 0.001);
  }
}

}  // namespace
