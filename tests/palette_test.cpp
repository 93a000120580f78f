// Palette and screen control: step values of the fades, their frame pacing,
// empty ranges, the screen-off bits and the flash to white.
#include <gtest/gtest.h>

#include <algorithm>

#include "pc/machine.h"
#include "test_host.h"
#include "vga/palette.h"

namespace {

// Runs `body` on a fresh machine in mode 0x13; returns the host's record.
template <class F>
kvtest::RecordingHost RunOnMachine(F body) {
  kvtest::RecordingHost host;
  pc::Machine m(&host);
  m.Run([&] {
    SetVideoMode(0x13);
    body(m);
  });
  return host;
}

// Frame boundaries (retraces) that pass while `body` runs, started mid-frame
// so that no retrace is under way at the first palette write.
int64_t FramesDuring(pc::Machine& m, auto&& body) {
  m.AdvanceTo((m.Now() / pc::kFrameTicks) * pc::kFrameTicks + pc::kFrameTicks / 2);
  const int64_t before = m.Now() / pc::kFrameTicks;
  body();
  return m.Now() / pc::kFrameTicks - before;
}

TEST(PaletteTest, FadeInEndsOnTargetAfter64Frames) {
  RunOnMachine([](pc::Machine& m) {
    Palette target{};
    target[0] = 63;
    target[1] = 5;
    target[767] = 1;
    Palette seen{};
    const int64_t frames = FramesDuring(m, [&] { FadeIn(target); });
    EXPECT_EQ(frames, 64);
    GetPalette(0, 255, seen.data());
    EXPECT_EQ(seen, target);
  });
}

TEST(PaletteTest, FadeInStartsFromBlackWhateverTheDacShows) {
  // DAC entry 0 as each displayed frame shows it.
  struct EntryZeroHost : kvtest::RecordingHost {
    std::vector<std::array<uint8_t, 3>> shown;
    uint64_t seen = 0;
    void OnTime(pc::Machine& m, int64_t ticks) override {
      RecordingHost::OnTime(m, ticks);
      if (m.FramesShown() == seen) return;
      seen = m.FramesShown();
      shown.push_back({m.vga().dac[0], m.vga().dac[1], m.vga().dac[2]});
    }
  } host;
  pc::Machine m(&host);
  size_t before_fade = 0;
  m.Run([&] {
    SetVideoMode(0x13);
    Palette lit{};
    lit.fill(40);
    SetPalette(0, 255, lit.data());
    pc::Delay(5);
    before_fade = host.shown.size();
    Palette target{};
    target[0] = 63;  // above what the DAC shows
    target[1] = 20;  // below it
    FadeIn(target);
    pc::Delay(10);  // the frame after the last step
  });
  ASSERT_EQ(host.shown.size(), before_fade + 64);
  EXPECT_EQ(host.shown[before_fade - 1], (std::array<uint8_t, 3>{40, 40, 40}));
  // One step a frame, from zeros: the first frame jumps to min(target, 1).
  for (int step = 1; step <= 64; ++step) {
    const uint8_t red = uint8_t(std::min(step, 63));
    EXPECT_EQ(host.shown[before_fade + size_t(step) - 1],
              (std::array<uint8_t, 3>{red, uint8_t(std::min<int>(red, 20)), 0}))
        << "step " << step;
  }
}

TEST(PaletteTest, EachFadeStepLandsOnItsOwnFrame) {
  kvtest::RecordingHost host;
  host.record_frames = true;
  pc::Machine m(&host);
  m.Run([&] {
    SetVideoMode(0x13);
    ClearScreen();  // every pixel shows DAC entry 0
    BlackPalette();
    pc::Delay(5);  // mid-frame: a black frame shows before the fade
    Palette target{};
    target[0] = 63;  // entry 0 red at full
    FadeIn(target);
  });
  // Red channel of pixel 0 over the frames shown during the fade: one step a frame.
  std::vector<int> red;
  for (const auto& f : host.frames) red.push_back(f.rgb[0]);
  ASSERT_GE(red.size(), 64u);
  std::vector<int> distinct;
  for (int r : red)
    if (distinct.empty() || distinct.back() != r) distinct.push_back(r);
  EXPECT_EQ(distinct.size(), 64u);  // 0 then 63 rising steps, each on its own frame
  EXPECT_EQ(distinct.back(), 255);
}

TEST(PaletteTest, FadeOutLowersFromDacAndEndsBlack) {
  RunOnMachine([](pc::Machine& m) {
    Palette start{};
    for (size_t i = 0; i < start.size(); ++i) start[i] = uint8_t(i % 64);
    SetPalette(0, 255, start.data());
    const int64_t frames = FramesDuring(m, [] { FadeOut(); });
    EXPECT_EQ(frames, 64);
    Palette seen;
    GetPalette(0, 255, seen.data());
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](uint8_t v) { return v == 0; }));
  });
}

