// The boot line with its progress squares, then the full-screen sound setup
// menu: five items moved through with Up/Down, changed with Space, left with
// F1 (start the show) or ESC (end the program). Texts are code page 437 bytes.
#include "setup/menu.h"

#include <array>
#include <string_view>

#include "pc/pc.h"
#include "setup/console.h"

SoundSettingsRecord SoundSettings;

namespace {

constexpr std::string_view kBootText = "Kestrovan Init.";
constexpr std::string_view kProgressSquare = "\xFE";
constexpr std::string_view kFullBlock = "\xDB";

// Wait after each progress square (columns 1..18), then the closing wait.
constexpr std::array<uint32_t, 18> kSquareWaitMs{0,   0,   0,  0,  0,  800, 100, 100, 50,
                                                 50,  50,  50, 50, 50, 50,  50,  50,  50};
constexpr uint32_t kBootTailMs = 300;

constexpr uint32_t BootLineMs() {
  uint32_t sum = kBootTailMs;
  for (uint32_t ms : kSquareWaitMs) sum += ms;
  return sum;
}
static_assert(BootLineMs() == 1800);

// Text colours by number.
constexpr uint8_t kBlack = 0;
constexpr uint8_t kBlue = 1;
constexpr uint8_t kCyan = 3;
constexpr uint8_t kMagenta = 5;
constexpr uint8_t kYellow = 14;
constexpr uint8_t kWhite = 15;

constexpr int kColumns = 80;
constexpr std::string_view kTitle = "KesTrOVan Wubbbbular Demo - Part I";
static_assert(kTitle.size() == 34);
constexpr int kTitleColumn = 22;

constexpr int kHelpColumn = 10;
constexpr int kHelpFirstRow = 18;
// The help lines (ä is 0x84, ü is 0x81); the literals are split after each
// escape so that no following letter is read as a hex digit.
constexpr std::array<std::string_view, 3> kHelpLines{
    "Mit \"SPACE\" ausw\x84"
    "hlen , mit \"Pfeil-Oben\"  und \"Pfeil-Unten\"",
    "Men\x81"
    "punkt  anw\x84"
    "hlen , mit \"F1\"  starten und  mit  \"ESC\" ab-",
    "brechen.",
};
static_assert(kHelpLines[0].size() == 59 && kHelpLines[1].size() == 59 && kHelpLines[2].size() == 8);

constexpr std::string_view kCredits = "Made by Kestrovan '94";
static_assert(kCredits.size() == 21);
constexpr int kCreditsColumn = 28;
constexpr int kCreditsRow = 22;

// The menu items in screen order: row, label at column 8, blanks written at
// column 23 before the value.
struct MenuItem {
  int row;
  std::string_view label;
  int blanks;
};
constexpr std::array<MenuItem, 5> kItems{{
    {4, "Sounddevice : ", 12},
    {6, "  DMA-Kanal : ", 1},
    {8, "  Interrupt : ", 1},
    {10, " Basis-Adr. : ", 3},
    {12, "Auswahl MOD : ", 26},
}};
constexpr int kDevice = 0, kDma = 1, kIrq = 2, kPort = 3, kTune = 4;
constexpr int kItemCount = int(kItems.size());
constexpr int kLabelColumn = 8;
constexpr int kValueColumn = 23;
constexpr int kMarkerColumn = 5;
static_assert([] {
  for (const MenuItem& item : kItems)
    if (item.label.size() != 14 || item.label[20 - kLabelColumn] != ':') return false;
  return true;
}());

// Value cycles of Space: each entry is followed by the next one.
constexpr std::array<uint8_t, 3> kDmaCycle{1, 3, 0};
constexpr std::array<uint8_t, 3> kIrqCycle{5, 7, 1};
constexpr std::array<std::string_view, 3> kPortCycle{"$220", "$240", "$200"};

// The accepted codes, each judged alone (0 prefixes of extended keys are not).
constexpr uint8_t kEscCode = 27;
constexpr uint8_t kSpaceCode = 32;
constexpr uint8_t kF1Scan = 59;
constexpr uint8_t kUpScan = 72;
constexpr uint8_t kDownScan = 80;

template <class T, size_t N>
T NextInCycle(const std::array<T, N>& cycle, T value) {
  for (size_t i = 0; i < N; ++i)
    if (cycle[i] == value) return cycle[(i + 1) % N];
  return value;
}

void UseColours(uint8_t background, uint8_t foreground) {
  pc::TextBackground(background);
  pc::TextColor(foreground);
}

void WriteBootLine() {
  pc::Write(kBootText);
  pc::WriteLine();
  const int row = pc::WhereY();
  for (size_t i = 0; i < kSquareWaitMs.size(); ++i) {
    WriteAt(int(i) + 1, row, kProgressSquare);
    if (kSquareWaitMs[i] != 0) pc::Delay(kSquareWaitMs[i]);
  }
  pc::Delay(kBootTailMs);
}

void DrawMenuScreen() {
  UseColours(kMagenta, kBlue);
  pc::ClearScreen();
  for (int column = 1; column <= kColumns; ++column) WriteAt(column, 1, kFullBlock);
  UseColours(kBlue, kBlack);
  WriteAt(kTitleColumn, 1, kTitle);
  DrawBox(8, 17, 71, 23, kBlue, kYellow);
  pc::TextColor(kCyan);
  for (size_t i = 0; i < kHelpLines.size(); ++i) WriteAt(kHelpColumn, kHelpFirstRow + int(i), kHelpLines[i]);
  WriteAt(kCreditsColumn, kCreditsRow, kCredits);
}

void SetFirstSettings() {
  SoundSettings.DeviceName = "SoundBlaster";
  SoundSettings.BasePort = "$220";
  SoundSettings.TuneName = "Melody";
  SoundSettings.DmaChannel = 1;
  SoundSettings.IrqNumber = 5;
}

void WriteValue(int item) {
  pc::GotoXY(kValueColumn, uint8_t(kItems[item].row));
  switch (item) {
    case kDevice: pc::Write(SoundSettings.DeviceName); break;
    case kDma: pc::WriteNumber(SoundSettings.DmaChannel); break;
    case kIrq: pc::WriteNumber(SoundSettings.IrqNumber); break;
    case kPort: pc::Write(SoundSettings.BasePort); break;
    case kTune: pc::Write(SoundSettings.TuneName); break;
  }
}

void ShowItems() {
  for (int item = 0; item < kItemCount; ++item) {
    UseColours(kMagenta, kYellow);
    WriteAt(kLabelColumn, kItems[item].row, kItems[item].label);
    pc::TextColor(kBlack);
    WriteValue(item);
  }
}

void ChangeValue(int item) {
  SoundSettingsRecord& s = SoundSettings;
  switch (item) {
    case kDevice: s.DeviceName = s.DeviceName == "Speaker" ? "SoundBlaster" : "Speaker"; break;
    case kDma: s.DmaChannel = NextInCycle(kDmaCycle, s.DmaChannel); break;
    case kIrq: s.IrqNumber = NextInCycle(kIrqCycle, s.IrqNumber); break;
    case kPort: s.BasePort = std::string(NextInCycle(kPortCycle, std::string_view(s.BasePort))); break;
    case kTune: s.TuneName = s.TuneName == "Melody" ? "Tandor" : "Melody"; break;
  }
}

// Moves the marker to `item` and writes its value over its blanks.
void EnterItem(int item) {
  const int above = (item + kItemCount - 1) % kItemCount;
  const int below = (item + 1) % kItemCount;
  WriteAt(kMarkerColumn, kItems[above].row, "  ");
  WriteAt(kMarkerColumn, kItems[below].row, "  ");
  WriteAt(kMarkerColumn, kItems[item].row, ">>");
  WriteAt(kValueColumn, kItems[item].row, std::string(size_t(kItems[item].blanks), ' '));
  WriteValue(item);
}

uint8_t ReadMenuKey() {
  for (;;) {
    const uint8_t code = pc::ReadKey();
    if (code == kEscCode || code == kSpaceCode || code == kF1Scan || code == kUpScan || code == kDownScan)
      return code;
  }
}

[[noreturn]] void ExitToDos() {
  UseColours(kBlack, kWhite);
  pc::ClearScreen();
  ShowCursor();
  pc::Halt(0);
}

}  // namespace

void SetupMenu() {
  WriteBootLine();
  DrawMenuScreen();
  SetFirstSettings();
  ShowItems();
  int item = kDevice;
  for (;;) {
    EnterItem(item);
    switch (ReadMenuKey()) {
      case kEscCode: ExitToDos();
      case kUpScan: item = (item + kItemCount - 1) % kItemCount; break;
      case kDownScan: item = (item + 1) % kItemCount; break;
      case kSpaceCode: ChangeValue(item); break;
      default: return;  // F1
    }
  }
}
