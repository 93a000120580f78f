// The window's keyboard as a PC keyboard: SDL key presses to BIOS key codes
// (character code and set-1 scan code, US layout) and the keyboard's own
// typematic repeat of the last key held.
#pragma once

#include <SDL_keyboard.h>

#include <cstdint>
#include <optional>

#include "pc/machine.h"

namespace window {

// The modifier state a key press is read with.
struct KeyModifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool caps_lock = false;
  bool num_lock = false;
};
KeyModifiers ModifiersOf(uint16_t sdl_mod);

// What the BIOS puts into its buffer for this press; nullopt for keys that
// give no buffer entry (shift, ctrl, alt, locks, unknown combinations).
std::optional<pc::Key> TranslateKey(SDL_Scancode scancode, KeyModifiers mods);

// Alt+Enter and F11 belong to the window (fullscreen) and never to the PC.
bool IsWindowKey(SDL_Scancode scancode, KeyModifiers mods);

// The keyboard's typematic repeat: the last key pressed repeats after 500 ms
// at about 10.9 per second until it is released; times in ms of any clock.
class Typematic {
 public:
  static constexpr double kDelayMs = 500.0;
  static constexpr double kPeriodMs = 1000.0 / 10.9;

  void Press(SDL_Scancode scancode, double now_ms);
  void Release(SDL_Scancode scancode);
  void ReleaseAll() { held_ = SDL_SCANCODE_UNKNOWN; }
  // Repeats due by `now_ms`; each call counts a repeat once.
  int TakeRepeats(double now_ms);
  SDL_Scancode held() const { return held_; }
  // When the next repeat is due, nullopt when no key repeats.
  std::optional<double> NextDueMs() const;

 private:
  SDL_Scancode held_ = SDL_SCANCODE_UNKNOWN;
  double next_due_ms_ = 0;
};

}  // namespace window
