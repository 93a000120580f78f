// The demo-facing calls of pc.h, each acting on the thread's current machine.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "pc/machine.h"

namespace pc {

// Moves virtual time forward first and only then runs the time hook, so the hook sees the clock as
// it stands after the wait. Widening ms to 64 bits before the multiplication keeps a long wait
// from wrapping at 32 bits.
void Delay(uint32_t ms) {
  Machine& m = CurrentMachine();
  m.Advance(int64_t(ms) * kTicksPerMs);
  m.OnTimeHook();
}

void WaitForNextFrame() {
  Machine& m = CurrentMachine();
  // Rounds up to the next multiple of kFrameTicks, strictly later than now: from 2 frames plus 1
  // tick it goes to 3 frames, and from exactly 2 frames it also goes to 3, so a call made on a
  // boundary still waits a whole frame.
  m.AdvanceTo((m.Now() / kFrameTicks + 1) * kFrameTicks);
  m.OnTimeHook();
}

// Reads the host's wall clock in local time, not the machine's virtual time, so Delay does not
// move the result. The hundredths come from the milliseconds within the second, cut down: 987 ms
// gives 98.
TimeOfDay GetTime() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return TimeOfDay{uint8_t(local.tm_hour), uint8_t(local.tm_min), uint8_t(local.tm_sec), uint8_t(ms / 10)};
}

void BiosSetVideoMode(uint8_t mode) { CurrentMachine().SetVideoMode(mode); }

// Stores the lines as given; CursorLinesInCell maps them to the 16-line cell at scan-out.
void BiosSetCursorShape(uint8_t start_line, uint8_t end_line) {
  VgaState& vga = CurrentMachine().vga();
  vga.cursor_start = start_line;
  vga.cursor_end = end_line;
}

// The BIOS streams the block through the DAC ports as a program would: the
// write index once, then three data writes an entry, each a port access.
void BiosLoadDacBlock(uint16_t first, uint16_t count, const uint8_t* rgb) {
  // rgb must hold count * 3 bytes. The 32-bit counter matters because 65535 entries make 196605
  // writes, more than 16 bits can count.
  Machine& m = CurrentMachine();
  m.PortOut(0x3C8, uint8_t(first));
  for (uint32_t i = 0; i < uint32_t(count) * 3; ++i) m.PortOut(0x3C9, rgb[i]);
}

uint8_t* ScreenMemory() { return CurrentMachine().vga().vram.data(); }

bool KeyPressed() { return CurrentMachine().KeyPressed(); }
uint8_t ReadKey() { return CurrentMachine().ReadKey(); }

uint16_t FileOpen(std::string_view name, File& file) { return CurrentMachine().FileOpen(name, file); }
uint16_t FileRead(File& file, void* buffer, uint32_t count, uint32_t& bytes_read) {
  return CurrentMachine().FileRead(file, buffer, count, bytes_read);
}
uint16_t FileSize(File& file, uint32_t& size) { return CurrentMachine().FileSize(file, size); }
uint16_t FileSeek(File& file, uint32_t position) { return CurrentMachine().FileSeek(file, position); }
uint16_t FileClose(File& file) { return CurrentMachine().FileClose(file); }

void* GetMem(uint32_t size, std::string_view place) { return CurrentMachine().GetMem(size, place); }
void FreeMem(void* block, uint32_t size) { CurrentMachine().FreeMem(block, size); }
uint32_t HeapBytesInUse() { return CurrentMachine().HeapInUse(); }

// The message shows three digits, so code 2 prints as 002, while the timeline and the exception
// carry the code unreduced.
void RunError(uint16_t code, std::string_view place) {
  Machine& m = CurrentMachine();
  char number[8];
  std::snprintf(number, sizeof number, "%03u", unsigned(code % 1000));
  m.Stdout("Runtime error " + std::string(number) + " at " + std::string(place) + ".\n");
  m.Timeline("exit " + std::to_string(code));
  throw ProgramExit{code};
}

// Leaves by exception, so the callers' destructors run on the way out.
void Halt(int exit_code) {
  CurrentMachine().Timeline("exit " + std::to_string(exit_code));
  throw ProgramExit{exit_code};
}

void Randomize() { CurrentMachine().Randomize(); }
uint16_t RandomBelow(uint16_t n) { return CurrentMachine().RandomBelow(n); }

void AttachSoundSource(SoundSource* source) { CurrentMachine().AttachSoundSource(source); }
void Timeline(std::string_view event) { CurrentMachine().Timeline(event); }

void FarCall(uint8_t* image, uint32_t image_bytes, uint16_t offset, CpuRegisters& regs, std::string_view place) {
  CurrentMachine().FarCall(image, image_bytes, offset, regs, place);
}

}  // namespace pc
