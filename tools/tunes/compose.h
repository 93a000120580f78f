// Writing music into patterns: chords, a compact note-line notation for
// leads, and per-bar rhythm strings for drums, bass and arpeggios.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <array>
#include <string>

#include "instruments.h"
#include "mod_writer.h"

namespace kvtunes {

constexpr int kRowsPerBar = 16;  // four beats of four rows

struct Chord {
  int root_pc = 0;  // pitch class, C = 0
  int third = 4;    // semitones above the root
  int fifth = 7;
};

// Chord names separated by spaces: a root letter, optional '#' or 'b',
// then "m" for minor or "sus" for a suspended fourth ("Am F C G").
std::vector<Chord> ParseChords(std::string_view names);

// A sample slot (1-based) and the MIDI pitch it sounds at note C-1.
struct Voice {
  int sample = 1;
  int base_midi = 36;
};

// Puts a note; throws std::out_of_range when the pitch is outside the
// voice's three octaves, std::logic_error when the cell is taken.
void PutNote(ModPattern& p, int row, int channel, const Voice& voice, int midi,
             std::uint8_t effect = 0, std::uint8_t param = 0);
// Puts an effect into a cell whose effect column is still empty.
void PutEffect(ModPattern& p, int row, int channel, std::uint8_t effect, std::uint8_t param);

struct DrumKit {
  Voice kick, snare, hat;
  std::uint8_t ghost_volume = 20;
};

// One character per row from first_row: k kick, s snare, g ghost snare,
// h hi-hat, '.' nothing.
void WriteDrums(ModPattern& p, int channel, int first_row, std::string_view steps, const DrumKit& kit);

// One chord per bar. The steps (16 per bar, or one string for every bar)
// use R root, F fifth, O octave, L fifth below, '-' cut, '.' hold. Roots
// sit in the octave from low_midi.
void WriteBass(ModPattern& p, int channel, int first_bar, const std::vector<Chord>& chords,
               std::string_view steps, const Voice& voice, int low_midi);

// Arpeggiated chords (effect 0xy) on every row: x strikes the chord from
// its root in the octave from low_midi, '.' keeps it ringing, '-' cuts it.
void WriteArp(ModPattern& p, int channel, int first_bar, const std::vector<Chord>& chords,
              std::string_view steps, const Voice& voice, int low_midi);

// Effects a line uses on held notes.
struct LineStyle {
  std::uint8_t vibrato = 0x44;     // 4xy on notes marked '~'
  std::uint8_t portamento = 0x08;  // 3xx on notes marked '/'
  std::uint8_t fade = 0x02;        // A0y on notes marked '\'
};

// Writes a line of notes from first_row and returns the rows it covers.
// Tokens: e5:4 (note, octave, rows), r:2 (rest), a prefix '/' slides into
// the note, a suffix '~' adds vibrato and '\' a fade while it is held. '|'
// marks bars and is checked: every bar must add up to 16 rows.
int WriteLine(ModPattern& p, int channel, int first_row, std::string_view line, const Voice& voice,
              const LineStyle& style);

// Holds one tone of each bar's chord (0 root, 1 third, 2 fifth), with
// vibrato over the second half of the bar.
void WriteHeld(ModPattern& p, int channel, int first_bar, const std::vector<Chord>& chords, int tone,
               const Voice& voice, int low_midi, std::uint8_t vibrato);

// Channel roles of both tunes; Amiga panning puts 0 and 3 left, 1 and 2 right.
constexpr int kDrumChannel = 0;
constexpr int kBassChannel = 1;
constexpr int kChordChannel = 2;
constexpr int kLeadChannel = 3;

// The instruments of a tune and the registers its parts play in.
struct Band {
  DrumKit kit;
  Voice bass, lead, arp, pad;
  LineStyle style;
  int bass_low_midi = 40, chord_low_midi = 57, pad_low_midi = 52;
};

// One section: chord names (one per bar) and the parts' notations. The
// chord channel arpeggiates when arp is set, else holds the pad.
struct SectionParts {
  std::string_view chords, drums, bass, arp, lead;
};

// Writes a section with the given drum steps (all its bars).
ModPattern WriteSection(const Band& band, SectionParts parts, std::string_view drums);

// Concatenates bars of steps.
std::string JoinBars(std::initializer_list<std::string_view> bars);

// A tune's instruments. Both tunes use the same slots: 1 bass, 2 lead,
// 3 arpeggio, 4 pad, 5 kick, 6 snare, 7 hi-hat.
struct InstrumentSet {
  std::string prefix;  // sample names start with it
  ToneSpec bass, lead, arp, pad;
  KickSpec kick;
  SnareSpec snare;
  HatSpec hat;
  std::array<std::uint8_t, 7> volumes{};  // default volume per slot
};

std::vector<ModSample> SynthInstruments(const InstrumentSet& set);
// The band playing a set: voices tuned from the tones' period lengths.
Band MakeBand(const InstrumentSet& set, const LineStyle& style, std::uint8_t ghost_volume,
              int chord_low_midi);

}  // namespace kvtunes
