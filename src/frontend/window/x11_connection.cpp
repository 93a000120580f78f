// Xlib's fatal I/O error handler made to end the program once, and the
// window thread's own wait on the X connection.
#include "frontend/window/x11_connection.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

struct CloseRequestFor {
  Window window;
  Atom protocols;
  Atom delete_window;
};

Bool IsCloseRequest(Display* /*display*/, XEvent* event, XPointer arg) {
  const auto* want = reinterpret_cast<const CloseRequestFor*>(arg);
  return event->type == ClientMessage && event->xclient.window == want->window &&
         event->xclient.message_type == want->protocols && event->xclient.format == 32 &&
         Atom(event->xclient.data.l[0]) == want->delete_window;
}

}  // namespace

bool ClaimTheEnd() { return !g_end_claimed.exchange(true); }

void EndOnDisplayLost() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && std::strcmp(driver, "x11") == 0) XSetIOErrorHandler(OnDisplayLost);
}

X11Connection::X11Connection(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  Display* display = info.info.x11.display;
  display_ = display;
  window_ = info.info.x11.window;
  wm_protocols_ = XInternAtom(display, "WM_PROTOCOLS", False);
  wm_delete_window_ = XInternAtom(display, "WM_DELETE_WINDOW", False);
}

void X11Connection::Wait(int wake_fd, int timeout_ms) {
  auto* display = static_cast<Display*>(display_);
  XFlush(display);  // requests SDL buffered, as its own wait would send them
  if (XEventsQueued(display, QueuedAlready) > 0 || SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
    timeout_ms = 0;
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_fd, POLLIN, 0}};
  if (poll(fds, wake_fd >= 0 ? 2 : 1, timeout_ms) < 0 && errno != EINTR) return;
  eventfd_t wakes = 0;
  if (wake_fd >= 0 && (fds[1].revents & POLLIN)) eventfd_read(wake_fd, &wakes);
}

bool X11Connection::TakeCloseRequest() {
  auto* display = static_cast<Display*>(display_);
  CloseRequestFor want{Window(window_), Atom(wm_protocols_), Atom(wm_delete_window_)};
  XEvent event;
  return XCheckIfEvent(display, &event, IsCloseRequest, reinterpret_cast<XPointer>(&want)) == True;
}

}  // namespace window
