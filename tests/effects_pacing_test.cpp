// What a viewer sees of the plasma and line scenes, frame by frame: fades of
// 64 and 63 frames around each burn, the burn and line passes spread over
// seconds of displayed frames, one curtain frame per displayed frame, and the
// closing fade and pause; and pacing that leaves the picture alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string_view>

#include "effects_fixture.h"
#include "scenes/lines.h"
#include "scenes/plasma.h"

namespace {

// The colours and a digest of the picture of one displayed frame, and
// whether every pixel of it shows black.
struct ShownFrame {
  Palette dac;
  size_t picture;
  bool black;
};

bool ShowsBlack(const pc::VgaState& vga) {
  for (size_t o = 0; o < kvtest::kFramePixels; ++o) {
    const size_t entry = vga.vram[o] * 3u;
    if ((vga.dac[entry] | vga.dac[entry + 1] | vga.dac[entry + 2]) != 0) return false;
  }
  return true;
}

// Notes every displayed frame's DAC and picture, without scanning it out.
class FrameLogHost : public pc::MachineHost {
 public:
  std::vector<ShownFrame> frames;

  void OnTime(pc::Machine& m, int64_t) override {
    if (m.FramesShown() == seen_) return;  // a wait, not a new frame
    seen_ = m.FramesShown();
    const auto* vram = reinterpret_cast<const char*>(m.vga().vram.data());
    frames.push_back({m.vga().dac, std::hash<std::string_view>{}({vram, kvtest::kFramePixels}), ShowsBlack(m.vga())});
  }

 private:
  uint64_t seen_ = 0;
};

// The ramps as runs of entries, each from a first colour by a fixed step per
// entry: kSpectrum black, red, green, blue, black; kSky blue, yellow, white,
// green to black; kGrey two grey ramps (entry 127 at the top), then
// kSpectrum's last two runs. Entry 0 stays black.
struct RampRun {
  unsigned first, last;
  int red, green, blue;        // at `first`
  int d_red, d_green, d_blue;  // per entry
};
constexpr RampRun kSpectrumRuns[] = {
    {1, 63, 1, 0, 0, 1, 0, 0}, {64, 127, 63, 0, 0, -1, 1, 0}, {128, 191, 0, 63, 0, 0, -1, 1}, {192, 255, 0, 0, 63, 0, 0, -1}};
constexpr RampRun kSkyRuns[] = {
    {1, 63, 0, 0, 1, 0, 0, 1}, {64, 127, 0, 0, 63, 1, 1, -1}, {128, 191, 63, 63, 0, 0, 0, 1}, {192, 255, 0, 63, 0, 0, -1, 0}};
constexpr RampRun kGreyRuns[] = {
    {1, 63, 1, 1, 1, 1, 1, 1}, {64, 126, 1, 1, 1, 1, 1, 1}, {127, 127, 63, 63, 63, 0, 0, 0},
    {128, 191, 0, 63, 0, 0, -1, 1}, {192, 255, 0, 0, 63, 0, 0, -1}};

template <size_t N>
Palette RampPalette(const RampRun (&runs)[N]) {
  Palette p{};
  for (const RampRun& r : runs)
    for (unsigned i = r.first; i <= r.last; ++i) {
      const int k = int(i - r.first);
      p[i * 3] = uint8_t(r.red + k * r.d_red);
      p[i * 3 + 1] = uint8_t(r.green + k * r.d_green);
      p[i * 3 + 2] = uint8_t(r.blue + k * r.d_blue);
    }
  return p;
}

Palette Lowered(const Palette& p, int by) {
  Palette out;
  for (size_t i = 0; i < p.size(); ++i) out[i] = uint8_t(std::max(p[i] - by, 0));
  return out;
}

Palette Capped(const Palette& p, int at) {
  Palette out;
  for (size_t i = 0; i < p.size(); ++i) out[i] = uint8_t(std::min<int>(p[i], at));
  return out;
}

struct DrawingRun {
  size_t first, length;
};

// Maximal runs of frames that show `palette` over a picture changed since the frame before.
std::vector<DrawingRun> DrawingRuns(const std::vector<ShownFrame>& frames, const Palette& palette) {
  std::vector<DrawingRun> runs;
  for (size_t i = 1; i < frames.size(); ++i) {
    if (frames[i].dac != palette || frames[i].picture == frames[i - 1].picture) continue;
    if (!runs.empty() && runs.back().first + runs.back().length == i) {
      ++runs.back().length;
    } else {
      runs.push_back({i, 1});
    }
  }
  return runs;
}

double Seconds(size_t frames) { return double(frames) / pc::kFramesPerSecond; }

class EffectsPacingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    log_ = new FrameLogHost;
    kvtest::RunSeeded(1, [](pc::Machine&) {
      PlasmaScene();
      LineScene();
    }, log_);
  }
  static void TearDownTestSuite() { delete log_; }
  static const std::vector<ShownFrame>& Frames() { return log_->frames; }

  static FrameLogHost* log_;
};
FrameLogHost* EffectsPacingTest::log_ = nullptr;

