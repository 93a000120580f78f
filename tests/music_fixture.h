// Shared pieces of the music and player tests: a scratch current directory, a
// host that keeps the attached sound source, and the overlay file builder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "music/player_gate.h"
#include "player/overlay_image.h"
#include "pc/machine.h"
#include "test_host.h"

namespace kvtest {

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The project's own overlay, as the generator writes it.
inline std::vector<uint8_t> StandardOverlayFile() {
  const player::PlayerOverlay overlay = player::BuildPlayerOverlay();
  return player::OverlayFileBytes(overlay.header, overlay.image);
}

// A recording host that also keeps the source the player attaches.
class SoundHost : public RecordingHost {
 public:
  pc::SoundSource* source = nullptr;
  void OnSoundSource(pc::SoundSource* s, int64_t /*ticks*/) override { source = s; }

  // Lets `frames` at 48 kHz of the program's time pass, then renders them from
  // the attached source (silence without one), as a sound output that keeps
  // pace with the clock does, and moves its events into the timeline.
  std::vector<float> Render(pc::Machine& m, uint32_t frame_count) {
    std::vector<float> sound(size_t(frame_count) * 2, 0.0f);
    m.Advance(int64_t(frame_count) * pc::kTicksPerSecond / 48000);
    if (source) {
      source->Render(sound.data(), frame_count, 48000);
      source->DrainEvents([&](int64_t at, std::string_view e) { OnTimeline(at, e); });
    }
    return sound;
  }
};

// Stands in for the player: records every far call; the module-load entry
// fails with `load_error` when it is not 0.
class RecordingExecutor : public pc::OverlayExecutor {
 public:
  struct Call {
    uint16_t offset;
    std::string name;
    std::array<uint16_t, 6> block;  // the parameter block's words at the call
  };
  std::vector<Call>* calls;
  uint16_t* load_error;
  RecordingExecutor(std::vector<Call>* c, uint16_t* e) : calls(c), load_error(e) {}
  void FarCall(uint8_t* image, uint32_t, uint16_t offset, pc::CpuRegisters& regs, std::string_view) override {
    Call call{offset, regs.ds_dx ? regs.ds_dx : "", {}};
    const uint16_t block = PlayerGate.PlayerEntries[kParameterBlockSlot].offset;
    if (block + 12u <= kPlayerImageBytes)
      for (size_t i = 0; i < call.block.size(); ++i) call.block[i] = pc::LoadWord(image + block + 2 * i);
    calls->push_back(call);
    if (regs.ds_dx && *load_error) {
      regs.carry = true;
      regs.ax = *load_error;
    }
  }
};

// Each test runs in a directory of its own, with a fresh gate.
class MusicDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("kvmusic-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    std::filesystem::create_directories(dir_);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    PlayerGate = PlayerGateState{};
  }
  void TearDown() override {
    PlayerGate = PlayerGateState{};
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_, old_;
};

}  // namespace kvtest
