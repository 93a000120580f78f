// The module player standing behind the overlay's entry stubs. A far call into
// the image lands on a stub that names the entry and the parameter block; the
// entry then runs natively:
//   init   reads device, setting (the card's stereo separation in percent),
//          DMA, IRQ and port from the block; opens no device, starts nothing
//   load   opens the zero-terminated file name at DS:DX through the DOS file
//          service and decodes it; on failure carry is set and AX holds the
//          DOS code, kModuleTooLarge for a file over kMaxModuleBytes, or
//          kNotAModule for a file that is no ProTracker-family MOD
//   start  attaches the music to the machine's sound output
//   stop   detaches it and rewinds the song
//   end    drops the module
// Layers: entries and parameter block -> decoder -> output model -> sound.
#include "player/player.h"

#include <cstdio>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "player/module_decoder.h"
#include "player/music_source.h"
#include "player/overlay_stub.h"

namespace player {

namespace {

constexpr uint16_t kSpeakerDevice = 1;
constexpr uint16_t kNotAModule = 11;  // DOS "invalid format"
constexpr uint16_t kModuleTooLarge = 8;  // DOS "insufficient memory"
constexpr uint16_t kPlayerVersion = 0x0100;

struct PlayerSettings {
  uint16_t device = 0, separation_percent = 100, dma = 0, irq = 0, port = 0;
};

// Everything the player keeps for one loaded image.
struct PlayerState {
  const uint8_t* image = nullptr;
  const uint8_t* block = nullptr;
  PlayerSettings settings;
  std::unique_ptr<ModuleDecoder> module;
  std::unique_ptr<MusicSource> source;  // while playing
};

uint16_t ReadModuleFile(std::string_view name, std::vector<uint8_t>& bytes) {
  pc::File file;
  if (const uint16_t code = pc::FileOpen(name, file)) return code;
  uint32_t size = 0;
  uint16_t code = pc::FileSize(file, size);
  if (code == 0 && size > kMaxModuleBytes) code = kModuleTooLarge;
  if (code == 0) {
    bytes.resize(size);
    uint32_t got = 0;
    code = pc::FileRead(file, bytes.data(), size, got);
    if (code == 0 && got < size) code = pc::dos::kReadFault;
  }
  const uint16_t close_code = pc::FileClose(file);
  return code != 0 ? code : close_code;
}

class OverlayPlayer : public pc::OverlayExecutor {
 public:
  void FarCall(uint8_t* image, uint32_t image_bytes, uint16_t offset, pc::CpuRegisters& regs,
               std::string_view place) override {
    const std::optional<EntryStub> stub = ReadStub(image, image_bytes, offset);
    if (!stub) pc::RunError(pc::kErrBadCodeEntry, place);
    if (state_.image != image) Forget();
    state_.image = image;
    state_.block = image + stub->block_offset;
    switch (stub->id) {
      case EntryId::kPoll: regs.ax = kPlayerVersion; break;
      case EntryId::kInit: Init(); break;
      case EntryId::kLoadModule: LoadModule(regs); break;
      case EntryId::kStart: Start(); break;
      case EntryId::kStop: Stop(); break;
      case EntryId::kEnd: End(); break;
    }
  }

  void OnMemoryFreed(const uint8_t* block, uint32_t size) override {
    if (state_.image >= block && state_.image < block + size) Forget();
  }

 private:
  void Init() {
    Silence();
    state_.module.reset();
    PlayerSettings& s = state_.settings;
    s = {pc::LoadWord(state_.block), pc::LoadWord(state_.block + 2), pc::LoadWord(state_.block + 4),
         pc::LoadWord(state_.block + 6), pc::LoadWord(state_.block + 8)};
    char event[64];
    std::snprintf(event, sizeof event, "player init %u %u %u %u 0x%x", s.device, s.separation_percent, s.dma, s.irq,
                  s.port);
    pc::Timeline(event);
  }

  void LoadModule(pc::CpuRegisters& regs) {
    Silence();
    state_.module.reset();
    const std::string name = regs.ds_dx ? regs.ds_dx : "";
    std::vector<uint8_t> bytes;
    uint16_t code = ReadModuleFile(name, bytes);
    if (code == 0) {
      state_.module = ModuleDecoder::Decode(bytes, state_.settings.separation_percent);
      if (!state_.module) code = kNotAModule;
    }
    regs.carry = code != 0;
    if (code != 0) regs.ax = code;
    pc::Timeline("player load " + name + " " + (code == 0 ? std::string("OK") : std::to_string(code)));
  }

  void Start() {
    if (!state_.module || state_.source) return;
    auto model = state_.settings.device == kSpeakerDevice ? MakeSpeakerModel() : MakeSoundBlasterModel();
    state_.source = std::make_unique<MusicSource>(*state_.module, std::move(model), state_.block + kVolumeWordOffset);
    pc::AttachSoundSource(state_.source.get());
    pc::Timeline("player start");
  }

  void Stop() {
    Silence();
    if (state_.module) state_.module->Rewind();
    pc::Timeline("player stop");
  }

  void End() {
    Silence();
    state_.module.reset();
    pc::Timeline("player end");
  }

  void Silence() {
    if (!state_.source) return;
    pc::AttachSoundSource(nullptr);
    state_.source.reset();
  }

  // The image goes away: nothing of the player may refer into it any more.
  void Forget() {
    Silence();
    state_ = PlayerState{};
  }

  PlayerState state_;
};

}  // namespace

void InstallPlayer(pc::Machine& machine) { machine.SetOverlayExecutor(std::make_unique<OverlayPlayer>()); }

}  // namespace player
