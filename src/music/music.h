// The music start after the opening flash and the fade-out at shutdown.
#pragma once

// Maps the sound settings to the player's parameters, loads the player, has it
// load the chosen tune and starts it at full volume; returns at once.
void StartMusic();
// Ramps the volume from 64 to 0 over 1.3 s, then stops, ends and releases the
// player. Harmless without an earlier StartMusic (it only waits).
void FadeOutMusic();
