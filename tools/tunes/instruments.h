// Synthesis of the tunes' instruments as 8-bit signed samples: additive
// tones with a sustain loop, and one-shot drums.
#pragma once

#include <string>

#include "mod_writer.h"

namespace kvtunes {

// Amiga PAL playback rate of a sample at note C-1 (period 856).
constexpr double kRateAtC1_hz = 7093789.2 / (2.0 * 856.0);
// Drums are rendered for playback at C-3 (period 214).
constexpr double kDrumRate_hz = 7093789.2 / (2.0 * 214.0);
constexpr int kDrumNote = 24;

enum class Wave { kSaw, kSquare, kPulse25, kTriangle };

// A tone whose timbre and level evolve over an attack of whole periods and
// then hold in a loop of whole periods. With voices = 3 two copies detuned
// by one period per loop beat against the centre voice.
struct ToneSpec {
  Wave wave = Wave::kSaw;
  int cycle_len = 64;         // samples per period
  int attack_cycles = 16;     // periods before the loop
  int loop_cycles = 16;       // periods in the loop; 0 makes a one-shot that fades out
  double cutoff_start = 16;   // lowpass corner in harmonics at the start
  double cutoff_end = 4;      // corner reached at the loop
  double resonance = 0;       // extra gain at the corner
  double rise = 0.02;         // part of the attack spent rising to full level
  double sustain = 0.6;       // level held in the loop, relative to the peak
  int voices = 1;             // 1 or 3
};

// MIDI pitch a tone of cycle_len samples sounds at when played at C-1.
int ToneBaseMidi(int cycle_len);

ModSample SynthTone(const std::string& name, const ToneSpec& params, std::uint8_t volume);

struct KickSpec {
  double start_hz = 160, end_hz = 48, sweep_ms = 30;
  double decay_ms = 180, length_ms = 320, drive = 1.5, click = 0.3;
};
struct SnareSpec {
  double tone_hz = 190, tone_decay_ms = 45, noise_decay_ms = 110, length_ms = 240, noise_mix = 0.7;
};
struct HatSpec {
  double decay_ms = 22, length_ms = 70;
};

ModSample SynthKick(const std::string& name, const KickSpec& params, std::uint8_t volume);
ModSample SynthSnare(const std::string& name, const SnareSpec& params, std::uint8_t volume);
ModSample SynthHat(const std::string& name, const HatSpec& params, std::uint8_t volume);

}  // namespace kvtunes
