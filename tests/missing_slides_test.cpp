// The slideshow with a slide file missing: the scene goes on with the buffer
// and the DAC as they were, so a missing first slide fades in the wipe's
// colour 249 in the title's colours and a later one passes as black screen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "pc/machine.h"
#include "scenes/picture_scenes.h"
#include "test_host.h"
#include "vga/palette.h"

namespace {

namespace fs = std::filesystem;

// Snapshots of the screen and the DAC at one virtual time.
class SnapshotHost : public kvtest::RecordingHost {
 public:
  double at_ms = 0;
  bool taken = false;
  std::vector<uint8_t> screen;
  std::array<uint8_t, 768> dac{};
  void OnTime(pc::Machine& m, int64_t ticks) override {
    if (!taken && pc::TicksToMs(ticks) >= at_ms) {
      taken = true;
      screen.assign(m.vga().vram.begin(), m.vga().vram.begin() + 64000);
      dac = m.vga().dac;
    }
    RecordingHost::OnTime(m, ticks);
  }
};

struct MissingSlideCase {
  const char* missing;
  int slide;  // 1-based slide whose time is looked at
};

class MissingSlide : public ::testing::TestWithParam<MissingSlideCase> {};

TEST_P(MissingSlide, SceneGoesOnWithWhatItHeld) {
  const MissingSlideCase c = GetParam();
  const fs::path dir = fs::temp_directory_path() / ("kv_slides_" + std::to_string(::getpid()) + "_" + c.missing);
  fs::create_directories(dir);
  for (const char* name : {"wubbular.kvg", "tandor1.kvg", "tandor2.kvg", "tandor3.kvg"})
    if (std::string(name) != c.missing) fs::copy_file(fs::path(KV_DEMO_DIR) / name, dir / name, fs::copy_options::overwrite_existing);
  const fs::path previous = fs::current_path();
  fs::current_path(dir);

  // The wipe's hold ends at 11700 ms; a slide takes two 64-frame fades and 6000 ms.
  const double slide_ms = 2 * 64 * 1000.0 / pc::kFramesPerSecond + 6000;
  SnapshotHost host;
  host.at_ms = 11700 + (c.slide - 1) * slide_ms + 3500;  // mid-hold of that slide
  pc::Machine m(&host);
  const int status = m.Run([&] {
    SetVideoMode(0x13);
    TitleScene();
  });
  fs::current_path(previous);
  fs::remove_all(dir);

  ASSERT_EQ(status, 0);
  ASSERT_TRUE(host.taken);
  EXPECT_EQ(host.EventsStartingWith("open-failed").size(), 1u);
  if (c.slide == 1) {
    // The buffer still holds the wipe and the DAC the title's colours.
    EXPECT_TRUE(std::all_of(host.screen.begin(), host.screen.end(), [](uint8_t p) { return p == 249; }));
    const bool lit = host.dac[249 * 3] + host.dac[249 * 3 + 1] + host.dac[249 * 3 + 2] > 0;
    EXPECT_TRUE(lit) << "colour 249 faded in from the title's palette";
  } else {
    EXPECT_TRUE(std::all_of(host.dac.begin(), host.dac.end(), [](uint8_t v) { return v == 0; }))
        << "the DAC stays black after the previous slide's fade-out";
  }
}

INSTANTIATE_TEST_SUITE_P(Slides, MissingSlide,
                         ::testing::Values(MissingSlideCase{"tandor1.kvg", 1}, MissingSlideCase{"tandor2.kvg", 2},
                                           MissingSlideCase{"tandor3.kvg", 3}),
                         [](const ::testing::TestParamInfo<MissingSlideCase>& slide) {
                           return std::string("Missing") + char('0' + slide.param.slide);
                         });

}  // namespace