TEST(PaletteTest, FadeOutOfBlackIsStillA64FramePause) {
  RunOnMachine([](pc::Machine& m) {
    BlackPalette();
    EXPECT_EQ(FramesDuring(m, [] { FadeOut(); }), 64);
  });
}

TEST(PaletteTest, EmptyRangesWaitOnceAndTouchNothing) {
  RunOnMachine([](pc::Machine& m) {
    Palette before;
    GetPalette(0, 255, before.data());
    uint8_t junk[3] = {1, 2, 3};
    // Leave the current retrace so the wait has to reach the next one.
    const int64_t frames = FramesDuring(m, [&] { SetPalette(5, 4, junk); });
    EXPECT_EQ(frames, 1);
    EXPECT_TRUE(m.InRetrace());
    uint8_t dest[3] = {7, 7, 7};
    GetPalette(9, 8, dest);
    EXPECT_EQ(dest[0], 7);
    Palette after;
    GetPalette(0, 255, after.data());
    EXPECT_EQ(before, after);
  });
}

TEST(PaletteTest, SetPaletteInsideRetraceWritesAtOnce) {
  RunOnMachine([](pc::Machine& m) {
    m.AdvanceTo((m.Now() / pc::kFrameTicks + 1) * pc::kFrameTicks);  // start of a retrace
    const int64_t t0 = m.Now();
    const uint8_t rgb[3] = {1, 2, 3};
    SetPalette(7, 7, rgb);
    EXPECT_LT(m.Now() - t0, 10 * pc::kTicksPerUs);
    EXPECT_EQ(m.vga().dac[21], 1);
  });
}

TEST(PaletteTest, ScreenVisibleBits) {
  struct Case {
    uint8_t before, visible, after;
  };
  const Case cases[] = {
      {0x01, 0, 0x21}, {0xC1, 0, 0xE1}, {0xE1, 1, 0x01}, {0x3F, 1, 0x1F}, {0x21, 2, 0x21}, {0x01, 255, 0x01},
  };
  for (const Case& c : cases) {
    RunOnMachine([&](pc::Machine& m) {
      m.vga().seq[1] = c.before;
      SetScreenVisible(c.visible);
      EXPECT_EQ(m.vga().seq[1], c.after) << int(c.before) << " visible " << int(c.visible);
    });
  }
}

TEST(PaletteTest, FlashToWhiteRisesToWhiteThenFadesToBlack) {
  RunOnMachine([](pc::Machine& m) {
    Palette start{};
    start[3] = 40;
    SetPalette(0, 255, start.data());
    const int64_t t0 = m.Now();
    FlashToWhite();
    Palette seen;
    GetPalette(0, 255, seen.data());
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](uint8_t v) { return v == 0; }));
    // 64 levels of at least 10 ms each, then a 64-frame fade.
    EXPECT_GE(m.Now() - t0, 64 * 10 * pc::kTicksPerMs + 63 * pc::kFrameTicks);
    EXPECT_LE(m.Now() - t0, 64 * (10 * pc::kTicksPerMs + pc::kFrameTicks) + 65 * pc::kFrameTicks);
  });
}

TEST(PaletteTest, DacKeepsLowSixBits) {
  RunOnMachine([](pc::Machine& m) {
    SetDacEntry(127, 64, 64, 64);
    EXPECT_EQ(m.vga().dac[127 * 3], 0);
  });
}

}  // namespace
