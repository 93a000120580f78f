// The page's host natively, on a page of the test's own: a wall clock that
// moves only while the program sleeps, and a sound output that plays what
// was posted at the rate of that clock. The page's messages (keys, quit,
// the output stopping) come between the program's sleeps, as the machine
// worker's do.
#include <cmath>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/web/host.h"

namespace {

using frontend::HostAction;
using frontend::KeyModifiers;
namespace hid = frontend::hid;

constexpr uint32_t kRate = 48000;
constexpr uint32_t kSeed = 7;
// However a test goes wrong, the run ends by this wall-clock time of the page's.
constexpr double kDeadlineMs = 120'000;

class TestPage : public web::Page {
 public:
  double now_ms = 0;
  bool playing = false;  // an output that plays at kRate
  double heard = 0;      // frames played of those posted
  double posted = 0;
  double most_queued = 0;  // posted and not yet heard, at its most
  std::vector<std::pair<double, std::string>> timeline;
  // The page's turn after each of the program's sleeps.
  std::function<void()> on_turn;
  web::PageHost* host = nullptr;
  bool deadline_passed = false;

  double NowMs() override { return now_ms; }
  double AudioHeard() override { return playing ? heard : -1; }
  void PostAudio(const float* /*samples*/, uint32_t frames) override {
    posted += frames;
    most_queued = std::max(most_queued, posted - heard);
  }
  // An output that drops what it holds at once and says so there and then.
  void DropAudio() override {
    const double unplayed = posted - heard;
    posted = heard;
    host->OutputDropped(unplayed);
  }
  void Sleep(double ms) override {
    now_ms += ms;
    if (playing) heard = std::min(posted, heard + ms * kRate / 1000);
    if (now_ms > kDeadlineMs) {
      deadline_passed = true;
      host->Quit();
      return;
    }
    if (on_turn) on_turn();
  }
  void Timeline(double ms, std::string_view event) override { timeline.emplace_back(ms, std::string(event)); }
  void FrameMade() override { ++frames_made; }
  uint64_t frames_made = 0;  // changed frames the host said it has for the page

  // The codes the program read from the keyboard, in order.
  std::vector<int> KeysRead() const {
    std::vector<int> codes;
    for (const auto& [ms, event] : timeline)
      if (event.rfind("readkey ", 0) == 0) codes.push_back(std::stoi(event.substr(8)));
    return codes;
  }
  std::optional<double> EventMs(std::string_view event) const {
    for (const auto& [ms, e] : timeline)
      if (e == event) return ms;
    return std::nullopt;
  }
};

class PageHostTest : public ::testing::Test {
 protected:
  PageHostTest() { page_.host = &host_; }
  int Run(const std::string& folder = KV_DEMO_DIR) {
    const int status = host_.Run(kSeed, folder);
    EXPECT_FALSE(page_.deadline_passed) << "the run was stopped at the test's deadline";
    return status;
  }
  // The screen's text (the cells' characters), row by row.
  std::string ScreenText() const {
    const uint16_t* cells = host_.TextCells();
    std::string text;
    for (int i = 0; cells && i < 80 * 25; ++i) text += char(cells[i] & 0xFF);
    return text;
  }

