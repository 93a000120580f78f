// The window system's connection lost under the program (the X server ended
// or killed): one line and status 1, from whichever thread finds it first.
#pragma once

namespace window {

inline constexpr int kStatusDisplayLost = 1;

// Under X, replaces Xlib's fatal I/O error handler, which calls exit() from
// every thread that meets the dead connection at once (the window's, and the
// one waking it) and so runs the program's teardown twice over. Call once
// SDL's video is up; a no-op under other video drivers.
void EndOnDisplayLost();

// Whether the caller is the one thread to end the program at once (true
// for the first caller only); a display lost and a late signal both ask.
bool ClaimTheEnd();

}  // namespace window
