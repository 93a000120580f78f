// The show's one way out, below the scenes and the driver that both take it:
// the key test between steps, and the ending it leads to.
#pragma once

// Fades the picture and the music, returns to text mode, ends with exit code 0.
[[noreturn]] void Shutdown();
// The key test between steps: a pending key (never read) ends the show.
void ShutdownIfKeyPending();
