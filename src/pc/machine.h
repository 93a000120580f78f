// The virtual PC as a whole: one clock, the VGA card, the keyboard buffer, the
// text console state, DOS files, the heap and the random generator, plus the
// host hooks through which a frontend sees frames, timeline events, sound and
// stdout, and feeds keys in.
//
// Time is virtual. It advances only when the program waits (Delay, key waits)
// or touches a port (about 1 us each, as on the ISA bus). The VGA runs at
// 25.175 MHz / (800 x 449) = 70.086 frames a second; a frame starts with the
// 2-line vertical sync (the retrace bit of 0x3DA), and its picture is sampled
// when the first visible line is scanned, 37 lines later.
//
// What a frontend must do for the machine (the host contract):
//  1. Before Run: make the data folder the current directory
//     (SetCurrentDirectory) and install the module player
//     (player::InstallPlayer), or the overlay's far calls find no entries.
//  2. Run the demo on one thread: Run([] { RunDemo(); }) returns the exit
//     status. Every MachineHost hook is called on that thread.
//  3. In OnTime (every frame, wait and key test, a time possibly seen
//     again): push keys (PushKey), render sound up to the time, hold back to
//     the wall clock if the show is live, or stop the run by throwing
//     PowerOff{status, reason}.
//  4. Answer KeyMayArrive: false when no key can ever come; the run then
//     stops with kStatusNoKeyLeft.
//  5. Say in WantsFrames whether the frame being emitted is wanted, and
//     treat a frame as new only when SameScanOut says its picture changed
//     (the cursor's and the blink attribute's turns count).
//  6. Take the timeline (OnTimeline), the program's DOS output (OnStdout)
//     and the sound source (OnSoundSource, rendered on a sound thread of the
//     frontend's or in virtual time).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/host_side.h"
#include "pc/pc.h"

namespace pc {

// Clock ticks: 1/1007000000 s, the least unit in which both a microsecond
// (1007 ticks) and a VGA dot (40 ticks) are whole.
constexpr int64_t kTicksPerSecond = 1'007'000'000;
constexpr int64_t kTicksPerUs = 1007;
constexpr int64_t kTicksPerMs = 1'007'000;
constexpr int64_t kTicksPerDot = 40;
constexpr int64_t kDotsPerLine = 800;
constexpr int64_t kLinesPerFrame = 449;
constexpr int64_t kFrameTicks = kDotsPerLine * kLinesPerFrame * kTicksPerDot;  // 14268.12 us
constexpr int64_t kRetraceTicks = 2 * kDotsPerLine * kTicksPerDot;              // 63.6 us
constexpr int64_t kPictureStartTicks = 37 * kDotsPerLine * kTicksPerDot;        // 1.176 ms
constexpr int64_t kPictureEndTicks = (37 + 400) * kDotsPerLine * kTicksPerDot;  // 400 lines drawn
constexpr int64_t kLineTicks = kDotsPerLine * kTicksPerDot;
constexpr int64_t kLineActiveTicks = 640 * kTicksPerDot;  // then horizontal blanking
constexpr int64_t kPortAccessTicks = kTicksPerUs;
constexpr double kFramesPerSecond = double(kTicksPerSecond) / double(kFrameTicks);

inline double TicksToMs(int64_t ticks) { return double(ticks) / double(kTicksPerMs); }

// What the VGA card holds. Text mode keeps its cells in `text` (character in
// the low byte, attribute in the high byte); mode 0x13 keeps its frame in vram.
struct VgaState {
  uint8_t mode = 0x03;
  std::array<uint8_t, 65536> vram{};
  std::array<uint16_t, 80 * 25> text{};
  std::array<uint8_t, 768> dac{};  // 6-bit components
  uint8_t dac_write_index = 0;
  uint8_t dac_read_index = 0;
  uint8_t dac_write_component = 0;
  uint8_t dac_read_component = 0;
  bool dac_reading = false;  // the last index written was the read index (0x3C7)
  std::array<uint8_t, 3> dac_latch{};
  uint8_t seq_index = 0;
  std::array<uint8_t, 5> seq{};  // seq[1] is the Clocking Mode register (bit 5: screen off)
  std::array<uint8_t, 16> attribute_palette{};
  uint8_t cursor_column = 0;  // 0-based
  uint8_t cursor_row = 0;
  uint8_t cursor_start = 6;  // as programmed through int 10h AH=01h (8-line cell)
  uint8_t cursor_end = 7;

