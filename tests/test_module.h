// A tiny valid 4-channel ProTracker module ("M.K.") for the player's tests and
// benchmarks: one pattern, two looped samples (a square and a saw wave) that
// sound from row 0 to the end of the song.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstring>
#include <vector>

namespace kvtest {

constexpr uint16_t kTestSamplePeriod = 113;  // B-3, the highest note: harmonics up to 15 kHz

inline void PutBigEndianWord(std::vector<uint8_t>& mod, size_t at, uint16_t value) {
  mod[at] = uint8_t(value >> 8);
  mod[at + 1] = uint8_t(value);
}

inline std::vector<uint8_t> MakeTestModule(uint16_t period = kTestSamplePeriod) {
  constexpr size_t kHeader = 20 + 31 * 30 + 2 + 128 + 4;
  constexpr size_t kPattern = 64 * 4 * 4;
  constexpr size_t kSquareBytes = 32, kSawBytes = 64;
  std::vector<uint8_t> mod(kHeader + kPattern + kSquareBytes + kSawBytes, 0);
  std::memcpy(mod.data(), "kv test tune", 12);
  const size_t lengths[2] = {kSquareBytes, kSawBytes};
  for (size_t s = 0; s < 2; ++s) {
    const size_t at = 20 + s * 30;
    PutBigEndianWord(mod, at + 22, uint16_t(lengths[s] / 2));
    mod[at + 25] = 48;  // volume
    PutBigEndianWord(mod, at + 26, 0);
    PutBigEndianWord(mod, at + 28, uint16_t(lengths[s] / 2));  // loop the whole sample
  }
  for (size_t s = 2; s < 31; ++s) PutBigEndianWord(mod, 20 + s * 30 + 28, 1);
  mod[20 + 31 * 30] = 1;        // song length: one position
  mod[20 + 31 * 30 + 1] = 127;  // restart byte
  std::memcpy(&mod[kHeader - 4], "M.K.", 4);
  // Row 0: sample 1 in channel 0 at `period`, sample 2 in channel 1 an octave lower.
  const uint16_t periods[2] = {period, uint16_t(period * 2)};
  for (uint8_t ch = 0; ch < 2; ++ch) {
    uint8_t* cell = &mod[kHeader + ch * 4];
    cell[0] = uint8_t(periods[ch] >> 8);
    cell[1] = uint8_t(periods[ch]);
    cell[2] = uint8_t((ch + 1) << 4);
  }
  uint8_t* data = &mod[kHeader + kPattern];
  for (size_t i = 0; i < kSquareBytes; ++i) data[i] = i < kSquareBytes / 2 ? 0x60 : 0xA0;
  for (size_t i = 0; i < kSawBytes; ++i) data[kSquareBytes + i] = uint8_t(int8_t(int(i) * 4 - 128));
  return mod;
}

// The module of MakeTestModule in another form of the ProTracker family:
// another tag at offset 1080, its rows widened with empty cells to `channels`.
inline std::vector<uint8_t> RetaggedModule(const char* tag, size_t channels) {
  constexpr size_t kHeader = 20 + 31 * 30 + 2 + 128 + 4, kRows = 64, kCell = 4;
  const std::vector<uint8_t> mod = MakeTestModule();
  std::vector<uint8_t> out(mod.begin(), mod.begin() + kHeader);
  std::memcpy(&out[kHeader - 4], tag, 4);
  for (size_t row = 0; row < kRows; ++row) {
    const auto at = mod.begin() + std::ptrdiff_t(kHeader + row * 4 * kCell);
    out.insert(out.end(), at, at + 4 * kCell);
    out.resize(out.size() + (channels - 4) * kCell, 0);
  }
  out.insert(out.end(), mod.begin() + std::ptrdiff_t(kHeader + kRows * 4 * kCell), mod.end());
  return out;
}

// The same module in the older 15-sample form: no samples 16..31, no tag.
inline std::vector<uint8_t> FifteenSampleModule() {
  constexpr size_t kSongLength = 20 + 31 * 30, kHeader = kSongLength + 2 + 128 + 4;
  const std::vector<uint8_t> mod = MakeTestModule();
  std::vector<uint8_t> out(mod.begin(), mod.begin() + 20 + 15 * 30);
  out.insert(out.end(), mod.begin() + kSongLength, mod.begin() + kHeader - 4);
  out.insert(out.end(), mod.begin() + kHeader, mod.end());
  return out;
}

}  // namespace kvtest
