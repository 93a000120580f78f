// SDL key presses to the BIOS keyboard buffer's codes, as the keyboard
// interrupt of a PC with a US layout makes them, and the typematic repeat.
#include "frontend/kvdemo_keys.h"

#include <array>
#include <string>

#include "frontend/capture_keys.h"

namespace window {

namespace {

struct ScanOfKey {
  SDL_Scancode scancode;
  uint8_t scan;
};

// Keys outside the typewriter block that give character code 0.
constexpr std::array<ScanOfKey, 10> kExtendedKeys{{
    {SDL_SCANCODE_HOME, 0x47}, {SDL_SCANCODE_UP, 0x48},     {SDL_SCANCODE_PAGEUP, 0x49},
    {SDL_SCANCODE_LEFT, 0x4B}, {SDL_SCANCODE_RIGHT, 0x4D},  {SDL_SCANCODE_END, 0x4F},
    {SDL_SCANCODE_DOWN, 0x50}, {SDL_SCANCODE_PAGEDOWN, 0x51}, {SDL_SCANCODE_INSERT, 0x52},
    {SDL_SCANCODE_DELETE, 0x53},
}};

// F1..F10: plain, with shift, with ctrl, with alt (the BIOS's four scan code runs).
constexpr uint8_t kF1Scan = 0x3B;
constexpr uint8_t kShiftF1Scan = 0x54;
constexpr uint8_t kCtrlF1Scan = 0x5E;
constexpr uint8_t kAltF1Scan = 0x68;

struct KeypadKey {
  SDL_Scancode scancode;
  char digit;
  uint8_t scan;
};
// The number pad: a digit with num lock, otherwise the extended key of its scan code.
constexpr std::array<KeypadKey, 11> kKeypadKeys{{
    {SDL_SCANCODE_KP_7, '7', 0x47}, {SDL_SCANCODE_KP_8, '8', 0x48}, {SDL_SCANCODE_KP_9, '9', 0x49},
    {SDL_SCANCODE_KP_4, '4', 0x4B}, {SDL_SCANCODE_KP_5, '5', 0x4C}, {SDL_SCANCODE_KP_6, '6', 0x4D},
    {SDL_SCANCODE_KP_1, '1', 0x4F}, {SDL_SCANCODE_KP_2, '2', 0x50}, {SDL_SCANCODE_KP_3, '3', 0x51},
    {SDL_SCANCODE_KP_0, '0', 0x52}, {SDL_SCANCODE_KP_PERIOD, '.', 0x53},
}};
// The number pad's operators type their character whatever the locks.
constexpr std::array<KeypadKey, 4> kKeypadOperators{{
    {SDL_SCANCODE_KP_DIVIDE, '/', 0x35},
    {SDL_SCANCODE_KP_MULTIPLY, '*', 0x37},
    {SDL_SCANCODE_KP_MINUS, '-', 0x4A},
    {SDL_SCANCODE_KP_PLUS, '+', 0x4E},
}};

struct CharacterKey {
  SDL_Scancode scancode;
  char plain;
};
// The typewriter keys other than letters and digits, by what they type unshifted.
constexpr std::array<CharacterKey, 11> kPunctuationKeys{{
    {SDL_SCANCODE_MINUS, '-'},      {SDL_SCANCODE_EQUALS, '='},     {SDL_SCANCODE_LEFTBRACKET, '['},
    {SDL_SCANCODE_RIGHTBRACKET, ']'}, {SDL_SCANCODE_BACKSLASH, '\\'}, {SDL_SCANCODE_SEMICOLON, ';'},
    {SDL_SCANCODE_APOSTROPHE, '\''}, {SDL_SCANCODE_GRAVE, '`'},      {SDL_SCANCODE_COMMA, ','},
    {SDL_SCANCODE_PERIOD, '.'},     {SDL_SCANCODE_SLASH, '/'},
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
char PlainCharacterOf(SDL_Scancode sc) {
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return char('a' + (sc - SDL_SCANCODE_A));
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return char('1' + (sc - SDL_SCANCODE_1));
  if (sc == SDL_SCANCODE_0) return '0';
  for (const CharacterKey& k : kPunctuationKeys)
    if (k.scancode == sc) return k.plain;
  return 0;
}

std::optional<pc::Key> TranslateFunctionKey(int index, KeyModifiers mods) {
  const uint8_t first = mods.alt ? kAltF1Scan : mods.ctrl ? kCtrlF1Scan : mods.shift ? kShiftF1Scan : kF1Scan;
  return pc::Key{0, uint8_t(first + index)};
}

std::optional<pc::Key> TranslateKeypad(SDL_Scancode sc, KeyModifiers mods) {
  for (const KeypadKey& k : kKeypadOperators)
    if (k.scancode == sc) return pc::Key{uint8_t(k.digit), k.scan};
  if (sc == SDL_SCANCODE_KP_ENTER) return pc::Key{uint8_t(mods.ctrl ? 10 : 13), kEnterScan};
  for (const KeypadKey& k : kKeypadKeys) {
    if (k.scancode != sc) continue;
    if (mods.num_lock != mods.shift) return pc::Key{uint8_t(k.digit), k.scan};
    if (sc == SDL_SCANCODE_KP_5) return std::nullopt;  // the centre key has no extended meaning
    return pc::Key{0, k.scan};
  }
  return std::nullopt;
}

std::optional<pc::Key> TranslateTypewriterKey(SDL_Scancode sc, KeyModifiers mods) {
  const char plain = PlainCharacterOf(sc);
  if (plain == 0) return std::nullopt;
  const auto key = capture::KeyByName(std::string(1, plain));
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
  return pc::Key{uint8_t(capture::CharacterOfScan(scan, mods.shift)), scan};
}

}  // namespace

KeyModifiers ModifiersOf(uint16_t sdl_mod) {
  return KeyModifiers{(sdl_mod & KMOD_SHIFT) != 0, (sdl_mod & KMOD_CTRL) != 0, (sdl_mod & KMOD_ALT) != 0,
                      (sdl_mod & KMOD_CAPS) != 0, (sdl_mod & KMOD_NUM) != 0};
}

bool IsWindowKey(SDL_Scancode sc, KeyModifiers mods) {
  if (sc == SDL_SCANCODE_F11) return true;
  return mods.alt && (sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER);
}

std::optional<pc::Key> TranslateKey(SDL_Scancode sc, KeyModifiers mods) {
  switch (sc) {
    case SDL_SCANCODE_ESCAPE:
      return pc::Key{27, kEscScan};
    case SDL_SCANCODE_RETURN:
      return pc::Key{uint8_t(mods.ctrl ? 10 : 13), kEnterScan};
    case SDL_SCANCODE_BACKSPACE:
      return pc::Key{uint8_t(mods.ctrl ? 127 : 8), kBackspaceScan};
    case SDL_SCANCODE_TAB:
      return pc::Key{uint8_t(mods.shift ? 0 : 9), kTabScan};
    case SDL_SCANCODE_SPACE:
      return pc::Key{32, kSpaceScan};
    default:
      break;
  }
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F10) return TranslateFunctionKey(sc - SDL_SCANCODE_F1, mods);
  for (const ScanOfKey& k : kExtendedKeys)
    if (k.scancode == sc) return pc::Key{0, k.scan};
  if (sc >= SDL_SCANCODE_KP_DIVIDE && sc <= SDL_SCANCODE_KP_PERIOD) return TranslateKeypad(sc, mods);
  return TranslateTypewriterKey(sc, mods);
}

void Typematic::Press(SDL_Scancode scancode, double now_ms) {
  held_ = scancode;
  next_due_ms_ = now_ms + kDelayMs;
}

void Typematic::Release(SDL_Scancode scancode) {
  if (scancode == held_) held_ = SDL_SCANCODE_UNKNOWN;
}

int Typematic::TakeRepeats(double now_ms) {
  // After a long stall a real keyboard would have sent them all; the BIOS
  // buffer holds 15 at most, so more are never needed.
  constexpr int kMostRepeats = 16;
  if (held_ == SDL_SCANCODE_UNKNOWN) return 0;
  int repeats = 0;
  while (next_due_ms_ <= now_ms && repeats < kMostRepeats) {
    ++repeats;
    next_due_ms_ += kPeriodMs;
  }
  if (next_due_ms_ <= now_ms) next_due_ms_ = now_ms + kPeriodMs;
  return repeats;
}

std::optional<double> Typematic::NextDueMs() const {
  if (held_ == SDL_SCANCODE_UNKNOWN) return std::nullopt;
  return next_due_ms_;
}

}  // namespace window
