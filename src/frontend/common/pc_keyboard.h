// The host's keyboard as a PC keyboard: key presses, named by their USB HID
// usage (the numbering SDL's scancodes and the browser's key codes map to),
// to BIOS key codes (character code and set-1 scan code, US layout), and the
// keyboard's own typematic repeat of the last key held.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "pc/machine.h"

namespace frontend {

// A key by its USB HID usage on the keyboard page (0x07).
using KeyUsage = uint16_t;

namespace hid {
constexpr KeyUsage UNKNOWN = 0;
constexpr KeyUsage A = 4, M = 16, Q = 20, Z = 29;
constexpr KeyUsage N1 = 30, N9 = 38, N0 = 39;
constexpr KeyUsage RETURN = 40, ESCAPE = 41, BACKSPACE = 42, TAB = 43, SPACE = 44;
constexpr KeyUsage MINUS = 45, EQUALS = 46, LEFTBRACKET = 47, RIGHTBRACKET = 48, BACKSLASH = 49;
constexpr KeyUsage SEMICOLON = 51, APOSTROPHE = 52, GRAVE = 53, COMMA = 54, PERIOD = 55, SLASH = 56;
constexpr KeyUsage CAPSLOCK = 57;
constexpr KeyUsage F1 = 58, F10 = 67, F11 = 68, F12 = 69;
constexpr KeyUsage PRINTSCREEN = 70, SCROLLLOCK = 71, PAUSE = 72;
constexpr KeyUsage INSERT = 73, HOME = 74, PAGEUP = 75, DELETE = 76, END = 77, PAGEDOWN = 78;
constexpr KeyUsage RIGHT = 79, LEFT = 80, DOWN = 81, UP = 82, NUMLOCKCLEAR = 83;
constexpr KeyUsage KP_DIVIDE = 84, KP_MULTIPLY = 85, KP_MINUS = 86, KP_PLUS = 87, KP_ENTER = 88;
constexpr KeyUsage KP_1 = 89, KP_2 = 90, KP_3 = 91, KP_4 = 92, KP_5 = 93, KP_6 = 94, KP_7 = 95, KP_8 = 96,
                   KP_9 = 97, KP_0 = 98, KP_PERIOD = 99;
constexpr KeyUsage LCTRL = 224, LSHIFT = 225, LALT = 226, LGUI = 227, RCTRL = 228, RSHIFT = 229, RALT = 230,
                   RGUI = 231;
}  // namespace hid

// The modifier state a key press is read with.
struct KeyModifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool caps_lock = false;
  bool num_lock = false;
};

// What the BIOS puts into its buffer for this press; nullopt for keys that
// give no buffer entry (shift, ctrl, alt, locks, unknown combinations).
std::optional<pc::Key> TranslateKey(KeyUsage scancode, KeyModifiers mods);

// What a key does on the host's side of the screen. These keys belong to
// the program showing the PC and never reach the PC's keyboard buffer.
enum class HostAction {
  kNone,        // the PC's key
  kFullscreen,  // Alt+Enter, F11
  kPause,       // Pause: the whole PC stops, sound included, and goes on where it was
  kScreenshot,  // F12
  kMute,        // Ctrl+M
  kVolumeUp,    // Ctrl+Plus (the = key or the keypad's +)
  kVolumeDown,  // Ctrl+Minus (either minus key)
  kQuit,        // Ctrl+Q
  kPreviousScene,  // Ctrl+Left: the scene's start, or the one before within its first second
  kNextScene,      // Ctrl+Right
  kShowStart,      // Ctrl+Home: the first scene after the menu
};
HostAction HostActionOf(KeyUsage scancode, KeyModifiers mods);
// The key of a US keyboard that types `c`, with or without shift;
// hid::UNKNOWN for a character no typewriter key types. Through it a host
// key is found by its label whatever the layout.
KeyUsage UsKeyTyping(char c);
// Whether the key belongs to the host (HostActionOf gives an action).
bool IsWindowKey(KeyUsage scancode, KeyModifiers mods);

// The keyboard's typematic repeat: the last key pressed repeats after 500 ms
// at about 10.9 per second until it is released; times in ms of any clock.
class Typematic {
 public:
  static constexpr double kDelayMs = 500.0;
  static constexpr double kPeriodMs = 1000.0 / 10.9;

  void Press(KeyUsage scancode, double now_ms);
  void Release(KeyUsage scancode);
  void ReleaseAll() { held_ = hid::UNKNOWN; }
  // Repeats due by `now_ms`; each call counts a repeat once.
  int TakeRepeats(double now_ms);
  // The keys those repeats give the BIOS, the held key read with `mods`
  // (none for a key that gives no buffer entry).
  std::vector<pc::Key> TakeRepeatedKeys(double now_ms, KeyModifiers mods);
  KeyUsage held() const { return held_; }
  // When the next repeat is due, nullopt when no key repeats.
  std::optional<double> NextDueMs() const;

 private:
  KeyUsage held_ = hid::UNKNOWN;
  double next_due_ms_ = 0;
};

}  // namespace frontend
