// The player's module load against files of the wrong size: a module file
// larger than the player takes into memory is refused with DOS code 8 without
// being read, so the show runs silent instead of ending in an allocation
// failure; a file just within the limit is still read and judged by content.
#include <gtest/gtest.h>

#include <filesystem>

#include "music/player_gate.h"
#include "music_fixture.h"
#include "player/player.h"
#include "test_module.h"

namespace {

constexpr uint16_t kInsufficientMemory = 8;
constexpr uint16_t kInvalidFormat = 11;

class PlayerLimitsTest : public kvtest::MusicDirTest {
 protected:
  // The gate's module error after loading TUNE.MOD, and whether playback started.
  std::pair<uint16_t, bool> LoadAndStart() {
    kvtest::SoundHost host;
    pc::Machine machine(&host);
    player::InstallPlayer(machine);
    uint16_t error = 0;
    bool playing = false;
    EXPECT_EQ(machine.Run([&] {
      LoadPlayer("goldplay.ovl");
      SetPlayerParameters(3, 75, 1, 5, 0x220);
      InitPlayer();
      LoadModule("TUNE.MOD");
      error = PlayerGate.ModuleLoadError;
      SetVolume(64);
      StartPlayback();
      playing = host.source != nullptr;
      StopPlayback();
      EndPlayer();
      ReleasePlayer();
    }), 0);
    EXPECT_EQ(machine.OpenFileCount(), 0);
    return {error, playing};
  }
};

void MakeSparse(const char* name, uintmax_t bytes) {
  kvtest::WriteBytes(name, kvtest::MakeTestModule());
  std::filesystem::resize_file(name, bytes);  // the rest is a hole: no disk space
}

TEST_F(PlayerLimitsTest, HugeModuleFileIsRefusedWithoutBeingRead) {
  kvtest::WriteBytes("goldplay.ovl", kvtest::StandardOverlayFile());
  MakeSparse("TUNE.MOD", uintmax_t(6) << 30);
  EXPECT_EQ(LoadAndStart(), std::make_pair(kInsufficientMemory, false));
}

TEST_F(PlayerLimitsTest, ModuleWithJunkUpToTheLimitStillLoads) {
  kvtest::WriteBytes("goldplay.ovl", kvtest::StandardOverlayFile());
  MakeSparse("TUNE.MOD", uintmax_t(64) << 20);  // exactly at the limit
  EXPECT_EQ(LoadAndStart(), std::make_pair(uint16_t(0), true));
  MakeSparse("TUNE.MOD", (uintmax_t(64) << 20) + 1);  // one byte beyond
  EXPECT_EQ(LoadAndStart(), std::make_pair(kInsufficientMemory, false));
}

TEST_F(PlayerLimitsTest, EmptyModuleFileIsNoModule) {
  kvtest::WriteBytes("goldplay.ovl", kvtest::StandardOverlayFile());
  kvtest::WriteBytes("TUNE.MOD", {});
  EXPECT_EQ(LoadAndStart(), std::make_pair(kInvalidFormat, false));
}

}  // namespace
