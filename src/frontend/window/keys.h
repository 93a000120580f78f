// SDL's keyboard in the shared PC keyboard's terms: SDL's scancodes are USB
// HID usages, and its modifier bits become the PC's shift states.
#pragma once

#include <SDL_keyboard.h>

#include <string_view>

#include "frontend/common/pc_keyboard.h"

namespace window {

frontend::KeyModifiers ModifiersOf(uint16_t sdl_mod);
inline frontend::KeyUsage UsageOf(SDL_Scancode scancode) { return frontend::KeyUsage(scancode); }
// The key the window's own keys know a press by: the US key labelled with
// the symbol the press has in the user's layout (SDL's keycode), so that
// Ctrl+Q is the key marked Q on an AZERTY keyboard as on any other; a Latin
// letter no US key has (ß, é) is no host key; a key without a symbol
// (function keys, the keypad) or in another script, by its position. The
// PC is always handed the position.
// SDL 2 gives the digit row its digits as keycodes on every layout, so a
// symbol there (AZERTY's '-' on the 6) is known only from what the press
// types: `typed`, the text of SDL's text event that follows the key's, is
// taken for a digit-row key pressed without Shift.
frontend::KeyUsage HostKeyOf(const SDL_Keysym& key, std::string_view typed = {});

}  // namespace window
