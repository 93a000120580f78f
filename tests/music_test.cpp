// The music start and fade-out: the sound settings mapped to the player's
// parameter words and module file, the volume writes of the fade and their
// timing, and a fade without a player.
#include <gtest/gtest.h>

#include "music/music.h"
#include "music/player_gate.h"
#include "music_fixture.h"
#include "pc/machine.h"
#include "setup/menu.h"

namespace {

using kvtest::RecordingExecutor;

constexpr uint16_t kUnseen = 0xFFFF;

// Sees every write of the volume word: after each look it puts a value there
// that the demo never writes. A write happens where the program's time stands,
// the end of its last wait, i.e. at the host's previous look.
class VolumeWatchHost : public kvtest::RecordingHost {
 public:
  std::vector<std::pair<double, uint16_t>> writes;
  void OnTime(pc::Machine& m, int64_t ticks) override {
    RecordingHost::OnTime(m, ticks);
    if (PlayerGate.PlayerLoaded) {
      uint8_t* volume = PlayerGate.ImageSegment + PlayerGate.PlayerEntries[kParameterBlockSlot].offset + 10;
      if (pc::LoadWord(volume) != kUnseen) writes.emplace_back(last_look_ms_, pc::LoadWord(volume));
      pc::StoreWord(volume, kUnseen);
    }
    last_look_ms_ = pc::TicksToMs(ticks);
  }

 private:
  double last_look_ms_ = 0;
};

class MusicTest : public kvtest::MusicDirTest {
 protected:
  void SetUp() override {
    MusicDirTest::SetUp();
    kvtest::WriteBytes("goldplay.ovl", kvtest::StandardOverlayFile());
    machine_.SetOverlayExecutor(std::make_unique<RecordingExecutor>(&calls_, &load_error_));
  }
  VolumeWatchHost host_;
  pc::Machine machine_{&host_};
  std::vector<RecordingExecutor::Call> calls_;
  uint16_t load_error_ = 0;
};

struct SettingsCase {
  const char* device;
  uint8_t dma, irq;
  const char* port;
  const char* tune;
  std::array<uint16_t, 5> words;
  const char* module;
};
class SettingsTest : public MusicTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsTest, MapToParameterWordsAndModule) {
  const SettingsCase& c = GetParam();
  SoundSettings = {c.device, c.port, c.tune, c.dma, c.irq};
  EXPECT_EQ(machine_.Run([] { StartMusic(); }), 0);
  ASSERT_EQ(calls_.size(), 3u);  // init, module load, start
  EXPECT_EQ(PlayerGate.PlayerParameters, c.words);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(calls_[0].block[i], c.words[i]) << i;
  EXPECT_EQ(calls_[1].name, c.module);
  EXPECT_EQ(calls_[2].block[5], 64);  // full volume before the start entry
  EXPECT_EQ(host_.EventsStartingWith("open"), (std::vector<std::string>{"open goldplay.ovl"}));
}

INSTANTIATE_TEST_SUITE_P(
    Menu, SettingsTest,
    ::testing::Values(SettingsCase{"SoundBlaster", 1, 5, "$220", "Melody", {3, 75, 1, 5, 0x220}, "KVDEMO5.MOD"},
                      SettingsCase{"Speaker", 0, 7, "$200", "Tandor", {1, 75, 0, 7, 0x200}, "KV5.MOD"},
                      SettingsCase{"SoundBlaster", 3, 10, "$240", "Tandor", {3, 75, 3, 10, 0x240}, "KV5.MOD"},
                      // Exact, case-sensitive comparisons.
                      SettingsCase{"soundblaster", 1, 5, "$220", "melody", {1, 75, 1, 5, 0x220}, "KV5.MOD"}));

TEST_F(MusicTest, FadeWritesEveryVolumeFrom64To0Every20Ms) {
  SoundSettings = {"SoundBlaster", "$220", "Melody", 1, 5};
  double fade_start_ms = 0, end_ms = 0;
  EXPECT_EQ(machine_.Run([&] {
    StartMusic();
    pc::Delay(100);
    fade_start_ms = machine_.NowMs();
    FadeOutMusic();
    end_ms = machine_.NowMs();
  }), 0);
  ASSERT_EQ(host_.writes.size(), 66u);  // the start, then the 65 of the fade
  EXPECT_EQ(host_.writes[0], (std::pair<double, uint16_t>{0.0, 64}));
  for (size_t k = 0; k < 65; ++k) {
    EXPECT_EQ(host_.writes[k + 1].second, k == 0 ? 64 : 64 - k) << k;
    EXPECT_NEAR(host_.writes[k + 1].first, fade_start_ms + 20.0 * double(k), 1e-6) << k;
  }
  EXPECT_NEAR(end_ms - fade_start_ms, 1300.0, 1e-6);
  // Stop, end and release follow the last wait.
  ASSERT_EQ(calls_.size(), 5u);
  EXPECT_EQ(calls_[3].offset, PlayerGate.PlayerEntries[kEntryStop].offset);
  EXPECT_EQ(calls_[4].offset, PlayerGate.PlayerEntries[kEntryEnd].offset);
  EXPECT_FALSE(PlayerGate.PlayerLoaded);
  EXPECT_EQ(machine_.HeapInUse(), 0u);
}

TEST_F(MusicTest, FadeAfterAFailedTuneLoadOnlyWaitsAndReleases) {
  SoundSettings = {"Speaker", "$220", "Tandor", 1, 5};
  load_error_ = 2;
  machine_.Run([&] {
    StartMusic();
    FadeOutMusic();
  });
  EXPECT_EQ(calls_.size(), 2u);  // init and module load only
  EXPECT_NEAR(machine_.NowMs(), 1300.0, 1e-6);
  EXPECT_EQ(machine_.HeapInUse(), 0u);
}

TEST_F(MusicTest, FadeWithoutStartOnlyWaits) {
  EXPECT_EQ(machine_.Run([] { FadeOutMusic(); }), 0);
  EXPECT_NEAR(machine_.NowMs(), 1300.0, 1e-6);
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(host_.writes.empty());
  EXPECT_TRUE(host_.EventsStartingWith("open").empty());
  EXPECT_EQ(machine_.HeapInUse(), 0u);
}

}  // namespace
