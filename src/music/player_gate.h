// The call gate to the GoldPlay player overlay: loads goldplay.ovl into a
// 40000-byte heap block, undoes the image's word scrambling, keeps the entry
// references of its header and offers the player's operations. Everything but
// LoadPlayer does nothing while no player is loaded; start, stop and end also
// do nothing after a failed module load.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

constexpr uint32_t kPlayerImageBytes = 40000;

// A far reference: a segment (here, the base of the block it lies in) and an
// offset into it.
struct FarReference {
  uint8_t* segment = nullptr;
  uint16_t offset = 0;
};

// Header order: an entry never called, init, module load, start, stop, end,
// then the parameter block.
enum PlayerEntrySlot { kEntryUnused, kEntryInit, kEntryLoadModule, kEntryStart, kEntryStop, kEntryEnd,
                       kParameterBlockSlot, kPlayerEntrySlots };

struct PlayerGateState {
  bool PlayerLoaded = false;
  uint16_t ModuleLoadError = 0;
  void* PlayerImage = nullptr;     // the 40000-byte block as the heap gave it
  uint8_t* ImageSegment = nullptr;  // the image's segment, kept apart from the block
  uint16_t ImageBytesRead = 0;
  std::array<FarReference, kPlayerEntrySlots> PlayerEntries{};
  std::array<uint8_t, 256> ModuleNameBuffer{};  // length byte, then the name and a zero byte
  std::array<uint16_t, 5> PlayerParameters{};   // as last passed, in argument order
};

// The one gate of the program.
extern PlayerGateState PlayerGate;

void LoadPlayer(std::string_view file_name);
void ReleasePlayer();
void SetPlayerParameters(uint16_t device, uint16_t setting, uint16_t dma_channel, uint16_t irq_number,
                         uint16_t port);
void InitPlayer();
void LoadModule(std::string_view file_name);
void SetVolume(uint16_t volume);
void StartPlayback();
void StopPlayback();
void EndPlayer();
