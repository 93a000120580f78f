// The window's icon: the desktop icon of its size, compiled into the program.
#pragma once

#include <SDL.h>

namespace window {

// Sets the icon (under X, the window's _NET_WM_ICON); a picture that cannot
// be read leaves the window without one, which is no reason to stop.
void SetWindowIcon(SDL_Window* window);

}  // namespace window
