// Renders both composed tunes through libopenmpt and checks they play as
// music: long enough, all four channels sounding, loud but unclipped, no
// quiet holes after the intro, a seamless loop, and the same bytes on
// every composition.
#include <gtest/gtest.h>

#include <libopenmpt/libopenmpt.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "tunes.h"

namespace kvtunes {
namespace {

// Composed modules are serialized in memory and played by libopenmpt at this rate. The length,
// channel, peak and loudness tests read one stored rendering per tune, which Rendered makes on
// first use, so they can run in any order. The loop test plays a module of its own, because it
// must run past the end, and the last two tests examine the serialized bytes and the pattern cells
// without playing anything.
constexpr int kRate_hz = 48000;
constexpr std::size_t kBlockFrames = 480;      // VU is sampled every 10 ms
constexpr double kWindow_s = 3.0;              // loudness window
constexpr double kIntro_s = 7.0;               // the first pattern may start quietly

// The file name serves both as the key of the rendering cache and as the name of the built file to
// compare with, so it must differ between tunes.
struct TuneCase {
  const char* file;
  Module (*compose)();
  int loop_order;  // where the last pattern jumps back to
};

// GoogleTest finds this by argument-dependent lookup and names the tune in failure messages
// instead of dumping the struct's bytes.
void PrintTo(const TuneCase& tune, std::ostream* out) { *out << tune.file; }

struct Rendering {
  double duration_s = 0;
  std::string load_log;
  std::vector<float> mono;  // mean of left and right
  double peak = 0;          // largest absolute sample of either side
  std::array<float, kChannels> channel_vu{};
};

// Composes afresh on every call, which is what lets two calls be compared for equal bytes.
std::vector<std::uint8_t> Bytes(const TuneCase& tune) { return SerializeModule(tune.compose()); }

Rendering Render(const TuneCase& tune) {
  Rendering r;
  std::ostringstream log;
  openmpt::module mod(Bytes(tune), log);
  r.load_log = log.str() + mod.get_metadata("warnings");
  r.duration_s = mod.get_duration_seconds();
  std::vector<float> block(kBlockFrames * 2);
  // The repeat count is left at its default, so the song plays once and the read then returns 0.
  // The last block may be short, hence the loop over frames and not kBlockFrames.
  while (std::size_t frames = mod.read_interleaved_stereo(kRate_hz, kBlockFrames, block.data())) {
    for (std::size_t i = 0; i < frames; ++i) {
      r.mono.push_back(0.5f * (block[2 * i] + block[2 * i + 1]));
      // The peak is taken per side because averaging can hide it: 0.9 on the left and -0.9 on the
      // right give 0 in mono.
      r.peak = std::max({r.peak, std::abs(static_cast<double>(block[2 * i])),
                         std::abs(static_cast<double>(block[2 * i + 1]))});
    }
    for (int ch = 0; ch < kChannels; ++ch) {
      r.channel_vu[static_cast<std::size_t>(ch)] =
          std::max(r.channel_vu[static_cast<std::size_t>(ch)], mod.get_current_channel_vu_mono(ch));
    }
  }
  return r;
}

// Renders each tune once for all the tests.
const Rendering& Rendered(const TuneCase& tune) {
  // References into a std::map survive later insertions, so a returned rendering stays valid while
  // other tunes are added.
  static std::map<std::string, Rendering> cache;
  auto it = cache.find(tune.file);
  if (it == cache.end()) it = cache.emplace(tune.file, Render(tune)).first;
  return it->second;
}

double RmsDb(const std::vector<float>& x, std::size_t from, std::size_t count) {
  double sum = 0;
  for (std::size_t i = from; i < from + count; ++i) sum += static_cast<double>(x[i]) * x[i];
  return 10.0 * std::log10(sum / static_cast<double>(count) + 1e-20);
}

class TuneRender : public ::testing::TestWithParam<TuneCase> {};

TEST_P(TuneRender, LoadsCleanlyAndLastsNinetySecondsBeforeLooping) {
  const Rendering& r = Rendered(GetParam());
  EXPECT_EQ(r.load_log, "");
  EXPECT_GE(r.duration_s, 90.0);
  EXPECT_NEAR(static_cast<double>(r.mono.size()) / kRate_hz, r.duration_s, 0.25);  // the last row rings out
}

TEST_P(TuneRender, SoundsOnAllFourChannels) {
  const Rendering& r = Rendered(GetParam());
  for (int ch = 0; ch < kChannels; ++ch) EXPECT_GT(r.channel_vu[static_cast<std::size_t>(ch)], 0.1f) << ch;
}

TEST_P(TuneRender, LeavesHeadroomBelowFullScale) {
  EXPECT_LT(Rendered(GetParam()).peak, 0.9);  // about -1 dBFS
}

TEST_P(TuneRender, StaysInALoudnessBandAfterTheIntro) {
  const Rendering& r = Rendered(GetParam());
  const auto window = static_cast<std::size_t>(kWindow_s * kRate_hz);
  // Windows of 144000 samples start every 72000, so a hole cut by one window's edge falls further
  // inside a neighbour.
  const auto hop = window / 2;
  double quietest = 0, loudest = -200;
  for (std::size_t at = static_cast<std::size_t>(kIntro_s * kRate_hz); at + window <= r.mono.size(); at += hop) {
    const double db = RmsDb(r.mono, at, window);
    quietest = std::min(quietest, db);
    loudest = std::max(loudest, db);
  }
  EXPECT_GT(quietest, -30.0);
  EXPECT_LT(loudest, -9.0);
  EXPECT_GT(RmsDb(r.mono, 0, static_cast<std::size_t>(kIntro_s * kRate_hz)), -40.0);  // the intro is not silence
}

TEST_P(TuneRender, LoopsBackIntoTheSongWithoutAGap) {
  std::ostringstream log;
  openmpt::module mod(Bytes(GetParam()), log);
  // Minus one repeats forever, so the reads below carry on across the jump.
  mod.set_repeat_count(-1);
  const double end_s = mod.get_duration_seconds();
  std::vector<float> block(kBlockFrames * 2);
  std::vector<float> seam;
  double t = 0;
  while (t < end_s + 1.0) {
    mod.read_interleaved_stereo(kRate_hz, kBlockFrames, block.data());
    t += static_cast<double>(kBlockFrames) / kRate_hz;
    // t is already the end time of the block just read, so seam gathers about one second on each
    // side of the jump.
    if (t > end_s - 1.0) {
      for (std::size_t i = 0; i < kBlockFrames; ++i) seam.push_back(0.5f * (block[2 * i] + block[2 * i + 1]));
    }
  }
  // Playback stops about a second after the jump, while the pattern it landed on is still playing.
  EXPECT_EQ(mod.get_current_order(), GetParam().loop_order);
  // Every quarter second around the jump carries sound.
  const std::size_t quarter = kRate_hz / 4;
  for (std::size_t at = 0; at + quarter <= seam.size(); at += quarter) EXPECT_GT(RmsDb(seam, at, quarter), -35.0) << at;
}

TEST_P(TuneRender, ComposesTheSameBytesAsTheBuiltFile) {
  const std::vector<std::uint8_t> bytes = Bytes(GetParam());
  EXPECT_EQ(bytes, Bytes(GetParam()));
  std::ifstream built(std::string(KV_DEMO_DIR) + "/" + GetParam().file, std::ios::binary);
  ASSERT_TRUE(built) << "the build writes " << GetParam().file;
  // Stream buffer iterators copy every byte, whereas formatted input would skip those that look
  // like whitespace.
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(built), std::istreambuf_iterator<char>()};
  EXPECT_EQ(file, bytes);
}

// The tracker idioms the tunes are written with, over the patterns played.
TEST_P(TuneRender, UsesArpeggioSlidesVibratoVolumeSlidesAndJumps) {
  const Module m = GetParam().compose();
  std::map<int, int> uses;
  // Walking the orders leaves out patterns that are never played and counts a repeated one each
  // time.
  for (std::uint8_t order : m.orders) {
    for (const ModCell& c : m.patterns[order].cells) {
      // Effect 0 with parameter 0 is an empty cell, while 0 with any other parameter is an
      // arpeggio.
      if (c.effect != 0 || c.param != 0) ++uses[c.effect];
    }
  }
  for (int effect : {kArpeggio, kTonePortamento, kVibrato, kVolumeSlide, kPositionJump, kPatternBreak, kSetSpeed}) {
    EXPECT_GT(uses[effect], 0) << "effect " << effect;
  }
}

INSTANTIATE_TEST_SUITE_P(Tunes, TuneRender,
                         ::testing::Values(TuneCase{"KVDEMO5.MOD", ComposeMelody, 1},
                                           TuneCase{"KV5.MOD", ComposeTandor, 2}),
                         [](const ::testing::TestParamInfo<TuneCase>& tune) {
                           // Test names may not contain the dot of a file name, so the compose
                           // function picks the name.
                           return std::string(tune.param.compose == ComposeMelody ? "Melody" : "Tandor");
                         });

}  // namespace
}  // namespace kvtunes
