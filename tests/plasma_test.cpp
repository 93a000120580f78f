// The plasma scene: the point rule and its clamps, the subdivision's order,
// coverage, depth and bounds, degenerate rectangles, the burn walker's draw
// order, the burn's byte rules and frame edges, the fade after the burn, the
// walker carried between passes, and the two key tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "effects_fixture.h"
#include "scenes/plasma.h"
#include "test_host.h"

namespace {

using kvtest::PixelOf;
using kvtest::RunSeeded;

TEST(SubdivideRectTest, FullScreenWritesEveryPixelButTheBottomCorners) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    RunSeeded(seed * 7919, [&](pc::Machine& m) {
      const SubdivisionTrace trace = TraceSubdivideRect(0, 0, 319, 199);
      EXPECT_EQ(trace.deepest_call, 10) << "seed " << seed;  // nine levels below the first call
      EXPECT_EQ(trace.accesses_outside, 0u) << "seed " << seed;
      std::vector<int> unwritten;
      for (int o = 0; o < int(kvtest::kFramePixels); ++o)
        if (!trace.written[size_t(o)]) unwritten.push_back(o);
      EXPECT_EQ(unwritten, (std::vector<int>{199 * 320, 199 * 320 + 319})) << "seed " << seed;
      EXPECT_EQ(PixelOf(m, 0, 199), 0);
      EXPECT_EQ(PixelOf(m, 319, 199), 0);
    });
  }
}

TEST(SubdivideRectTest, TracedAndUntracedDrawTheSameCloud) {
  std::vector<uint8_t> traced, plain;
  RunSeeded(99, [&](pc::Machine& m) {
    TraceSubdivideRect(0, 0, 319, 199);
    traced = kvtest::FrameOf(m);
  });
  RunSeeded(99, [&](pc::Machine& m) {
    SubdivideRect(0, 0, 319, 199);
    plain = kvtest::FrameOf(m);
  });
  EXPECT_EQ(traced, plain);
  EXPECT_GT(std::count_if(plain.begin(), plain.end(), [](uint8_t v) { return v > 0; }), 60000);
}

TEST(SubdivideRectTest, HeightOneSetsTopCornersAndOverwritesTheTopMidpoint) {
  // (10, 50)-(12, 51): my = 50, so the right and left midpoints are the top
  // corners, and the centre (11, 50) is the top midpoint.
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    RunSeeded(seed, [&](pc::Machine& m) {
      PixelOf(m, 10, 51) = 100;
      PixelOf(m, 12, 51) = 200;
      const std::vector<uint16_t> r = kvtest::DrawsFrom(seed, {6, 3, 6, 3});
      SubdivideRect(10, 50, 12, 51);
      const int top = std::clamp(0 + r[0] - 2, 0, 255);
      const int right = 100 + r[1] - 1;   // ends (12, 50) = 0 itself and 200
      const int bottom = 150 + r[2] - 2;  // ends 100 and 200
      const int left = 50 + r[3] - 1;     // ends (10, 50) = 0 itself and 100
      EXPECT_EQ(PixelOf(m, 12, 50), right);
      EXPECT_EQ(PixelOf(m, 11, 51), bottom);
      EXPECT_EQ(PixelOf(m, 10, 50), left);
      EXPECT_EQ(PixelOf(m, 11, 50), (bottom + right + top + left) / 4);
      EXPECT_EQ(m.RandSeed(), [&] {  // exactly the four draws, none in the thin quadrants
        pc::Machine twin;
        twin.SetRandSeed(seed);
        for (const uint16_t n : {uint16_t(6), uint16_t(3), uint16_t(6), uint16_t(3)}) twin.RandomBelow(n);
        return twin.RandSeed();
      }());
    });
  }
}