  bool ScreenOff() const { return (seq[1] & 0x20) != 0; }
};

// One displayed frame as the monitor shows it: 320x200 or 720x400 RGB.
struct Frame {
  int width = 0;
  int height = 0;
  uint8_t mode = 0x03;
  bool visible = true;
  std::vector<uint8_t> rgb;
};

// Turns the card's state into the RGB picture of frame `frame_number` (the
// number drives the cursor and text blink). Defined in scanout.cpp.
void ScanOut(const VgaState& vga, uint64_t frame_number, Frame& out);
// The text mode's cursor and character blink turn at multiples of this many
// frames (the cursor's period is two turns, the characters' four); nothing
// else of the frame number is seen in a picture.
constexpr uint64_t kBlinkTurnFrames = 16;
// Whether `now` scanned out at `frame` shows the picture that `before` showed
// when it was scanned out at an earlier frame, the picture having stood since:
// all that the scan-out reads is the same and `frame` turns no blink. A
// frontend that scans out only when this is false shows every change.
bool SameScanOut(const VgaState& before, const VgaState& now, uint64_t frame);
// Sets the card to a BIOS video mode: memory cleared, standard palette and
// registers. Defined in bios_video.cpp.
void ResetVgaForMode(VgaState& vga, uint8_t mode);

// What the screen shows when the demo is started, as from a DOS prompt.
constexpr std::string_view kDosPromptLine = "C:\\KVDEMO>kvdemo";

struct Key {
  uint8_t code;  // character code, 0 for an extended key
  uint8_t scan;  // set-1 scan code
};

// Thrown through the demo's stack to end the program; Machine::Run catches it.
struct ProgramExit {
  int code;
};
// Thrown when the host stops the run from outside (window closed, capture
// limit reached); `status` is the host's own exit status.
struct PowerOff {
  int status;
  std::string reason;
};
// The machine's own status when the program waits for a key that cannot come.
constexpr int kStatusNoKeyLeft = 125;

// What a frontend supplies. All hooks run on the program's thread.
class MachineHost {
 public:
  virtual ~MachineHost() = default;
  virtual bool WantsFrames() { return false; }
  virtual void OnFrame(const Frame& /*frame*/, uint64_t /*frame_number*/, int64_t /*ticks*/) {}
  virtual void OnTimeline(int64_t /*ticks*/, std::string_view /*event*/) {}
  // Called at every frame, after every wait and before every key test and key
  // read (which may repeat a time already seen): the place to inject keys,
  // render sound up to `ticks`, hold back to the wall clock, or stop the run
  // (throw PowerOff).
  virtual void OnTime(class Machine& /*machine*/, int64_t /*ticks*/) {}
  // The program waits for a key and none is buffered. Return false when no key
  // can ever come; the machine then stops the run.
  virtual bool KeyMayArrive() { return false; }
  virtual void OnStdout(std::string_view text);
  virtual void OnSoundSource(SoundSource* /*source*/, int64_t /*ticks*/) {}
};

// Runs the code of an overlay that the program loaded and calls far: a build
// for this host cannot run the image's 16-bit code, so the executor reads the
// entry it finds at the offset and carries it out natively. A frontend or test
// installs one on the machine; all calls come on the program's thread.
class OverlayExecutor {
 public:
  virtual ~OverlayExecutor() = default;
  // Carries out the entry at `offset` of the image; ends the program through
  // RunError(kErrBadCodeEntry, place) when no valid entry is there.
  virtual void FarCall(uint8_t* image, uint32_t image_bytes, uint16_t offset, CpuRegisters& regs,
                       std::string_view place) = 0;
  // A heap block is about to be freed: nothing may refer into it any more.
  virtual void OnMemoryFreed(const uint8_t* /*block*/, uint32_t /*size*/) {}
};

class Machine {
 public:
  explicit Machine(MachineHost* host = nullptr);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Runs `program` with this machine current on the calling thread; returns
  // the program's exit code, or the host's status on PowerOff.
  template <class F>
  int Run(F&& program);
  // Why the last Run was stopped from outside, empty if the program ended.
  const std::string& PowerOffReason() const { return power_off_reason_; }

