// The boot line and the German sound setup menu, and the sound choices it
// fills for the music start.
#pragma once

#include <cstdint>
#include <string>

// The five sound choices; the texts hold exactly what the menu shows (at most
// 255 characters each, code page 437), the base port in hex with a "$".
struct SoundSettingsRecord {
  std::string DeviceName;
  std::string BasePort;
  std::string TuneName;
  uint8_t DmaChannel = 0;
  uint8_t IrqNumber = 0;
};

// Written only by SetupMenu, read by the music start.
extern SoundSettingsRecord SoundSettings;

// Writes the boot line, draws the menu and reads keys until F1 (returns with
// SoundSettings as shown, the menu still on screen) or ESC (ends the program
// with exit code 0 on a black screen with the cursor shown).
void SetupMenu();