// Two small rectangles subdivided by hand from seed 0 (draws 0, 2056, 56429,
// 13276, 17886, 44017, 20885, 10603, 24395, 27896, 5374, 31116, 4624, 55106,
// 3914, 19221 before the modulo), corners preset to 100, 120, 140, 160.
// 5x5: edges top, right, bottom, left, then the centre from them, then the
// quadrants top-left, bottom-right, bottom-left, top-right; the last two find
// two of their edge points made and draw nothing for them. 4x4: midpoints
// round down, the 1-wide quadrants stop at once, and the top-right one
// (1, 0)-(3, 1) overwrites its top midpoint (2, 0) with its centre; (0, 2)
// is never reached.
TEST(SubdivideRectTest, SmallRectanglesWorkedByHand) {
  struct Case {
    uint16_t size;
    std::vector<std::vector<int>> rows;
    uint32_t seed_after;
  };
  const Case kCases[] = {
      {5,
       {{100, 101, 106, 113, 120},
        {109, 113, 116, 124, 131},
        {120, 127, 129, 137, 140},
        {130, 135, 138, 145, 150},
        {140, 147, 151, 157, 160}},
       0x4B157BF0},  // 16 draws
      {4, {{100, 107, 119, 120}, {118, 130, 133, 141}, {0, 141, 145, 149}, {140, 155, 160, 160}},
       0x5F4B0359},  // 9 draws
  };
  for (const Case& c : kCases) {
    RunSeeded(0, [&](pc::Machine& m) {
      const uint16_t last = uint16_t(c.size - 1);
      PixelOf(m, 0, 0) = 100;
      PixelOf(m, last, 0) = 120;
      PixelOf(m, 0, last) = 140;
      PixelOf(m, last, last) = 160;
      SubdivideRect(0, 0, last, last);
      std::vector<std::vector<int>> rows(c.size);
      for (int y = 0; y < c.size; ++y)
        for (int x = 0; x < c.size; ++x) rows[size_t(y)].push_back(PixelOf(m, x, y));
      EXPECT_EQ(rows, c.rows) << c.size << "x" << c.size;
      EXPECT_EQ(m.RandSeed(), c.seed_after) << c.size << "x" << c.size;
      int outside = 0;
      for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) outside += (x >= c.size || y >= c.size) && PixelOf(m, x, y) != 0;
      EXPECT_EQ(outside, 0);
    });
  }
}

TEST(SubdivideRectTest, HeightZeroLeavesItsEndsAtZero) {
  // On vertical edges of length 0 the target is its own two ends: it stays 0.
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    RunSeeded(seed, [&](pc::Machine& m) {
      SubdivideRect(10, 50, 14, 50);
      EXPECT_EQ(PixelOf(m, 10, 50), 0);
      EXPECT_EQ(PixelOf(m, 14, 50), 0);
      int outside_rect = 0;
      for (int x = 0; x < 320; ++x) outside_rect += (x < 10 || x > 14) && PixelOf(m, x, 50) != 0;
      EXPECT_EQ(outside_rect, 0);
    });
  }
}

TEST(SetEdgePointTest, MeanPlusDisplacementClampedToAByte) {
  struct Case {
    uint16_t x1, y1, x, y, x2, y2;
    uint8_t end1, end2;
  };
  // Long edges whose displacement reaches far past both ends of the byte range.
  constexpr std::array<Case, 3> kCases = {{
      {0, 5, 100, 5, 200, 5, 3, 4},          // mean 3: often clamped to 0
      {7, 0, 7, 99, 7, 199, 250, 251},       // mean 250: often clamped to 255
      {0, 100, 160, 100, 319, 100, 128, 128},  // both clamps
  }};
  for (const Case& c : kCases) {
    int low = 0, high = 0;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
      RunSeeded(seed, [&](pc::Machine& m) {
        PixelOf(m, c.x1, c.y1) = c.end1;
        PixelOf(m, c.x2, c.y2) = c.end2;
        const int d = (c.x2 - c.x1) + (c.y2 - c.y1);
        const int v = (c.end1 + c.end2) / 2 + kvtest::DrawsFrom(seed, {uint16_t(3 * d)})[0] - d;
        SetEdgePoint(c.x1, c.y1, c.x, c.y, c.x2, c.y2);
        low += v <= 0;
        high += v >= 256;
        EXPECT_EQ(PixelOf(m, c.x, c.y), std::clamp(v, 0, 255)) << "seed " << seed << " raw " << v;
      });
    }
    EXPECT_GT(low + high, 0);
    if (c.end1 == 128) {
      EXPECT_GT(low, 0);
      EXPECT_GT(high, 0);
    }
  }
}

