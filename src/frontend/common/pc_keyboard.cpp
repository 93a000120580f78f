// Key presses to the BIOS keyboard buffer's codes, as the keyboard
// interrupt of a PC with a US layout makes them, and the typematic repeat.
#include "frontend/common/pc_keyboard.h"

#include <array>
#include <string>

#include "frontend/common/keyboard_names.h"

namespace frontend {

namespace {

struct ScanOfKey {
  KeyUsage scancode;
  uint8_t scan;
};

// Keys outside the typewriter block that give character code 0.
constexpr std::array<ScanOfKey, 10> kExtendedKeys{{
    {hid::HOME, 0x47}, {hid::UP, 0x48},     {hid::PAGEUP, 0x49},
    {hid::LEFT, 0x4B}, {hid::RIGHT, 0x4D},  {hid::END, 0x4F},
    {hid::DOWN, 0x50}, {hid::PAGEDOWN, 0x51}, {hid::INSERT, 0x52},
    {hid::DELETE, 0x53},
}};

// F1..F10: plain, with shift, with ctrl, with alt (the BIOS's four scan code runs).
constexpr uint8_t kF1Scan = 0x3B;
constexpr uint8_t kShiftF1Scan = 0x54;
constexpr uint8_t kCtrlF1Scan = 0x5E;
constexpr uint8_t kAltF1Scan = 0x68;

struct KeypadKey {
  KeyUsage scancode;
  char digit;
  uint8_t scan;
};
// The number pad: a digit with num lock, otherwise the extended key of its scan code.
constexpr std::array<KeypadKey, 11> kKeypadKeys{{
    {hid::KP_7, '7', 0x47}, {hid::KP_8, '8', 0x48}, {hid::KP_9, '9', 0x49},
    {hid::KP_4, '4', 0x4B}, {hid::KP_5, '5', 0x4C}, {hid::KP_6, '6', 0x4D},
    {hid::KP_1, '1', 0x4F}, {hid::KP_2, '2', 0x50}, {hid::KP_3, '3', 0x51},
    {hid::KP_0, '0', 0x52}, {hid::KP_PERIOD, '.', 0x53},
}};
// The number pad's operators type their character whatever the locks.
constexpr std::array<KeypadKey, 4> kKeypadOperators{{
    {hid::KP_DIVIDE, '/', 0x35},
    {hid::KP_MULTIPLY, '*', 0x37},
    {hid::KP_MINUS, '-', 0x4A},
    {hid::KP_PLUS, '+', 0x4E},
}};

struct CharacterKey {
  KeyUsage scancode;
  char plain;
};
// The typewriter keys other than letters and digits, by what they type unshifted.
constexpr std::array<CharacterKey, 11> kPunctuationKeys{{
    {hid::MINUS, '-'},      {hid::EQUALS, '='},     {hid::LEFTBRACKET, '['},
    {hid::RIGHTBRACKET, ']'}, {hid::BACKSLASH, '\\'}, {hid::SEMICOLON, ';'},
    {hid::APOSTROPHE, '\''}, {hid::GRAVE, '`'},      {hid::COMMA, ','},
    {hid::PERIOD, '.'},     {hid::SLASH, '/'},
}};

constexpr uint8_t kEscScan = 0x01;
constexpr uint8_t kBackspaceScan = 0x0E;
constexpr uint8_t kTabScan = 0x0F;
constexpr uint8_t kEnterScan = 0x1C;
constexpr uint8_t kSpaceScan = 0x39;
constexpr uint8_t kDigitRowFirstScan = 0x02;  // '1'
constexpr uint8_t kDigitRowLastScan = 0x0D;   // '='
constexpr uint8_t kAltDigitRowFirstScan = 0x78;

// What the key types unshifted on a US keyboard, 0 for keys outside the typewriter block.
char PlainCharacterOf(KeyUsage sc) {
  if (sc >= hid::A && sc <= hid::Z) return char('a' + (sc - hid::A));
  if (sc >= hid::N1 && sc <= hid::N9) return char('1' + (sc - hid::N1));
  if (sc == hid::N0) return '0';
  for (const CharacterKey& k : kPunctuationKeys)
    if (k.scancode == sc) return k.plain;
  return 0;
}

std::optional<pc::Key> TranslateFunctionKey(int index, KeyModifiers mods) {
  const uint8_t first = mods.alt ? kAltF1Scan : mods.ctrl ? kCtrlF1Scan : mods.shift ? kShiftF1Scan : kF1Scan;
  return pc::Key{0, uint8_t(first + index)};
}

std::optional<pc::Key> TranslateKeypad(KeyUsage sc, KeyModifiers mods) {
  for (const KeypadKey& k : kKeypadOperators)
    if (k.scancode == sc) return pc::Key{uint8_t(k.digit), k.scan};
  if (sc == hid::KP_ENTER) return pc::Key{uint8_t(mods.ctrl ? 10 : 13), kEnterScan};
  for (const KeypadKey& k : kKeypadKeys) {
    if (k.scancode != sc) continue;
    if (mods.num_lock != mods.shift) return pc::Key{uint8_t(k.digit), k.scan};
    if (sc == hid::KP_5) return std::nullopt;  // the centre key has no extended meaning
    return pc::Key{0, k.scan};
  }
  return std::nullopt;
}

std::optional<pc::Key> TranslateTypewriterKey(KeyUsage sc, KeyModifiers mods) {
  const char plain = PlainCharacterOf(sc);
  if (plain == 0) return std::nullopt;
  const auto key = KeyByName(std::string(1, plain));
  if (!key) return std::nullopt;
  const uint8_t scan = key->scan;
  const bool letter = plain >= 'a' && plain <= 'z';
  if (mods.alt) {
    if (letter) return pc::Key{0, scan};
    if (scan >= kDigitRowFirstScan && scan <= kDigitRowLastScan)
      return pc::Key{0, uint8_t(kAltDigitRowFirstScan + scan - kDigitRowFirstScan)};
    return std::nullopt;
  }
  if (mods.ctrl) {
    if (letter) return pc::Key{uint8_t(plain - 'a' + 1), scan};
    return std::nullopt;
  }
  if (letter) return pc::Key{uint8_t(mods.shift != mods.caps_lock ? plain - 'a' + 'A' : plain), scan};
  return pc::Key{uint8_t(CharacterOfScan(scan, mods.shift)), scan};
}

}  // namespace

HostAction HostActionOf(KeyUsage sc, KeyModifiers mods) {
  if (sc == hid::F11 || (mods.alt && (sc == hid::RETURN || sc == hid::KP_ENTER))) return HostAction::kFullscreen;
  if (sc == hid::PAUSE) return HostAction::kPause;
  if (sc == hid::F12) return HostAction::kScreenshot;
  // Ctrl with Alt is another chord (AltGr on many layouts): left to the PC.
  if (!mods.ctrl || mods.alt) return HostAction::kNone;
  switch (sc) {
    case hid::M: return HostAction::kMute;
    case hid::Q: return HostAction::kQuit;
    case hid::EQUALS:
    case hid::KP_PLUS: return HostAction::kVolumeUp;
    case hid::MINUS:
    case hid::KP_MINUS: return HostAction::kVolumeDown;
    case hid::LEFT: return HostAction::kPreviousScene;
    case hid::RIGHT: return HostAction::kNextScene;
    case hid::HOME: return HostAction::kShowStart;
    default: return HostAction::kNone;
  }
}

KeyUsage UsKeyTyping(char c) {
  for (KeyUsage sc = hid::A; sc <= hid::SLASH; ++sc) {
    const char plain = PlainCharacterOf(sc);
    if (plain == 0) continue;
    const auto key = KeyByName(std::string(1, plain));
    if (plain == c || (key && CharacterOfScan(key->scan, true) == c)) return sc;
  }
  return hid::UNKNOWN;
}

bool IsWindowKey(KeyUsage sc, KeyModifiers mods) { return HostActionOf(sc, mods) != HostAction::kNone; }

std::optional<pc::Key> TranslateKey(KeyUsage sc, KeyModifiers mods) {
  switch (sc) {
    case hid::ESCAPE:
      return pc::Key{27, kEscScan};
    case hid::RETURN:
      return pc::Key{uint8_t(mods.ctrl ? 10 : 13), kEnterScan};
    case hid::BACKSPACE:
      return pc::Key{uint8_t(mods.ctrl ? 127 : 8), kBackspaceScan};
    case hid::TAB:
      return pc::Key{uint8_t(mods.shift ? 0 : 9), kTabScan};
    case hid::SPACE:
      return pc::Key{32, kSpaceScan};
    default:
      break;
  }
  if (sc >= hid::F1 && sc <= hid::F10) return TranslateFunctionKey(sc - hid::F1, mods);
  for (const ScanOfKey& k : kExtendedKeys)
    if (k.scancode == sc) return pc::Key{0, k.scan};
  if (sc >= hid::KP_DIVIDE && sc <= hid::KP_PERIOD) return TranslateKeypad(sc, mods);
  return TranslateTypewriterKey(sc, mods);
}

void Typematic::Press(KeyUsage scancode, double now_ms) {
  held_ = scancode;
  next_due_ms_ = now_ms + kDelayMs;
}

void Typematic::Release(KeyUsage scancode) {
  if (scancode == held_) held_ = hid::UNKNOWN;
}

int Typematic::TakeRepeats(double now_ms) {
  // After a long stall a real keyboard would have sent them all; the BIOS
  // buffer holds 15 at most, so more are never needed.
  constexpr int kMostRepeats = 16;
  if (held_ == hid::UNKNOWN) return 0;
  int repeats = 0;
  while (next_due_ms_ <= now_ms && repeats < kMostRepeats) {
    ++repeats;
    next_due_ms_ += kPeriodMs;
  }
  if (next_due_ms_ <= now_ms) next_due_ms_ = now_ms + kPeriodMs;
  return repeats;
}

std::vector<pc::Key> Typematic::TakeRepeatedKeys(double now_ms, KeyModifiers mods) {
  const int repeats = TakeRepeats(now_ms);
  if (repeats == 0) return {};
  const auto key = TranslateKey(held_, mods);
  return key ? std::vector<pc::Key>(size_t(repeats), *key) : std::vector<pc::Key>();
}

std::optional<double> Typematic::NextDueMs() const {
  if (held_ == hid::UNKNOWN) return std::nullopt;
  return next_due_ms_;
}

}  // namespace frontend
