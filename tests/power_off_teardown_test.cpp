// A run stopped from outside while the music plays (the window closed): the
// player's sound source is still attached when Run returns, and the machine
// going away must detach it from the host's sound output first, while the
// source and the image block its volume word lies in are still alive. The
// window's audio thread renders from whatever source it holds until told.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "music/player_gate.h"
#include "music_fixture.h"
#include "player/player.h"
#include "test_module.h"

namespace {

constexpr int kClosedStatus = 0;
constexpr double kCloseAtMs = 1000;

// Stops the run at a virtual time, as the window does when it is closed, and
// renders from the old source at the moment it is detached, as an audio
// callback could at that very instant.
class ClosingHost : public kvtest::SoundHost {
 public:
  int detaches = 0;
  float loudest_at_detach = 0;

  void OnTime(pc::Machine& /*m*/, int64_t ticks) override {
    if (pc::TicksToMs(ticks) >= kCloseAtMs) throw pc::PowerOff{kClosedStatus, "the window was closed"};
  }
  void OnSoundSource(pc::SoundSource* s, int64_t /*ticks*/) override {
    if (!s && source) {
      ++detaches;
      std::vector<float> sound(2 * 512, 0.0f);
      source->Render(sound.data(), 512, 48000);
      for (float v : sound) loudest_at_detach = std::max(loudest_at_detach, std::fabs(v));
    }
    source = s;
  }
};

class PowerOffTeardownTest : public kvtest::MusicDirTest {};

void StartTune() {
  LoadPlayer("goldplay.ovl");
  SetPlayerParameters(3, 75, 1, 5, 0x220);
  InitPlayer();
  LoadModule("TUNE.MOD");
  SetVolume(64);
  StartPlayback();
}

TEST_F(PowerOffTeardownTest, MachineDetachesAPlayingSourceBeforeItGoes) {
  kvtest::WriteBytes("goldplay.ovl", kvtest::StandardOverlayFile());
  kvtest::WriteBytes("TUNE.MOD", kvtest::MakeTestModule());
  ClosingHost host;
  auto machine = std::make_unique<pc::Machine>(&host);
  player::InstallPlayer(*machine);
  const int status = machine->Run([] {
    StartTune();
    pc::Delay(5000);  // the window closes during this wait
    ADD_FAILURE() << "the run went on past the close";
  });
  EXPECT_EQ(status, kClosedStatus);
  ASSERT_NE(host.source, nullptr) << "the music was playing when the run stopped";
  EXPECT_EQ(host.detaches, 0);
  machine.reset();
  EXPECT_EQ(host.source, nullptr);
  EXPECT_EQ(host.detaches, 1);
  // Still the tune at full volume: neither the source nor the image block
  // holding the volume word was gone yet.
  EXPECT_GT(host.loudest_at_detach, 0.01f);
}

TEST_F(PowerOffTeardownTest, MachineWithoutSoundTellsTheHostNothing) {
  ClosingHost host;
  {
    pc::Machine machine(&host);
    EXPECT_EQ(machine.Run([] { pc::Delay(5000); }), kClosedStatus);
  }
  EXPECT_EQ(host.detaches, 0);
  EXPECT_EQ(host.source, nullptr);
}

}  // namespace
