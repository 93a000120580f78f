// The virtual PC's clock, ports, keyboard buffer, heap, random generator and
// program end. The VGA card's registers are decoded here as the ports see
// them; mode sets and the picture itself live in bios_video.cpp and
// scanout.cpp, the text console in console.cpp, files in dos_files.cpp.
#include "pc/machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pc {

namespace {
thread_local Machine* g_current = nullptr;
}  // namespace

void MachineHost::OnStdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

Machine::Machine(MachineHost* host) : host_(host ? host : &default_host_) {
  ResetVgaForMode(vga_, 0x03);
}

Machine::~Machine() {
  // A program stopped with its music playing (error stop, power-off) leaves
  // the source attached; the host's sound output must let go of it before
  // the heap and the loaded code it reads from go away.
  if (sound_source_) AttachSoundSource(nullptr);
  for (auto& [block, size] : heap_blocks_) std::free(block);
  // FileClose erases the entry, so take the first one each time.
  while (!open_files_.empty()) {
    File f{open_files_.begin()->first, open_files_.begin()->second};
    FileClose(f);
  }
}

MachineScope::MachineScope(Machine& machine) : previous_(g_current) { g_current = &machine; }
MachineScope::~MachineScope() { g_current = previous_; }

// A store made with no machine current (a test's own memory) has no one to tell.
void detail::WordStored(const uint8_t* at) {
  if (g_current) g_current->OnWordStored(at);
}

Machine& CurrentMachine() {
  if (!g_current) {
    std::fputs("kvdemo: no machine is current on this thread\n", stderr);
    std::abort();
  }
  return *g_current;
}

// ---- clock ------------------------------------------------------------------

void Machine::EmitFramesTo(int64_t target) {
  while (next_sample_at_ <= target) {
    now_ = next_sample_at_;
    EmitFrame();
  }
  if (target > now_) now_ = target;
}

void Machine::TellSoundSourceTime() {
  if (sound_source_) sound_source_->OnProgramTime(now_);
}

void Machine::OnWordStored(const uint8_t* at) {
  if (at == watched_word_ && sound_source_) sound_source_->OnWatchedWordStored(now_);
}

void Machine::OnTimeHook() {
  TellSoundSourceTime();
  host_->OnTime(*this, now_);
}

void Machine::AdvanceToNextFrame() { AdvanceTo(next_sample_at_); }

// The clock stands before the next picture's start and no more than a frame
// before it, so the place in the frame needs no division.
int64_t Machine::InFrame() const {
  const int64_t in_frame = now_ - (next_sample_at_ - kPictureStartTicks - kFrameTicks);
  return in_frame >= kFrameTicks ? in_frame - kFrameTicks : in_frame;
}

bool Machine::InRetrace() const { return InFrame() < kRetraceTicks; }

void Machine::EmitFrame() {
  const uint64_t number = next_frame_++;
  next_sample_at_ = int64_t(next_frame_) * kFrameTicks + kPictureStartTicks;
  if (host_->WantsFrames()) {
    ScanOut(vga_, number, frame_);
    host_->OnFrame(frame_, number, now_);
  }
  OnTimeHook();
}

// ---- ports ------------------------------------------------------------------

// pc.h's port calls live here rather than with the others, so that the
// thread's machine and the port compile into the one call a polling loop makes.
uint8_t PortIn(uint16_t port) { return CurrentMachine().PortIn(port); }
void PortOut(uint16_t port, uint8_t value) { CurrentMachine().PortOut(port, value); }

uint8_t Machine::PortIn(uint16_t port) {
  // A wait for the retrace reads Input Status 1 in a tight loop, a frame's
  // worth of reads at a time: within the frame it is read without a call.
  if (port == 0x3DA && now_ + kPortAccessTicks < next_sample_at_) [[likely]] {
    now_ += kPortAccessTicks;
    return InputStatus1();
  }
  return ReadPort(port);
}

uint8_t Machine::ReadPort(uint16_t port) {
  Advance(kPortAccessTicks);
  switch (port) {
    case 0x3C5:
      return vga_.seq_index < vga_.seq.size() ? vga_.seq[vga_.seq_index] : 0xFF;
    case 0x3C4:
      return vga_.seq_index;
    case 0x3C7:  // DAC state: 3 after a read index was set, 0 after a write index
      return vga_.dac_reading ? 0x03 : 0x00;
    case 0x3C8:
      return vga_.dac_write_index;
    case 0x3C9: {
      const uint8_t value = vga_.dac[vga_.dac_read_index * 3u + vga_.dac_read_component];
      if (++vga_.dac_read_component == 3) {
        vga_.dac_read_component = 0;
        ++vga_.dac_read_index;
      }
      return value;
    }
    case 0x3DA:
      return InputStatus1();
    default:
      return 0xFF;
  }
}

uint8_t Machine::InputStatus1() const {
  const int64_t in_frame = InFrame();
  uint8_t status = 0;
  if (in_frame < kRetraceTicks) status |= 0x08;
  // Bit 0: display disabled, in the vertical blanking above and below the
  // 400 drawn lines and in the horizontal blanking at the end of each line.
  // (Within a frame the place fits 32 bits, where the remainder is cheaper.)
  const bool drawn_line = in_frame >= kPictureStartTicks && in_frame < kPictureEndTicks;
  if (!drawn_line || uint32_t(in_frame) % uint32_t(kLineTicks) >= kLineActiveTicks) status |= 0x01;
  return status;
}

