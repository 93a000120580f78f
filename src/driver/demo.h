// The demo's main body and its one way out once the setup menu has returned.
#pragma once

// Runs the whole show in its fixed order; never returns.
[[noreturn]] void RunDemo();
// Fades the picture and the music, returns to text mode, ends with exit code 0.
[[noreturn]] void Shutdown();
// The key test between steps: a pending key (never read) ends the show.
void ShutdownIfKeyPending();
