// Xlib's fatal I/O error handler made to end the program once.
#include "frontend/window/display_lost.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace window {

namespace {

std::atomic<bool> g_end_claimed{false};

// Xlib ends the program itself if this returns, so it never does. The first
// thread here ends the program without running its teardown (the other
// threads may be inside SDL's); a second waits for that end.
int OnDisplayLost(Display* /*display*/) {
  if (ClaimTheEnd()) {
    std::fflush(stdout);  // the demo's own lines
    std::fputs("kvdemo: the connection to the display was lost\n", stderr);
    std::fflush(stderr);
    _exit(kStatusDisplayLost);
  }
  for (;;) pause();
}

}  // namespace

bool ClaimTheEnd() { return !g_end_claimed.exchange(true); }

void EndOnDisplayLost() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && std::strcmp(driver, "x11") == 0) XSetIOErrorHandler(OnDisplayLost);
}

}  // namespace window