void Machine::PortOut(uint16_t port, uint8_t value) {
  Advance(kPortAccessTicks);
  switch (port) {
    case 0x3C4:
      vga_.seq_index = value;
      break;
    case 0x3C5:
      if (vga_.seq_index < vga_.seq.size()) vga_.seq[vga_.seq_index] = value;
      break;
    case 0x3C7:
      vga_.dac_read_index = value;
      vga_.dac_read_component = 0;
      vga_.dac_reading = true;
      break;
    case 0x3C8:
      vga_.dac_write_index = value;
      vga_.dac_write_component = 0;
      vga_.dac_reading = false;
      break;
    case 0x3C9:
      // The DAC keeps the low six bits of each component.
      vga_.dac_latch[vga_.dac_write_component] = value & 0x3F;
      if (++vga_.dac_write_component == 3) {
        vga_.dac_write_component = 0;
        std::memcpy(&vga_.dac[vga_.dac_write_index * 3u], vga_.dac_latch.data(), 3);
        ++vga_.dac_write_index;
      }
      break;
    default:
      break;
  }
}

void Machine::SetVideoMode(uint8_t mode) {
  ResetVgaForMode(vga_, mode);
  char event[16];
  std::snprintf(event, sizeof event, "mode 0x%02x", mode);
  Timeline(event);
}

void Machine::Timeline(std::string_view event) { host_->OnTimeline(now_, event); }

void Machine::Stdout(std::string_view text) { host_->OnStdout(text); }

void Machine::ShowDosPrompt(std::string_view prompt_line) {
  ResetVgaForMode(vga_, 0x03);
  for (size_t i = 0; i < prompt_line.size() && i < 80; ++i)
    vga_.text[i] = uint16_t(0x0700 | uint8_t(prompt_line[i]));
  vga_.cursor_column = 0;
  vga_.cursor_row = 1;
}

// ---- keyboard -----------------------------------------------------------------

bool Machine::PushKey(Key key) {
  if (keys_.size() >= kKeyBufferSize) return false;
  keys_.push_back(key);
  return true;
}

std::optional<Key> Machine::PeekKey() const {
  if (keys_.empty()) return std::nullopt;
  return keys_.front();
}

// A key test or read sees every key typed by now, not only those the last
// frame or wait brought in: the keyboard interrupt would have stored them.
void Machine::CollectKeys() { OnTimeHook(); }

bool Machine::KeyPressed() {
  CollectKeys();
  const bool pending = pending_scan_ != 0 || !keys_.empty();
  Timeline(pending ? "keytest 1" : "keytest 0");
  return pending;
}

uint8_t Machine::ReadKey() {
  uint8_t code;
  if (pending_scan_ != 0) {
    code = pending_scan_;
    pending_scan_ = 0;
  } else {
    CollectKeys();
    while (keys_.empty()) {
      if (!host_->KeyMayArrive()) throw PowerOff{kStatusNoKeyLeft, "the program waits for a key and no key is left"};
      AdvanceToNextFrame();
    }
    const Key key = keys_.front();
    keys_.pop_front();
    code = key.code;
    if (code == 0) pending_scan_ = key.scan;
  }
  char event[24];
  std::snprintf(event, sizeof event, "readkey %u", code);
  Timeline(event);
  return code;
}

// ---- heap -------------------------------------------------------------------

void* Machine::GetMem(uint32_t size, std::string_view place) {
  if (size > kHeapBytes - heap_in_use_) RunError(kErrHeapOverflow, place);
  void* block = std::calloc(1, size ? size : 1);
  if (!block) RunError(kErrHeapOverflow, place);
  heap_blocks_[block] = size;
  heap_in_use_ += size;
  return block;
}

void Machine::FreeMem(void* block, uint32_t size) {
  auto it = heap_blocks_.find(block);
  if (it == heap_blocks_.end() || it->second != size) {
    // A free that does not match a block taken is the run-time's invalid pointer stop.
    RunError(204, "FreeMem");
  }
  if (overlay_executor_) overlay_executor_->OnMemoryFreed(static_cast<const uint8_t*>(block), size);
  heap_in_use_ -= size;
  heap_blocks_.erase(it);
  std::free(block);
}

// ---- random -----------------------------------------------------------------

void Machine::Randomize() {
  if (fixed_seed_) {
    rand_seed_ = *fixed_seed_;
    return;
  }
  const TimeOfDay t = GetTime();
  rand_seed_ = (uint32_t(t.hour) << 24) | (uint32_t(t.minute) << 16) |
               (uint32_t(t.second) << 8) | t.hundredths;
}

uint16_t Machine::RandomBelow(uint16_t n) {
  rand_seed_ = rand_seed_ * 0x08088405u + 1u;
  if (n == 0) return 0;
  return uint16_t((rand_seed_ >> 16) % n);
}

// ---- sound ------------------------------------------------------------------

void Machine::AttachSoundSource(SoundSource* source) {
  // The old source learns of the last writes before it goes, the new one of
  // its start before any output can render from it.
  TellSoundSourceTime();
  sound_source_ = source;
  watched_word_ = source ? source->WatchedWord() : nullptr;
  TellSoundSourceTime();
  host_->OnSoundSource(source, now_);
}

int Machine::EndSound(int status) {
  if (!sound_source_) return status;
  try {
    AttachSoundSource(nullptr);
  } catch (const PowerOff& off) {
    power_off_reason_ = off.reason;
    return off.status;
  }
  return status;
}

// ---- loaded code ------------------------------------------------------------

void Machine::FarCall(uint8_t* image, uint32_t image_bytes, uint16_t offset, CpuRegisters& regs,
                      std::string_view place) {
  // Without an executor no overlay code can run at all.
  if (!overlay_executor_) RunError(kErrBadCodeEntry, place);
  overlay_executor_->FarCall(image, image_bytes, offset, regs, place);
}

}  // namespace pc