  // ---- clock ----
  int64_t Now() const { return now_; }
  double NowMs() const { return TicksToMs(now_); }
  // Inline: every port access moves the clock, and most moves stay inside
  // the frame.
  void Advance(int64_t ticks) { AdvanceTo(now_ + ticks); }
  void AdvanceTo(int64_t ticks) {
    if (ticks >= next_sample_at_) {
      EmitFramesTo(ticks);
    } else if (ticks > now_) {
      now_ = ticks;
    }
  }
  void AdvanceToNextFrame();
  // The host's time hook at the present time (after a wait), the sound
  // source told of the time first.
  void OnTimeHook();
  // The program stored a word at `at`: a store to the sound source's watched
  // word is told to the source with its time.
  void OnWordStored(const uint8_t* at);
  bool InRetrace() const;
  uint64_t FramesShown() const { return next_frame_; }

  // ---- pieces ----
  VgaState& vga() { return vga_; }
  const VgaState& vga() const { return vga_; }
  MachineHost* host() { return host_; }

  // Puts a key into the BIOS buffer as the keyboard interrupt does; a key
  // that does not fit (15 keys) is lost, with the PC's beep.
  bool PushKey(Key key);
  size_t KeysBuffered() const { return keys_.size(); }
  std::optional<Key> PeekKey() const;
  static constexpr size_t kKeyBufferSize = 15;

  void SetFixedSeed(uint32_t seed) { fixed_seed_ = seed; }
  uint32_t RandSeed() const { return rand_seed_; }
  void SetRandSeed(uint32_t seed) { rand_seed_ = seed; }

  // Writes the start-up screen: a command-prompt line, cursor on the next row.
  void ShowDosPrompt(std::string_view prompt_line = kDosPromptLine);

  // ---- used by the pc.h functions ----
  uint8_t PortIn(uint16_t port);
  void PortOut(uint16_t port, uint8_t value);
  void SetVideoMode(uint8_t mode);
  void Timeline(std::string_view event);
  void Stdout(std::string_view text);

  // Console state
  uint8_t text_attr = 0x07;

  // Keyboard
  bool KeyPressed();
  uint8_t ReadKey();

  // Files. Relative names are looked up in the current directory: the
  // host's choice (the demo's data folder), else the process's own.
  void SetCurrentDirectory(std::string host_directory) { current_directory_ = std::move(host_directory); }
  const std::string& CurrentDirectory() const { return current_directory_; }
  std::string HostPath(std::string_view name) const;
  uint16_t FileOpen(std::string_view name, File& file);
  uint16_t FileRead(File& file, void* buffer, uint32_t count, uint32_t& bytes_read);
  uint16_t FileSize(File& file, uint32_t& size);
  uint16_t FileSeek(File& file, uint32_t position);
  uint16_t FileClose(File& file);
  int OpenFileCount() const { return int(open_files_.size()); }
  // A file held in memory instead of on the host's disk: a name opened
  // exactly as given finds it before any host path is tried. Replaces a file
  // of the same name; files already open on it keep reading the old bytes.
  // Defined in memory_files.cpp.
  void AddMemoryFile(std::string name, std::vector<uint8_t> bytes);

