// The player overlay's loader and call gate. The overlay file holds seven
// plain header words (entry offsets and the parameter block's offset) and then
// the scrambled image; the gate never looks into the image beyond undoing the
// scrambling and writing the parameter words. Header words come from a file,
// so a reference that does not lie inside the image block ends the program at
// the first operation that would use it, before any write or call through it.
#include "music/player_gate.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "overlay/overlay_format.h"
#include "pc/pc.h"

PlayerGateState PlayerGate;

namespace {

std::string PlaceWithOffset(std::string_view operation, std::string_view what, uint16_t offset) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%04X", offset);
  return std::string(operation) + " " + std::string(what) + " at " + hex;
}

// The parameter block, or an error stop when the header put it outside the
// image block or at an odd offset (where a word store would split).
uint8_t* ParameterBlock(std::string_view operation) {
  const FarReference& block = PlayerGate.PlayerEntries[kParameterBlockSlot];
  if (block.offset % 2 != 0 || block.offset + kParameterBlockBytes > kPlayerImageBytes)
    pc::RunError(pc::kErrRangeCheck, PlaceWithOffset(operation, "writing the player parameter block", block.offset));
  return block.segment + block.offset;
}

void CallEntry(PlayerEntrySlot slot, pc::CpuRegisters& regs, std::string_view operation) {
  const FarReference& entry = PlayerGate.PlayerEntries[slot];
  const std::string place = PlaceWithOffset(operation, "calling the player entry", entry.offset);
  if (entry.offset >= kPlayerImageBytes) pc::RunError(pc::kErrRangeCheck, place);
  pc::FarCall(entry.segment, kPlayerImageBytes, entry.offset, regs, place);
}

void CallEntry(PlayerEntrySlot slot, std::string_view operation) {
  pc::CpuRegisters regs;
  CallEntry(slot, regs, operation);
}

// Reads `count` bytes; a fault or a short read is kept as the pending error
// (the first one wins) and the caller goes on.
void ReadPending(pc::File& file, void* buffer, uint32_t count, uint32_t& bytes_read, uint16_t& pending) {
  const uint16_t code = pc::FileRead(file, buffer, count, bytes_read);
  if (pending == 0 && code != 0) pending = code;
  if (pending == 0 && bytes_read < count) pending = pc::kErrDiskRead;
}

void ReadHeader(pc::File& file, uint16_t& pending) {
  for (FarReference& entry : PlayerGate.PlayerEntries) {
    uint8_t word[2] = {0, 0};
    uint32_t got = 0;
    ReadPending(file, word, 2, got, pending);
    entry = FarReference{PlayerGate.ImageSegment, uint16_t(word[0] | (word[1] << 8))};
  }
}

void DescrambleImage(uint8_t* image, uint16_t bytes_read) {
  const uint16_t words = bytes_read / 2;
  for (uint16_t i = 0; i < words; ++i) {
    uint8_t* at = image + 2 * i;
    const uint16_t plain = DescrambleWord(uint16_t(at[0] | (at[1] << 8)), uint16_t(words - i));
    at[0] = uint8_t(plain);
    at[1] = uint8_t(plain >> 8);
  }
}

}  // namespace

void LoadPlayer(std::string_view file_name) {
  if (PlayerGate.PlayerLoaded) return;
  const std::string place = "LoadPlayer reading " + std::string(file_name);
  PlayerGate.PlayerImage = pc::GetMem(kPlayerImageBytes, place);
  PlayerGate.ImageSegment = static_cast<uint8_t*>(PlayerGate.PlayerImage);
  pc::File file;
  if (const uint16_t code = pc::FileOpen(file_name, file)) pc::RunError(code, place);
  uint16_t pending = 0;
  ReadHeader(file, pending);
  uint32_t got = 0;
  const uint16_t code = pc::FileRead(file, PlayerGate.ImageSegment, kPlayerImageBytes, got);
  if (pending == 0) pending = code;
  PlayerGate.ImageBytesRead = uint16_t(got);
  DescrambleImage(PlayerGate.ImageSegment, PlayerGate.ImageBytesRead);
  const uint16_t close_code = pc::FileClose(file);
  if (pending == 0) pending = close_code;
  if (pending != 0) pc::RunError(pending, place);
  PlayerGate.PlayerLoaded = true;
}

void ReleasePlayer() {
  if (!PlayerGate.PlayerLoaded) return;
  // Freeing the block also ends whatever the player still keeps for this image
  // (after a failed module load the end entry is never called).
  pc::FreeMem(PlayerGate.PlayerImage, kPlayerImageBytes);
  PlayerGate.PlayerImage = nullptr;
  PlayerGate.PlayerLoaded = false;
}

void SetPlayerParameters(uint16_t device, uint16_t setting, uint16_t dma_channel, uint16_t irq_number,
                         uint16_t port) {
  if (!PlayerGate.PlayerLoaded) return;
  PlayerGate.PlayerParameters = {device, setting, dma_channel, irq_number, port};
  uint8_t* block = ParameterBlock("SetPlayerParameters");
  for (uint32_t i = 0; i < PlayerGate.PlayerParameters.size(); ++i)
    pc::StoreWord(block + 2 * i, PlayerGate.PlayerParameters[i]);
}

void InitPlayer() {
  if (PlayerGate.PlayerLoaded) CallEntry(kEntryInit, "InitPlayer");
}

void LoadModule(std::string_view file_name) {
  PlayerGate.ModuleLoadError = 0;
  if (!PlayerGate.PlayerLoaded) return;
  auto& buffer = PlayerGate.ModuleNameBuffer;
  const size_t length = std::min(file_name.size(), buffer.size() - 2);  // room for the zero byte
  buffer[0] = uint8_t(length + 1);
  std::copy_n(file_name.begin(), length, buffer.begin() + 1);
  buffer[length + 1] = 0;
  pc::CpuRegisters regs;
  regs.ds_dx = reinterpret_cast<const char*>(&buffer[1]);
  CallEntry(kEntryLoadModule, regs, "LoadModule");
  if (regs.carry) PlayerGate.ModuleLoadError = regs.ax;
}

void SetVolume(uint16_t volume) {
  if (!PlayerGate.PlayerLoaded) return;
  pc::StoreWord(ParameterBlock("SetVolume") + kVolumeWordOffset, volume);
}

void StartPlayback() {
  if (PlayerGate.PlayerLoaded && PlayerGate.ModuleLoadError == 0) CallEntry(kEntryStart, "StartPlayback");
}

void StopPlayback() {
  if (PlayerGate.PlayerLoaded && PlayerGate.ModuleLoadError == 0) CallEntry(kEntryStop, "StopPlayback");
}

void EndPlayer() {
  if (PlayerGate.PlayerLoaded && PlayerGate.ModuleLoadError == 0) CallEntry(kEntryEnd, "EndPlayer");
}