TEST(SetEdgePointTest, ComputedTargetIsLeftAloneWithoutADraw) {
  RunSeeded(5, [](pc::Machine& m) {
    PixelOf(m, 50, 5) = 17;
    const uint32_t seed_before = m.RandSeed();
    SetEdgePoint(0, 5, 50, 5, 100, 5);
    EXPECT_EQ(PixelOf(m, 50, 5), 17);
    EXPECT_EQ(m.RandSeed(), seed_before);
  });
}

TEST(BurnTest, CentreGainsThreeWithoutWrappingNeighboursGainOne) {
  struct Case {
    uint8_t before, centre_after, neighbour_after;
  };
  constexpr std::array<Case, 7> kCases = {{
      {0, 3, 1}, {100, 103, 101}, {250, 253, 251}, {252, 255, 253}, {253, 0, 254}, {254, 0, 255}, {255, 0, 0},
  }};
  for (const Case& c : kCases) {
    RunSeeded(1, [&](pc::Machine& m) {
      for (auto [x, y] : {std::pair{100, 100}, {101, 100}, {99, 100}, {100, 101}, {100, 99}})
        PixelOf(m, x, y) = c.before;
      BurnPoint(100, 100);
      EXPECT_EQ(PixelOf(m, 100, 100), c.centre_after) << "from " << int(c.before);
      for (auto [x, y] : {std::pair{101, 100}, {99, 100}, {100, 101}, {100, 99}})
        EXPECT_EQ(PixelOf(m, x, y), c.neighbour_after) << "from " << int(c.before);
    });
  }
}

TEST(BurnTest, NeighboursFollowLinearOffsetsAndSkipOutsideTheFrame) {
  struct Case {
    int x, y;
    std::vector<std::pair<int, int>> neighbours;
  };
  const std::vector<Case> kCases = {
      {5, 0, {{6, 0}, {4, 0}, {5, 1}}},                // above skipped
      {5, 199, {{6, 199}, {4, 199}, {5, 198}}},        // below skipped
      {0, 0, {{1, 0}, {0, 1}}},                        // left and above skipped
      {319, 199, {{318, 199}, {319, 198}}},            // right and below skipped
      {319, 0, {{0, 1}, {318, 0}, {319, 1}}},          // right is the next row's first
      {0, 199, {{1, 199}, {319, 198}, {0, 198}}},      // left is the row above's last
      {319, 5, {{0, 6}, {318, 5}, {319, 6}, {319, 4}}},
      {0, 5, {{1, 5}, {319, 4}, {0, 6}, {0, 4}}},
  };
  for (const Case& c : kCases) {
    RunSeeded(1, [&](pc::Machine& m) {
      kvtest::FillBeyondFrame(m);
      const uint8_t mode_before = m.vga().mode;
      BurnPoint(uint16_t(c.x), uint16_t(c.y));
      std::vector<uint8_t> expected(kvtest::kFramePixels, 0);
      expected[size_t(c.y * 320 + c.x)] = 3;
      for (auto [x, y] : c.neighbours) expected[size_t(y * 320 + x)] = 1;
      EXPECT_EQ(kvtest::FrameOf(m), expected) << "walker at " << c.x << ", " << c.y;
      EXPECT_TRUE(kvtest::BeyondFrameIntact(m));
      EXPECT_EQ(m.vga().mode, mode_before);
    });
  }
}

// Worked by hand from the generator's known answers: from seed 0 the draws
// mod 3 run 0 1 2 1 0 1 2 1 2 2 1 0 1 2 2 0, each step taking one for the
// column, then one for the row (0 down, 1 up, 2 stays; wrapping round). Seed
// 1 starts one draw further on.
TEST(BurnTest, WalkerMovesItsColumnThenItsRow) {
  struct Case {
    uint32_t seed;
    BurnWalker start;
    std::vector<std::pair<uint16_t, uint16_t>> after_each_step;
  };
  const Case kCases[] = {
      {0, {0, 199}, {{319, 0}, {319, 1}, {318, 2}, {318, 3}, {318, 3}, {319, 2}, {0, 2}, {0, 1}}},
      {1, {318, 0}, {{319, 0}, {0, 199}, {1, 199}, {2, 199}}},
  };
  for (const Case& c : kCases) {
    for (size_t steps = 1; steps <= c.after_each_step.size(); ++steps) {
      RunSeeded(c.seed, [&](pc::Machine&) {
        BurnWalker walker = c.start;
        BurnSteps(walker, uint32_t(steps), 0);
        EXPECT_EQ(std::pair(walker.x, walker.y), c.after_each_step[steps - 1]) << "seed " << c.seed << ", step " << steps;
      });
    }
  }
}