  // Heap
  void* GetMem(uint32_t size, std::string_view place);
  void FreeMem(void* block, uint32_t size);
  uint32_t HeapInUse() const { return heap_in_use_; }

  // Random
  void Randomize();
  uint16_t RandomBelow(uint16_t n);

  // Sound
  void AttachSoundSource(SoundSource* source);
  SoundSource* sound_source() const { return sound_source_; }

  // Loaded code
  void SetOverlayExecutor(std::unique_ptr<OverlayExecutor> executor) { overlay_executor_ = std::move(executor); }
  OverlayExecutor* overlay_executor() const { return overlay_executor_.get(); }
  void FarCall(uint8_t* image, uint32_t image_bytes, uint16_t offset, CpuRegisters& regs, std::string_view place);

 private:
  void EmitFrame();
  void CollectKeys();
  void TellSoundSourceTime();
  uint16_t OpenFailed(const std::string& name, uint16_t code);
  // The program is over: a source it left attached (music still playing at a
  // run-time error or power-off) is detached, so that no sound thread renders
  // from the player or its image once they are freed. Returns `status`, or
  // the host's status if it stops the machine while taking the detach.
  int EndSound(int status);

  MachineHost* host_;
  MachineHost default_host_;
  // Emits every frame whose picture starts by `ticks`, then moves there.
  void EmitFramesTo(int64_t ticks);
  int64_t InFrame() const;  // now_ % kFrameTicks
  uint8_t InputStatus1() const;  // port 0x3DA: retrace and display-disabled bits
  uint8_t ReadPort(uint16_t port);  // PortIn of any port, frames emitted on the way

  int64_t now_ = 0;
  uint64_t next_frame_ = 0;
  int64_t next_sample_at_ = kPictureStartTicks;  // where frame next_frame_'s picture starts
  VgaState vga_;
  Frame frame_;
  std::deque<Key> keys_;
  uint8_t pending_scan_ = 0;  // second half of an extended key being read
  std::map<int, std::string> open_files_;
  // Memory files by name, and the open ones by handle (negative, so they
  // never meet a host descriptor).
  struct MemoryFile {
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    uint32_t position = 0;
  };
  std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>, std::less<>> memory_files_;
  std::map<int, MemoryFile> open_memory_files_;
  static bool IsMemoryHandle(int handle) { return handle <= -2; }
  bool OpenMemoryFile(std::string_view name, File& file);
  uint16_t ReadMemoryFile(File& file, void* buffer, uint32_t count, uint32_t& bytes_read);
  uint16_t MemoryFileSize(File& file, uint32_t& size);
  uint16_t SeekMemoryFile(File& file, uint32_t position);
  uint16_t CloseMemoryFile(File& file);
  std::string current_directory_;
  std::map<void*, uint32_t> heap_blocks_;
  uint32_t heap_in_use_ = 0;
  std::optional<uint32_t> fixed_seed_;
  uint32_t rand_seed_ = 0;
  SoundSource* sound_source_ = nullptr;
  const uint8_t* watched_word_ = nullptr;  // the source's: a store to it is told at once
  std::string power_off_reason_;
  // Last, so that it goes first: what it holds may still be attached above.
  std::unique_ptr<OverlayExecutor> overlay_executor_;

  friend class MachineScope;
};

// Makes a machine current on this thread for the scope's lifetime.
class MachineScope {
 public:
  explicit MachineScope(Machine& machine);
  ~MachineScope();
  MachineScope(const MachineScope&) = delete;
  MachineScope& operator=(const MachineScope&) = delete;

 private:
  Machine* previous_;
};

Machine& CurrentMachine();

template <class F>
int Machine::Run(F&& program) {
  MachineScope scope(*this);
  int status = 0;
  try {
    program();
  } catch (const ProgramExit& exit) {
    status = exit.code;
  } catch (const PowerOff& off) {
    power_off_reason_ = off.reason;
    status = off.status;
  }
  return EndSound(status);
}

}  // namespace pc