TEST_F(EffectsPacingTest, EachBurnFadesInOver64FramesBurnsFor4To5SecondsAndFadesOutOver63) {
  const auto& frames = Frames();
  for (const Palette& plasma : {RampPalette(kSpectrumRuns), RampPalette(kSkyRuns)}) {
    const std::vector<DrawingRun> runs = DrawingRuns(frames, plasma);
    ASSERT_FALSE(runs.empty()) << "no frame burns with the plasma's palette";
    const DrawingRun burn = runs.front();
    EXPECT_GE(Seconds(burn.length), 4.0);
    EXPECT_LE(Seconds(burn.length), 5.0);
    ASSERT_GE(burn.first, 65u);
    EXPECT_EQ(frames[burn.first - 65].dac, Palette{});  // the hidden build
    for (int k = 0; k < 64; ++k)
      EXPECT_EQ(frames[burn.first - 64 + size_t(k)].dac, Capped(plasma, k + 1)) << "fade-in frame " << k + 1;
    const size_t fade = burn.first + burn.length;
    ASSERT_LE(fade + 63, frames.size());
    for (int k = 0; k < 62; ++k) {
      EXPECT_EQ(frames[fade + size_t(k)].dac, Lowered(plasma, k + 1)) << "fade-out frame " << k + 1;
      EXPECT_NE(frames[fade + size_t(k)].picture, frames[fade + size_t(k) - 1].picture);  // still burning
      EXPECT_FALSE(frames[fade + size_t(k)].black);
    }
    // The 63rd step is black; the next scene may already be writing its first colours over a cleared screen.
    EXPECT_TRUE(frames[fade + 62].black);
  }
}

TEST_F(EffectsPacingTest, LinePassesDrawForAboutThreeSecondsAndTheCurtainFor200Frames) {
  const auto& frames = Frames();
  const std::vector<DrawingRun> spectrum = DrawingRuns(frames, RampPalette(kSpectrumRuns));
  const std::vector<DrawingRun> grey = DrawingRuns(frames, RampPalette(kGreyRuns));
  const std::vector<DrawingRun> sky = DrawingRuns(frames, RampPalette(kSkyRuns));
  ASSERT_EQ(spectrum.size(), 2u);  // burn 1, line pass 1
  ASSERT_EQ(grey.size(), 1u);      // line pass 2
  ASSERT_EQ(sky.size(), 3u);       // burn 2, line pass 3, curtain
  for (const DrawingRun& pass : {spectrum[1], grey[0], sky[1]}) {
    EXPECT_GE(Seconds(pass.length), 2.8);
    EXPECT_LE(Seconds(pass.length), 3.2);
  }
  EXPECT_LT(spectrum[1].first, grey[0].first);
  EXPECT_LT(grey[0].first, sky[1].first);
  EXPECT_EQ(sky[2].length, size_t(kCurtainFrames));
}

TEST_F(EffectsPacingTest, SceneClosesWithA64FrameFadeAndA2000MsBlackPause) {
  const auto& frames = Frames();
  const Palette curtain = RampPalette(kSkyRuns);
  const std::vector<DrawingRun> runs = DrawingRuns(frames, curtain);
  ASSERT_FALSE(runs.empty()) << "no frame draws with the curtain's palette";
  const DrawingRun last = runs.back();
  // FadeOut reads the DAC first, so its first write waits for the retrace after the last curtain frame's.
  size_t fade = last.first + last.length;
  while (fade < frames.size() && frames[fade].dac == curtain) ++fade;
  EXPECT_LE(fade, last.first + last.length + 1);
  ASSERT_LE(fade + 64, frames.size());
  for (int k = 0; k < 63; ++k) EXPECT_EQ(frames[fade + size_t(k)].dac, Lowered(curtain, k + 1)) << "step " << k + 1;
  const size_t pause = fade + 64;  // after the 64th write, black once more
  for (size_t i = fade + 63; i < frames.size(); ++i) EXPECT_EQ(frames[i].dac, Palette{});
  EXPECT_NEAR(Seconds(frames.size() - pause) * 1000.0, 2000.0, 1000.0 / pc::kFramesPerSecond);
}

// Spreading an effect over displayed frames changes when its steps are
// seen, never what they draw: paced and unpaced runs from one seed end on the
// same picture (and the burn walker in the same place), inside the frame.
TEST(PacingTest, PacedAndUnpacedLeaveTheSamePicture) {
  struct Case {
    const char* what;
    uint32_t seed, paced_rate;
    void (*draw)(uint32_t rate, BurnWalker& walker);
    long min_lit_pixels;
  };
  const Case kCases[] = {
      {"plasma pass 1", 11, kBurnStepsPerFrame, [](uint32_t r, BurnWalker& w) { PlasmaPass(1, w, r); }, 60000},
      {"plasma pass 2", 11, kBurnStepsPerFrame, [](uint32_t r, BurnWalker& w) { PlasmaPass(2, w, r); }, 60000},
      {"line pass 2", 8, kLineStepsPerFrame, [](uint32_t r, BurnWalker&) { DrawLinePass(2, r); }, 30000},
      {"the curtain", 8, kCurtainFramesPerFrame, [](uint32_t r, BurnWalker&) { DrawCurtain(r); }, 10000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> paced, unpaced;
    BurnWalker paced_walker, unpaced_walker;
    kvtest::RunSeeded(c.seed, [&](pc::Machine& m) {
      kvtest::FillBeyondFrame(m);
      c.draw(c.paced_rate, paced_walker);
      paced = kvtest::FrameOf(m);
      EXPECT_TRUE(kvtest::BeyondFrameIntact(m));
    });
    kvtest::RunSeeded(c.seed, [&](pc::Machine& m) {
      c.draw(0, unpaced_walker);
      unpaced = kvtest::FrameOf(m);
    });
    EXPECT_EQ(paced, unpaced);
    EXPECT_EQ(paced_walker.x, unpaced_walker.x);
    EXPECT_EQ(paced_walker.y, unpaced_walker.y);
    EXPECT_GT(std::count_if(paced.begin(), paced.end(), [](uint8_t v) { return v > 0; }), c.min_lit_pixels);
  }
}

}  // namespace
