// The window's connection to an X server, where SDL alone does not do: the
// connection lost under the program (the server ended or killed) is one
// line and status 1, from whichever thread finds it first; and the window's
// thread waits for X itself, so that a close is seen ahead of a long queue
// and no other thread need touch X to wake it.
#pragma once

#include <SDL.h>

namespace window {

inline constexpr int kStatusDisplayLost = 1;

// Under X, replaces Xlib's fatal I/O error handler, which calls exit() from
// every thread that meets the dead connection at once and so runs the
// program's teardown twice over. Call once SDL's video is up; a no-op under
// other video drivers.
void EndOnDisplayLost();

// Whether the caller is the one thread to end the program at once (true
// for the first caller only); a display lost and a late signal both ask.
bool ClaimTheEnd();

// The window's X connection, for its own thread only.
class X11Connection {
 public:
  // Nothing (Valid() false) when the window is not an X window.
  explicit X11Connection(SDL_Window* window);
  bool Valid() const { return display_ != nullptr; }
  // Waits at most `timeout_ms` for X events or for `wake_fd` (an eventfd,
  // drained here) to be readable; at once when events are already queued.
  void Wait(int wake_fd, int timeout_ms);
  // Reads what the server has sent and takes out a close request for the
  // window (WM_DELETE_WINDOW) if one is queued, however many events are
  // queued before it.
  bool TakeCloseRequest();

 private:
  void* display_ = nullptr;  // Xlib's Display, kept out of this header
  unsigned long window_ = 0;
  unsigned long wm_protocols_ = 0;
  unsigned long wm_delete_window_ = 0;
};

}  // namespace window
