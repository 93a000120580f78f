// Lays out the player overlay's image and writes the overlay file's bytes.
#include "player/overlay_image.h"

#include <cstring>
#include <string_view>

#include "player/overlay_stub.h"

namespace player {

namespace {

// The trailing \r\n and 0x1A, the DOS end-of-file character, make TYPE print one line and stop
// there.
constexpr std::string_view kIdentification =
    "GoldPlay module player overlay - Sound Blaster and PC speaker output\r\n\x1A";
constexpr uint16_t kFirstStubOffset = 0x80;
constexpr uint16_t kStubSpacing = 0x10;
// 0x80 + 6 * 0x10 = 0xE0; ReadStub rejects an odd block offset, so this has to stay even.
constexpr uint16_t kBlockOffset = kFirstStubOffset + kEntryCount * kStubSpacing;
constexpr uint32_t kImageBytes = kBlockOffset + kParameterBlockBytes + 4;

// Strictly less, so at least one zero byte follows the text before the first stub.
static_assert(kIdentification.size() < kFirstStubOffset);

}  // namespace

PlayerOverlay BuildPlayerOverlay() {
  PlayerOverlay overlay{};
  overlay.image.assign(kImageBytes, 0);
  std::memcpy(overlay.image.data(), kIdentification.data(), kIdentification.size());
  for (uint16_t id = 0; id < kEntryCount; ++id) {
    // Stubs land at 0x80, 0x90 .. 0xD0. The check word is computed from this offset, so the header
    // must name the same one.
    const uint16_t at = uint16_t(kFirstStubOffset + id * kStubSpacing);
    WriteStub(overlay.image.data(), at, EntryId(id), kBlockOffset);
    overlay.header[id] = at;
  }
  overlay.header[6] = kBlockOffset;
  return overlay;
}

std::vector<uint8_t> OverlayFileBytes(const OverlayHeader& header, const std::vector<uint8_t>& image, uint16_t key) {
  std::vector<uint8_t> file;
  for (uint16_t word : header) {
    file.push_back(uint8_t(word));
    file.push_back(uint8_t(word >> 8));
  }
  const size_t words = image.size() / 2;
  for (size_t i = 0; i < words; ++i) {
    const uint16_t plain = uint16_t(image[2 * i] | (image[2 * i + 1] << 8));
    // The counter runs down from the word count to 1. An image of 5 bytes scrambles two words with
    // counters 2 and 1, and its last byte is stored plain.
    const uint16_t stored = ScrambleWord(plain, uint16_t(words - i), key);
    file.push_back(uint8_t(stored));
    file.push_back(uint8_t(stored >> 8));
  }
  if (image.size() % 2) file.push_back(image.back());
  return file;
}

}  // namespace player
