// Records of a 4-channel ProTracker module ("M.K.") and their serialisation
// to the byte layout trackers and players read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvtunes {

constexpr int kChannels = 4;
constexpr int kRows = 64;
constexpr int kSampleSlots = 31;
constexpr int kNotes = 36;  // C-1 .. B-3
constexpr std::size_t kMaxSampleBytes = 131070;

// Effect numbers used by the compositions.
enum Effect : std::uint8_t {
  kArpeggio = 0x0,
  kSlideUp = 0x1,
  kSlideDown = 0x2,
  kTonePortamento = 0x3,
  kVibrato = 0x4,
  kVolumeSlide = 0xA,
  kPositionJump = 0xB,
  kSetVolume = 0xC,
  kPatternBreak = 0xD,
  kSetSpeed = 0xF,
};

struct ModSample {
  std::string name;              // up to 22 characters
  std::vector<std::int8_t> data; // even number of bytes
  std::uint8_t volume = 64;      // 0..64
  std::int8_t finetune = 0;      // -8..7
  std::size_t loop_start = 0;    // bytes, even
  std::size_t loop_length = 0;   // bytes, even; 0 means the sample plays once
};

struct ModCell {
  std::uint8_t sample = 0;   // 1..31, 0 keeps the channel's sample
  std::uint16_t period = 0;  // 0 means no note
  std::uint8_t effect = 0;
  std::uint8_t param = 0;
};

struct ModPattern {
  std::array<ModCell, kRows * kChannels> cells{};
  ModCell& At(int row, int channel) { return cells[static_cast<std::size_t>(row * kChannels + channel)]; }
  const ModCell& At(int row, int channel) const {
    return cells[static_cast<std::size_t>(row * kChannels + channel)];
  }
};

struct Module {
  std::string title;                  // up to 20 characters
  std::vector<ModSample> samples;     // slot 1 is samples[0]; at most 31
  std::vector<std::uint8_t> orders;   // 1..128 pattern numbers
  std::vector<ModPattern> patterns;   // exactly the ones the orders reach
};

// Amiga period of a note, 0 = C-1 .. 35 = B-3, finetune 0.
std::uint16_t NotePeriod(int note);

// Bytes of the module file; throws std::invalid_argument when a field does
// not fit the format.
std::vector<std::uint8_t> SerializeModule(const Module& module);

}  // namespace kvtunes