TEST(BurnTest, LongWalksStayInsideTheFrame) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    RunSeeded(seed * 104729, [&](pc::Machine& m) {
      kvtest::FillBeyondFrame(m);
      BurnWalker walker{uint16_t(seed * 37 % 320), uint16_t(seed * 23 % 200)};
      for (int chunk = 0; chunk < 50; ++chunk) {
        BurnSteps(walker, 4000, 0);
        ASSERT_LT(walker.x, 320);
        ASSERT_LT(walker.y, 200);
      }
      EXPECT_TRUE(kvtest::BeyondFrameIntact(m)) << "seed " << seed;
    });
  }
}

TEST(BurnTest, PassEndsWithSixtyThreeFadeFramesToBlack) {
  RunSeeded(3, [](pc::Machine& m) {
    Palette fade;
    for (size_t i = 0; i < fade.size(); ++i) fade[i] = uint8_t(i % 64);
    SetPalette(0, 255, fade.data());
    BurnWalker walker;
    EXPECT_EQ(kvtest::FrameBoundariesDuring(m, [&] { BurnPass(walker, fade, 0); }), kBurnFadeSteps);
    EXPECT_TRUE(std::all_of(fade.begin(), fade.end(), [](uint8_t v) { return v == 0; }));
    Palette dac;
    GetPalette(0, 255, dac.data());
    EXPECT_EQ(dac, Palette{});
  });
}

TEST(PlasmaSceneTest, PassTwoBurnsOnFromWherePassOneEnded) {
  std::vector<uint8_t> scene, carried, restarted;
  kvtest::RecordingHost host;
  EXPECT_EQ(RunSeeded(21, [&](pc::Machine& m) {
              PlasmaScene();
              scene = kvtest::FrameOf(m);
            }, &host), 0);
  EXPECT_EQ(host.EventsStartingWith("keytest"), (std::vector<std::string>{"keytest 0", "keytest 0"}));
  RunSeeded(21, [&](pc::Machine& m) {
    BurnWalker walker;
    PlasmaPass(1, walker, 0);
    PlasmaPass(2, walker, 0);
    carried = kvtest::FrameOf(m);
    BurnWalker fresh;
    m.SetRandSeed(21);
    PlasmaPass(1, fresh, 0);
    BurnWalker restart;
    PlasmaPass(2, restart, 0);
    restarted = kvtest::FrameOf(m);
  });
  EXPECT_EQ(scene, carried);
  EXPECT_NE(scene, restarted);
}

TEST(PlasmaSceneTest, KeyDuringFirstBurnEndsTheShowAfterItsFadeOut) {
  kvtest::RecordingHost host;
  host.keys = {{3000.0, pc::Key{'x', 0x2D}}};  // during pass 1's burn
  size_t keys_left = 0;
  pc::Machine m(&host);
  const int code = m.Run([&] {
    SetVideoMode(0x13);
    m.SetRandSeed(4);
    try {
      PlasmaScene();
    } catch (const pc::ProgramExit&) {
      keys_left = m.KeysBuffered();
      throw;
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(keys_left, 1u);  // seen, never read
  ASSERT_EQ(host.EventsStartingWith("keytest"), std::vector<std::string>{"keytest 1"});
  // The only key test comes after pass 1's fade-in (0.9 s), burn (4.5 s) and fade-out (0.9 s).
  const auto test = std::find_if(host.events.begin(), host.events.end(),
                                 [](const auto& e) { return e.second == "keytest 1"; });
  EXPECT_GT(test->first, 6000.0);
  EXPECT_LT(test->first, 6600.0);
}

}  // namespace
