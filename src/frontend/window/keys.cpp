// SDL key events to the shared PC keyboard.
#include "frontend/window/keys.h"

namespace window {

// SDL numbers its scancodes by USB HID usage; the shared table relies on it.
static_assert(SDL_SCANCODE_A == frontend::hid::A && SDL_SCANCODE_Z == frontend::hid::Z);
static_assert(SDL_SCANCODE_M == frontend::hid::M && SDL_SCANCODE_Q == frontend::hid::Q);
static_assert(SDL_SCANCODE_MINUS == frontend::hid::MINUS && SDL_SCANCODE_EQUALS == frontend::hid::EQUALS);
static_assert(SDL_SCANCODE_1 == frontend::hid::N1 && SDL_SCANCODE_0 == frontend::hid::N0);
static_assert(SDL_SCANCODE_RETURN == frontend::hid::RETURN && SDL_SCANCODE_SLASH == frontend::hid::SLASH);
static_assert(SDL_SCANCODE_F1 == frontend::hid::F1 && SDL_SCANCODE_F12 == frontend::hid::F12);
static_assert(SDL_SCANCODE_PAUSE == frontend::hid::PAUSE && SDL_SCANCODE_UP == frontend::hid::UP);
static_assert(SDL_SCANCODE_KP_DIVIDE == frontend::hid::KP_DIVIDE &&
              SDL_SCANCODE_KP_PERIOD == frontend::hid::KP_PERIOD);
static_assert(SDL_SCANCODE_LCTRL == frontend::hid::LCTRL && SDL_SCANCODE_RGUI == frontend::hid::RGUI);

frontend::KeyModifiers ModifiersOf(uint16_t sdl_mod) {
  return frontend::KeyModifiers{(sdl_mod & KMOD_SHIFT) != 0, (sdl_mod & KMOD_CTRL) != 0, (sdl_mod & KMOD_ALT) != 0,
                                (sdl_mod & KMOD_CAPS) != 0, (sdl_mod & KMOD_NUM) != 0};
}

frontend::KeyUsage HostKeyOf(const SDL_Keysym& key, std::string_view typed) {
  SDL_Keycode sym = key.sym;
  const bool digit_row = key.scancode >= SDL_SCANCODE_1 && key.scancode <= SDL_SCANCODE_0;
  if (digit_row && sym >= '0' && sym <= '9' && !(key.mod & KMOD_SHIFT) && typed.size() == 1 && typed[0] > ' ' &&
      typed[0] < 0x7F)
    sym = typed[0];
  // The keycodes of keys that type an ASCII character are that character.
  if (sym > ' ' && sym < 0x7F) {
    const frontend::KeyUsage labelled = frontend::UsKeyTyping(char(sym));
    if (labelled != frontend::hid::UNKNOWN) return labelled;
  }
  // A Latin letter of the layout's own (ß, é, ñ) is labelled as no US key is.
  if (key.sym >= 0xA0 && key.sym < 0x250) return frontend::hid::UNKNOWN;
  return UsageOf(key.scancode);
}

}  // namespace window
