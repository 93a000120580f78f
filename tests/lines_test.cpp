// The line scene: run clipping and linear landing, the walker's draw order
// and wrap-around of position and arms, the curtain's phases, columns and arm
// sizes, the line palettes, and the key tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numbers>

#include "effects_fixture.h"
#include "scenes/lines.h"
#include "scenes/plasma.h"
#include "scenes/stepping.h"
#include "test_host.h"

namespace {

using kvtest::PixelOf;
using kvtest::RunSeeded;

// The position may lie outside the frame, as the curtain's columns 320 and 321 do. Pixels not
// listed in `covered` must stay 0.
struct RunCase {
  bool horizontal;
  uint16_t x, y, c;
  std::vector<std::pair<int, int>> covered;  // (x, y) of every pixel raised
};

// Both ends are included: 0 to 13 gives 14 pixels. ColumnSpan counts the same way.
std::vector<std::pair<int, int>> RowSpan(int y, int from, int to) {
  std::vector<std::pair<int, int>> pixels;
  for (int x = from; x <= to; ++x) pixels.push_back({x, y});
  return pixels;
}

std::vector<std::pair<int, int>> ColumnSpan(int x, int from, int to) {
  std::vector<std::pair<int, int>> pixels;
  for (int y = from; y <= to; ++y) pixels.push_back({x, y});
  return pixels;
}

// Horizontal runs are cut to columns 0..319 and vertical ones to rows 0..199, but a vertical run's
// column is not cut. Its pixels land at y * 320 + x, so x = 321 in row 99 is offset 32001, which
// is row 100, column 1. Offsets from 64000 on lie past the frame and are skipped.
TEST(AdditiveRunTest, ClipsToTheFrameAndLandsLinearly) {
  const std::vector<RunCase> kCases = {
      {true, 3, 50, 10, RowSpan(50, 0, 13)},
      {true, 315, 50, 10, RowSpan(50, 305, 319)},
      {true, 160, 0, 0, RowSpan(0, 160, 160)},
      {true, 320, 100, 5, RowSpan(100, 315, 319)},  // the curtain's column 320
      {true, 321, 100, 1, {}},                      // start 320 > end 319: nothing
      {false, 50, 195, 20, ColumnSpan(50, 175, 199)},
      {false, 50, 3, 5, ColumnSpan(50, 0, 8)},
      {false, 320, 100, 1, ColumnSpan(0, 100, 102)},  // rows 99..101, one row lower in column 0
      {false, 321, 100, 1, ColumnSpan(1, 100, 102)},
      {false, 321, 198, 1, ColumnSpan(1, 198, 199)},  // row 199 would be offset 64001: skipped
      {false, 320, 199, 0, {}},                       // offset 64000: skipped
  };
  for (const RunCase& c : kCases) {
    RunSeeded(1, [&](pc::Machine& m) {
      // The memory past the frame is filled before the run is drawn, so that a stray write there
      // shows in the check at the end.
      kvtest::FillBeyondFrame(m);
      if (c.horizontal) {
        AddHorizontalRun(c.x, c.y, c.c);
      } else {
        AddVerticalRun(c.x, c.y, c.c);
      }
      std::vector<uint8_t> expected(kvtest::kFramePixels, 0);
      // A run adds 1 to each pixel it covers, so over a black frame the covered pixels read 1.
      for (auto [x, y] : c.covered) expected[size_t(y * 320 + x)] = 1;
      EXPECT_EQ(kvtest::FrameOf(m), expected)
          << (c.horizontal ? "horizontal" : "vertical") << " at " << c.x << ", " << c.y << " c " << c.c;
      EXPECT_TRUE(kvtest::BeyondFrameIntact(m));
    });
  }
}

// The centre is covered by both runs and its neighbour (101, 100) by the horizontal one alone.
// Pixels are bytes, so the sums are taken modulo 256. An arm of 3 reaches columns 97 to 103 and
// leaves 104 as it was.
TEST(AdditiveRunTest, CrossRaisesItsCentreByTwoAndWrapsPast255) {
  RunSeeded(1, [](pc::Machine& m) {
    PixelOf(m, 100, 100) = 254;
    PixelOf(m, 101, 100) = 255;
    AddHorizontalRun(100, 100, 3);
    AddVerticalRun(100, 100, 3);
    EXPECT_EQ(PixelOf(m, 100, 100), 0);  // 254 + 2
    EXPECT_EQ(PixelOf(m, 101, 100), 0);  // 255 + 1
    EXPECT_EQ(PixelOf(m, 103, 100), 1);
    EXPECT_EQ(PixelOf(m, 100, 97), 1);
    EXPECT_EQ(PixelOf(m, 104, 100), 0);
  });
}

TEST(WalkerTest, PositionAndArmsWrapToTheOtherEnd) {
  struct Case {
    // Both `low` and `high` are values the walker may take. In the first row the value is 0 and
    // unsigned, so a plain step down would give 65535 instead of wrapping to 319.
    uint16_t value, k, low, high, expected;
  };
  constexpr std::array<Case, 9> kCases = {{
      {0, 0, 0, 319, 319}, {319, 1, 0, 319, 0}, {0, 0, 0, 199, 199}, {199, 1, 0, 199, 0},
      {5, 0, 5, 20, 20},   {20, 1, 5, 20, 5},   {10, 0, 5, 20, 9},   {10, 1, 5, 20, 11},
      {10, 2, 5, 20, 10},
  }};
  for (const Case& c : kCases)
    EXPECT_EQ(StepWrapped(c.value, c.k, c.low, c.high), c.expected)
        << c.value << " k " << c.k << " in " << c.low << ".." << c.high;
}

TEST(WalkerTest, ArmsStayBetweenFiveAndTwentyAndWrapBothWays) {
  RunSeeded(77, [](pc::Machine&) {
    // The walker starts with every field at an end of its range, one step away from a wrap.
    LineWalker w{0, 199, 5, 20};
    int shrink_wraps = 0, grow_wraps = 0, edge_wraps = 0;
    for (int step = 0; step < 100000; ++step) {
      const LineWalker before = w;
      StepLineWalker(w);
      // An arm has 16 possible values, so a wrap moves it by 15 and cannot be mistaken for an
      // ordinary step of at most 1.
      for (const auto& [was, now] : {std::pair{before.c, w.c}, {before.d, w.d}}) {
        ASSERT_GE(now, 5);
        ASSERT_LE(now, 20);
        const int moved = now - was;
        if (moved == 15) ++shrink_wraps;  // 5 -> 20
        else if (moved == -15) ++grow_wraps;  // 20 -> 5
        else ASSERT_LE(std::abs(moved), 1);
      }
      // The fields are unsigned, so a step below 0 that failed to wrap would show here as a huge
      // value.
      ASSERT_LT(w.x, 320);
      ASSERT_LT(w.y, 200);
      edge_wraps += std::abs(w.x - before.x) == 319 || std::abs(w.y - before.y) == 199;
    }
    // The checks in the loop would also pass if no wrap ever came up, so each kind must have been
    // seen.
    EXPECT_GT(shrink_wraps, 0);
    EXPECT_GT(grow_wraps, 0);
    EXPECT_GT(edge_wraps, 0);
  });
}

TEST(CurtainTest, PhasesCycleByQuarterPeriods) {
  double phase = 0;
  for (int j = 1; j <= kCurtainFrames; ++j) {
    // Each phase is made from the one before and compared exactly, so the cycle must close without
    // drift: frames 1 to 4 give pi/2, pi, 3 pi/2 and 2 pi, and frame 5 gives pi/2 again. The
    // starting 0 does not come back.
    phase = NextCurtainPhase(phase);
    EXPECT_EQ(phase, std::numbers::pi / 2 * double((j - 1) % 4 + 1)) << "frame " << j;
  }
}

TEST(CurtainTest, QuarterPhaseDrawsTo320AndTheOthersTo321) {
  struct Case {
    double phase;
    uint16_t last_column;
  };
  constexpr double kPi = std::numbers::pi;
  constexpr std::array<Case, 4> kCases = {{{kPi / 2, 320}, {kPi, 321}, {3 * kPi / 2, 321}, {2 * kPi, 321}}};
  for (const Case& c : kCases) {
    RunSeeded(1, [&](pc::Machine& m) {
      kvtest::FillBeyondFrame(m);
      // The value returned is the last column drawn. Columns 320 and 321 are outside the frame, so
      // the memory behind it is checked as well.
      EXPECT_EQ(DrawCurtainFrame(c.phase, 50), c.last_column) << "phase " << c.phase;
      EXPECT_TRUE(kvtest::BeyondFrameIntact(m));
    });
  }
}

TEST(CurtainTest, FirstColumnDrawnIsOne) {
  // At phase pi the first point is (1, 100); only its horizontal run reaches
  // column 0 of row 100, where a column 0 of its own would add a vertical run too.
  RunSeeded(1, [](pc::Machine& m) {
    DrawCurtainFrame(std::numbers::pi, 1);
    EXPECT_EQ(PixelOf(m, 0, 100), 1);
    EXPECT_EQ(PixelOf(m, 1, 101), 2);  // x = 1's vertical run, and x = 321's landing one row lower
    // With arms of 1, a vertical run in column 0 at row 100 would also have raised this pixel.
    EXPECT_EQ(PixelOf(m, 0, 99), 0);
  });
}

TEST(CurtainTest, ArmSizesChangeAtFrames50And175) {
  // The pairs stand on both sides of each change: 49 and 50, then 174 and 175.
  constexpr std::array<std::pair<uint16_t, uint16_t>, 6> kCases = {
      {{1, 20}, {49, 20}, {50, 1}, {174, 1}, {175, 50}, {200, 50}}};
  for (auto [j, size] : kCases) EXPECT_EQ(CurtainArmSize(j), size) << "frame " << j;
}

TEST(LinePaletteTest, OneRowOfEachRampSegment) {
  struct Case {
    uint8_t palette, entry, red, green, blue;
  };
  // Values count along the ramp from its first entry. Palette 1, entry 100 is 36 entries past 64,
  // so red is 63 - 36 = 27 and green 36; entry 150 is 22 past 128, so green is 41 and blue 22. In
  // palette 2 the grey ramp starts over at entry 64.
  constexpr std::array<Case, 18> kCases = {{
      {1, 10, 10, 0, 0},   {1, 100, 27, 36, 0},  {1, 150, 0, 41, 22},  {1, 200, 0, 0, 55},
      {2, 1, 1, 1, 1},     {2, 63, 63, 63, 63},  {2, 64, 1, 1, 1},     {2, 126, 63, 63, 63},
      {2, 127, 63, 63, 63}, {2, 128, 0, 63, 0},  {2, 200, 0, 0, 55},   {2, 255, 0, 0, 0},
      {3, 10, 0, 0, 10},   {3, 100, 36, 36, 27}, {3, 127, 63, 63, 0},  {3, 150, 63, 63, 22},
      {3, 192, 0, 63, 0},  {3, 200, 0, 55, 0},
  }};
  for (const Case& c : kCases) {
    RunSeeded(1, [&](pc::Machine& m) {
      // Entry 0 gets a value of its own beforehand, and the last three checks show that the
      // palette left it alone.
      SetDacEntry(0, 1, 2, 3);
      SetLinePalette(c.palette);
      const auto& dac = m.vga().dac;
      EXPECT_EQ(dac[c.entry * 3u], c.red) << "palette " << int(c.palette) << " entry " << int(c.entry);
      EXPECT_EQ(dac[c.entry * 3u + 1], c.green) << "palette " << int(c.palette) << " entry " << int(c.entry);
      EXPECT_EQ(dac[c.entry * 3u + 2], c.blue) << "palette " << int(c.palette) << " entry " << int(c.entry);
      EXPECT_EQ(dac[0], 1);
      EXPECT_EQ(dac[1], 2);
      EXPECT_EQ(dac[2], 3);
    });
  }
}

TEST(LinePaletteTest, PlasmaPalettesShareTheOuterRamps) {
  // Plasma palette 2 is paired with line palette 3, not 2, which is the grey one.
  for (const auto& [plasma, line] : {std::pair{uint8_t(1), uint8_t(1)}, {uint8_t(2), uint8_t(3)}}) {
    Palette from_plasma, from_line;
    RunSeeded(1, [&](pc::Machine& m) {
      SetPlasmaPalette(plasma);
      // Copied at once, as the line palette is written over the same DAC.
      from_plasma = m.vga().dac;
      SetLinePalette(line);
      from_line = m.vga().dac;
    });
    EXPECT_EQ(from_plasma, from_line);
    // Two blank palettes would be equal too, so one known value is checked: red of entry 100 is 63
    // - 36 = 27 in the first and 100 - 64 = 36 in the second.
    EXPECT_EQ(from_plasma[100 * 3], plasma == 1 ? 27 : 36);
  }
}

TEST(LinePaletteTest, OtherNumbersWriteNothing) {
  RunSeeded(1, [](pc::Machine& m) {
    // A real palette is loaded first, so that a number outside 1..3 which cleared the DAC would be
    // noticed as well.
    SetLinePalette(1);
    const Palette before = m.vga().dac;
    SetLinePalette(0);
    SetLinePalette(4);
    EXPECT_EQ(m.vga().dac, before);
  });
}

// Worked by hand from the generator's known answers: from seed 0 the draws
// mod 3 run 0 1 2 1, 0 1 2 1, 2 2 1 0, 1 2 2 0; each step moves x, y, then
// the arms c and d (0 down, 1 up, 2 stays; x, y wrap round the frame, the
// arms round 5..20).
TEST(LinePassTest, WalkerMovesPositionThenArms) {
  // In step 1 the draws 0 1 2 1 take x from 0 down to 319 and y from 199 up to 0, leave c at 20
  // and take d from 20 up to 5. In step 3 the draws 2 2 1 0 leave x and y, take c from 20 up to 5
  // and d from 6 down to 5.
  constexpr std::array<LineWalker, 4> kAfterEachStep = {{
      {319, 0, 20, 5}, {318, 1, 20, 6}, {318, 1, 5, 5}, {319, 1, 5, 20},
  }};
  RunSeeded(0, [&](pc::Machine&) {
    LineWalker walker{0, 199, 20, 20};
    for (size_t step = 0; step < kAfterEachStep.size(); ++step) {
      StepLineWalker(walker);
      const LineWalker& e = kAfterEachStep[step];
      // The extra parentheses keep the macro from splitting its arguments at the commas inside the
      // braces.
      EXPECT_EQ((std::array{walker.x, walker.y, walker.c, walker.d}), (std::array{e.x, e.y, e.c, e.d}))
          << "step " << step + 1;
    }
  });
}

TEST(LinePassTest, DrawsStartAndMovesInTheirOrder) {
  // Start draws x, y, c, d; each step moves the walker, then draws the
  // horizontal and the vertical run.
  std::vector<uint8_t> expected, drawn;
  RunSeeded(23, [&](pc::Machine& m) {
    // The order of these draws is part of the test: swapping two of them would give the same
    // numbers to other fields and change the picture. The arms are 0..15 plus 5, so 5..20.
    const uint16_t x = pc::RandomBelow(320), y = pc::RandomBelow(200);
    const uint16_t c = uint16_t(pc::RandomBelow(16) + 5), d = uint16_t(pc::RandomBelow(16) + 5);
    LineWalker walker{x, y, c, d};
    for (uint32_t step = 0; step < kLineSteps; ++step) {
      StepLineWalker(walker);
      AddHorizontalRun(walker.x, walker.y, walker.c);
      AddVerticalRun(walker.x, walker.y, walker.d);
    }
    expected = kvtest::FrameOf(m);
  });
  RunSeeded(23, [&](pc::Machine& m) {
    // Rate 0 draws the pass unpaced. The seed is the same as above, so equal pictures mean the
    // same draws in the same order.
    DrawLinePass(1, 0);
    drawn = kvtest::FrameOf(m);
  });
  EXPECT_EQ(drawn, expected);
}

TEST(LineSceneTest, FourKeyTestsAndAClosingBlackPause) {
  kvtest::RecordingHost host;
  // The picture and the DAC are checked inside the run, straight after the scene returns, while
  // the machine is at hand.
  EXPECT_EQ(RunSeeded(2, [&](pc::Machine& m) {
              LineScene();
              EXPECT_EQ(kvtest::FrameOf(m), std::vector<uint8_t>(kvtest::kFramePixels, 0));
              EXPECT_EQ(m.vga().dac, Palette{});
            }, &host), 0);
  // Every test must have found no key; a fifth test or a missing one fails too.
  EXPECT_EQ(host.EventsStartingWith("keytest"), std::vector<std::string>(4, "keytest 0"));
}

TEST(LineSceneTest, KeyDuringAPassIsSeenAtTheNextPaletteSwitch) {
  kvtest::RecordingHost host;
  host.keys = {{1500.0, pc::Key{' ', 0x39}}};  // halfway through pass 1
  size_t keys_left = 0;
  pc::Machine m(&host);
  const int code = m.Run([&] {
    SetVideoMode(0x13);
    try {
      LineScene();
    } catch (const pc::ProgramExit&) {
      // The count is taken while the exit is on its way out, and the rethrow lets Run end as usual
      // with code 0. One key left means that the test looked at the key without reading it.
      keys_left = m.KeysBuffered();
      throw;
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(keys_left, 1u);
  EXPECT_EQ(host.EventsStartingWith("keytest"), (std::vector<std::string>{"keytest 0", "keytest 1"}));
  const auto test = std::find_if(host.events.begin(), host.events.end(),
                                 [](const auto& e) { return e.second == "keytest 1"; });
  // The key came at 1500 ms, so the pass was drawn to its end and not cut short.
  EXPECT_GT(test->first, 2800.0);  // the end of pass 1
  EXPECT_LT(test->first, 3200.0);
}

}  // namespace