  TestPage page_;
  web::PageHost host_{page_};
};

TEST_F(PageHostTest, KeysReachThePcWithTheirRepeatsThePagesKeysDoNotAndTheEndStaysShown) {
  // In the menu, on the wall clock: Space once, Down held 800 ms (the press
  // and four repeats, 500 ms and then 10.9 a second), ESC to end.
  enum Step { kSpace, kHoldDown, kReleaseDown, kEscape, kDone };
  Step step = kSpace;
  double down_at = 0;
  std::vector<HostAction> actions;
  page_.on_turn = [&] {
    const double ms = host_.VirtualMs();
    switch (step) {
      case kSpace:
        if (ms < 2000) return;
        actions.push_back(host_.KeyDown(hid::F11, {}));
        actions.push_back(host_.KeyDown(hid::Q, KeyModifiers{.ctrl = true}));
        actions.push_back(host_.KeyDown(hid::SPACE, {}));
        host_.KeyUp(hid::SPACE);
        step = kHoldDown;
        return;
      case kHoldDown:
        if (ms < 2500) return;
        actions.push_back(host_.KeyDown(hid::DOWN, {}));
        down_at = page_.now_ms;
        step = kReleaseDown;
        return;
      case kReleaseDown:
        if (page_.now_ms < down_at + 800) return;
        host_.KeyUp(hid::DOWN);
        step = kEscape;
        return;
      case kEscape:
        if (ms < 4000) return;
        actions.push_back(host_.KeyDown(hid::ESCAPE, {}));
        step = kDone;
        return;
      case kDone: return;
    }
  };
  EXPECT_EQ(host_.TextCells(), nullptr);  // nothing to show before the run
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(step, kDone);
  EXPECT_EQ(actions, (std::vector<HostAction>{HostAction::kFullscreen, HostAction::kQuit, HostAction::kNone,
                                              HostAction::kNone, HostAction::kNone}));
  EXPECT_EQ(page_.KeysRead(), (std::vector<int>{' ', 0, 0x50, 0, 0x50, 0, 0x50, 0, 0x50, 0, 0x50, 27}));
  EXPECT_TRUE(page_.EventMs("exit 0"));
  // The screen stays as the program left it (cleared for DOS), and its
  // cursor blinks on: a new picture at each of the scan-out's turns, none between.
  EXPECT_EQ(ScreenText(), std::string(80 * 25, ' '));
  const uint64_t at_end = page_.frames_made;
  for (uint64_t later = 1; later <= 4 * pc::kBlinkTurnFrames; ++later) host_.ShowFinalScreen(later);
  EXPECT_EQ(page_.frames_made - at_end, 4u);
}

TEST_F(PageHostTest, FramesAreHandedOverInOrderAndTheProgramRunsAQueueAheadOfTheSound) {
  // The show from F1 on, on the sound's clock; then the output stops (the
  // wall clock takes over), and the page is left.
  ASSERT_TRUE(host_.ScriptKeyNames("F1", 2000, -1));
  host_.StartAudio(kRate);
  page_.playing = true;
  bool out_of_order = false, ahead_of_program = false, clock_apart = false, sound_clock = false;
  std::optional<double> stopped_at, wall_clock_at;
  uint64_t taken = 0;
  double last_ms = -1;
  page_.on_turn = [&] {
    // What the worker does between the program's sleeps: takes every frame
    // waiting (the page picks the one whose moment is heard).
    while (host_.TakeFrame()) {
      ++taken;
      if (host_.PresentedMs() <= last_ms) out_of_order = true;
      if (host_.PresentedMs() > host_.VirtualMs() + 0.05) ahead_of_program = true;
      last_ms = host_.PresentedMs();
    }
    // The page's clock from the output's count is the host's own.
    if (host_.SoundClock() && page_.playing && std::abs(host_.OutputMs(page_.heard) - host_.ClockMs()) > 0.01)
      clock_apart = true;
    sound_clock = sound_clock || host_.SoundClock();
    const auto music = page_.EventMs("player start");
    if (!stopped_at && music && host_.VirtualMs() > *music + 2000) {
      page_.playing = false;
      stopped_at = host_.VirtualMs();
    }
    if (stopped_at && !wall_clock_at && !host_.SoundClock()) wall_clock_at = host_.VirtualMs();
    if (wall_clock_at && host_.VirtualMs() > *wall_clock_at + 1000) host_.Quit();
  };
  EXPECT_EQ(Run(), 0);  // the page closed
  ASSERT_TRUE(page_.EventMs("player start")) << "the music never started";
  EXPECT_TRUE(sound_clock);
  EXPECT_FALSE(out_of_order) << "frames were handed over out of their order";
  EXPECT_FALSE(ahead_of_program) << "a frame was handed over with a moment the program had not reached";
  EXPECT_FALSE(clock_apart) << "the output's clock and the host's differ";
  EXPECT_GT(taken, 10u);
  EXPECT_GE(page_.frames_made, taken);
  // The queue: at most the sound-ahead span, and a frame's worth for a
  // render between frames (a sound source's change).
  EXPECT_LE(page_.most_queued, (host_.SoundAheadMs() + 15) * kRate / 1000);
  EXPECT_GT(page_.posted, 2.0 * kRate);
  EXPECT_GT(host_.SoundEnergy(), 0);
  // Without an output that plays, the show goes on on the wall clock.
  ASSERT_TRUE(stopped_at && wall_clock_at);
  EXPECT_LT(*wall_clock_at - *stopped_at, 100);
  EXPECT_FALSE(host_.SoundClock());
}

TEST_F(PageHostTest, AJumpDropsTheSoundQueuedBeforeItAndHearsTheLandingNext) {
  // F1 at 2 s, then a jump to 30 s; the page is left 1 s after the landing.
  ASSERT_TRUE(host_.ScriptKeyNames("F1", 2000, 30000));
  host_.StartAudio(kRate);
  page_.playing = true;
  std::optional<double> heard_after_landing;
  double most_apart = 0;
  page_.on_turn = [&] {
    if (host_.Landings() == 0) return;
    // The first turn after the landing: what is heard is the landing's
    // moment and the little played since, not the run before's queue.
    if (!heard_after_landing) heard_after_landing = host_.ClockMs() - host_.LandedMs();
    if (host_.SoundClock()) most_apart = std::max(most_apart, std::abs(host_.OutputMs(page_.heard) - host_.ClockMs()));
    if (host_.VirtualMs() > host_.LandedMs() + 1000) host_.Quit();
  };
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(host_.Landings(), 1);
  EXPECT_NEAR(host_.LandedMs(), 30000, 15);
  ASSERT_TRUE(heard_after_landing);
  EXPECT_GE(*heard_after_landing, 0);
  EXPECT_LT(*heard_after_landing, 30);
  EXPECT_LT(most_apart, 0.01) << "the output's clock and the host's differ after the drop";
  EXPECT_LE(page_.most_queued, (host_.SoundAheadMs() + 15) * kRate / 1000);
}

TEST_F(PageHostTest, AnErrorStopEndsTheRunWithDosLineOnItsScreen) {
  // The data folder without its files: the program stops on its run-time
  // error after F1, which the page types.
  const std::filesystem::path empty = std::filesystem::path(testing::TempDir()) / "page_host_empty";
  std::filesystem::create_directories(empty);
  EXPECT_FALSE(host_.ScriptKeyNames("F1,NoSuchKey", 2000, -1));
  ASSERT_TRUE(host_.ScriptKeyNames("F1", 2000, -1));
  EXPECT_EQ(Run(empty.string()), 2);
  EXPECT_TRUE(page_.EventMs("open-failed goldplay.ovl 2"));
  EXPECT_EQ(host_.Seed(), kSeed);
  EXPECT_TRUE(host_.SceneStarts().empty());
  // DOS's error line where the program's cursor was, on the menu.
  const std::string screen = ScreenText();
  EXPECT_NE(screen.find("Runtime error 002 at LoadPlayer"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Made by Kestrovan"), std::string::npos) << screen;
  std::filesystem::remove(empty);
}

}  // namespace
