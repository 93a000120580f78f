// The narrow interface through which the demo reaches its PC.
//
// The demo's code (driver, setup, music, vga, scenes) includes this header and
// nothing else of the machine: BIOS calls, VGA ports and memory, the text
// console and keyboard, DOS-style files, the capped heap, the run-time error
// stop, program end, waits and the random generator. Every call acts on the
// machine that is current on the calling thread (see machine.h). What the
// player and the frontends use besides (sound sources, the timeline) is in
// pc/host_side.h.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// ---- Time -------------------------------------------------------------------

// Blocking wait; virtual time advances by exactly this much.
void Delay(uint32_t ms);

// Waits until the next displayed frame begins (the start of its vertical
// sync); used to spread a long computation over frames the viewer sees.
void WaitForNextFrame();

struct TimeOfDay {
  uint8_t hour, minute, second, hundredths;
};
TimeOfDay GetTime();

// ---- Ports (each access costs about 1 us of ISA bus time) -------------------

uint8_t PortIn(uint16_t port);
void PortOut(uint16_t port, uint8_t value);

// ---- BIOS video service, int 10h --------------------------------------------

void BiosSetVideoMode(uint8_t mode);                          // AH=00h
void BiosSetCursorShape(uint8_t start_line, uint8_t end_line);  // AH=01h, CH/CL
// AX=1012h: loads `count` DAC entries from `first` on, three bytes an entry.
void BiosLoadDacBlock(uint16_t first, uint16_t count, const uint8_t* rgb);

// Graphics memory at segment 0xA000: the 64000 bytes of the mode 0x13 frame.
constexpr uint32_t kScreenBytes = 64000;
uint8_t* ScreenMemory();

// ---- Text console (direct video writes into the 80x25 text buffer) ---------

void ConsoleInit();  // takes over the display as a program's run-time does
void TextColor(uint8_t color);       // 0..15
void TextBackground(uint8_t color);  // 0..7
void ClearScreen();
void GotoXY(uint8_t column, uint8_t row);  // 1-based
uint8_t WhereX();
uint8_t WhereY();
void Write(std::string_view text);  // code page 437 bytes
void WriteChar(char c);
void WriteNumber(uint32_t value);
void WriteLine();

// ---- Keyboard (BIOS buffer) -------------------------------------------------

bool KeyPressed();  // never removes the key
uint8_t ReadKey();  // waits; an extended key gives 0, then its scan code

// ---- DOS files, by byte position; results are DOS error codes (0 = ok) -------

namespace dos {
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyOpenFiles = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kReadFault = 30;
}  // namespace dos

struct File {
  int handle = -1;
  std::string name;
};

uint16_t FileOpen(std::string_view name, File& file);
uint16_t FileRead(File& file, void* buffer, uint32_t count, uint32_t& bytes_read);
uint16_t FileSize(File& file, uint32_t& size);
uint16_t FileSeek(File& file, uint32_t position);
uint16_t FileClose(File& file);

// ---- Heap, capped as the demo's run-time caps it ----------------------------

constexpr uint32_t kHeapBytes = 110000;
// Takes `size` bytes (zeroed) or ends the program with run-time error 203.
void* GetMem(uint32_t size, std::string_view place);
void FreeMem(void* block, uint32_t size);
uint32_t HeapBytesInUse();

// ---- Program end ------------------------------------------------------------

constexpr uint16_t kErrFileNotFound = 2;
constexpr uint16_t kErrDiskRead = 100;
constexpr uint16_t kErrHeapOverflow = 203;
constexpr uint16_t kErrRangeCheck = 201;

// Prints "Runtime error NNN at PLACE." and ends the program with exit code NNN.
[[noreturn]] void RunError(uint16_t code, std::string_view place);
// Ends the program with an exit code.
[[noreturn]] void Halt(int exit_code);

// ---- CPU: 16-bit memory words and far calls into loaded code ------------------

// One 16-bit store or load, as one MOV of an aligned word: another thread that
// reads the word (the sound output) sees the old or the new value, never half.
static_assert(std::endian::native == std::endian::little, "the PC's words are little-endian");
// (The compiler's builtins rather than std::atomic_ref, which not every
// standard library of the supported toolchains has.)
namespace detail {
void WordStored(const uint8_t* at);  // lets the current machine see the store
}  // namespace detail
inline void StoreWord(uint8_t* at, uint16_t value) {
  __atomic_store_n(reinterpret_cast<uint16_t*>(at), value, __ATOMIC_RELAXED);
  detail::WordStored(at);
}
inline uint16_t LoadWord(const uint8_t* at) {
  return __atomic_load_n(reinterpret_cast<const uint16_t*>(at), __ATOMIC_RELAXED);
}

// The registers that pass anything across a far call into loaded code. DS:DX
// is a pointer into the caller's data.
struct CpuRegisters {
  uint16_t ax = 0;
  const char* ds_dx = nullptr;
  bool carry = false;
};

// Far call into a code image at `image` (its segment, offset 0) at `offset`;
// the code sees and changes `regs`. Code that cannot run there (no valid entry
// at the offset) ends the program with run-time error 216 at `place`.
constexpr uint16_t kErrBadCodeEntry = 216;
void FarCall(uint8_t* image, uint32_t image_bytes, uint16_t offset, CpuRegisters& regs, std::string_view place);

// ---- Random generator -------------------------------------------------------

void Randomize();  // seeds once from the time of day (or the machine's fixed seed)
uint16_t RandomBelow(uint16_t n);

}  // namespace pc
