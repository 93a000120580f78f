// SDL's keyboard in the shared PC keyboard's terms: SDL's scancodes are USB
// HID usages, and its modifier bits become the PC's shift states.
#pragma once

#include <SDL_keyboard.h>

#include "frontend/common/pc_keyboard.h"

namespace window {

frontend::KeyModifiers ModifiersOf(uint16_t sdl_mod);
inline frontend::KeyUsage UsageOf(SDL_Scancode scancode) { return frontend::KeyUsage(scancode); }

}  // namespace window
