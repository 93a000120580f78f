// The entry stub that the player overlay holds at each entry offset: what its
// executor reads at a far call's target to know which player routine to run
// and where the routine's parameter block lies. Eight bytes, little-endian:
//   magic 'G','P' | entry id | parameter block offset | check word
// The check word ties the stub to its own offset, so that bytes that merely
// happen to start with the magic (or a stub moved elsewhere) are not an entry.
#pragma once

#include <cstdint>
#include <optional>

#include "overlay/overlay_format.h"

namespace player {

enum class EntryId : uint16_t { kPoll = 0, kInit = 1, kLoadModule = 2, kStart = 3, kStop = 4, kEnd = 5 };
constexpr uint16_t kEntryCount = 6;

constexpr uint16_t kStubMagic = 0x5047;  // "GP"
constexpr uint32_t kStubBytes = 8;

struct EntryStub {
  EntryId id;
  uint16_t block_offset;
};

constexpr uint16_t StubCheck(uint16_t stub_offset, uint16_t id, uint16_t block_offset) {
  return uint16_t(~(kStubMagic + id * 0x0101u + block_offset * 3u + stub_offset * 7u));
}

inline uint16_t StubWord(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

inline void PutStubWord(uint8_t* p, uint16_t value) {
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
}

inline void WriteStub(uint8_t* image, uint16_t stub_offset, EntryId id, uint16_t block_offset) {
  uint8_t* p = image + stub_offset;
  PutStubWord(p, kStubMagic);
  PutStubWord(p + 2, uint16_t(id));
  PutStubWord(p + 4, block_offset);
  PutStubWord(p + 6, StubCheck(stub_offset, uint16_t(id), block_offset));
}

// The stub at `stub_offset`, or nothing when the bytes there are no valid
// stub or it (or its parameter block) does not fit in the image.
inline std::optional<EntryStub> ReadStub(const uint8_t* image, uint32_t image_bytes, uint16_t stub_offset) {
  if (uint32_t(stub_offset) + kStubBytes > image_bytes) return std::nullopt;
  const uint8_t* p = image + stub_offset;
  const uint16_t id = StubWord(p + 2);
  const uint16_t block = StubWord(p + 4);
  if (StubWord(p) != kStubMagic || id >= kEntryCount || StubWord(p + 6) != StubCheck(stub_offset, id, block))
    return std::nullopt;
  if (block % 2 != 0 || uint32_t(block) + kParameterBlockBytes > image_bytes) return std::nullopt;
  return EntryStub{EntryId(id), block};
}

}  // namespace player
