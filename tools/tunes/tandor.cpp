// "Tandor": E minor at 140 BPM, harder and faster than "Melody": a resonant
// saw bass rolling in eighths and sixteenths, chip arpeggios on every beat,
// a pulse lead and a punchy kit. Form: two intro patterns, theme (A),
// lift (B), theme and lift again after a breakdown with a build, an
// arpeggio solo, and a turnaround that jumps back to the theme.
#include "compose.h"
#include "tunes.h"

namespace kvtunes {
namespace {

// Slot order: bass, lead, arpeggio, pad, kick, snare, hi-hat.
const InstrumentSet kTandorSet = {
    "tandor",
    ToneSpec{Wave::kSaw, 64, 10, 8, 22, 6, 1.5, 0.01, 0.55, 1},
    ToneSpec{Wave::kPulse25, 24, 16, 48, 12, 9, 0.0, 0.02, 0.85, 3},
    ToneSpec{Wave::kSquare, 32, 24, 16, 16, 7, 0.0, 0.01, 0.5, 1},
    ToneSpec{Wave::kSaw, 64, 32, 64, 3, 5, 0.3, 0.6, 1.0, 3},
    KickSpec{180, 45, 22, 190, 320, 2.4, 0.5},
    SnareSpec{220, 35, 140, 260, 0.85},
    HatSpec{12, 50},
    {44, 44, 20, 30, 58, 40, 24}};

// Drum bars of 16 rows.
constexpr std::string_view kGroove = "k.hhs.hkh.khs.h.";
constexpr std::string_view kLift = "k.hks.hhk.hks.hh";
constexpr std::string_view kFill = "k.hhs.hkk.s.gsss";
constexpr std::string_view kHats = "..h...h...h...h.";
// Bass rhythms: a galloping roll for the theme, octaves for the lift.
constexpr std::string_view kRoll = "R.ROR.ROR.ROR.RO";
constexpr std::string_view kOctaves = "R.O.R.O.R.O.R.O.";
constexpr std::string_view kEighths = "x.x.x.x.x.x.x.x.";

// Arpeggios and hats alone; the pad swells in on the lead channel. The
// second intro pattern adds kick and bass.
ModPattern Intro(const Band& band, bool full) {
  ModPattern p;
  const std::vector<Chord> chords = ParseChords("Em C D B");
  WriteArp(p, kChordChannel, 0, chords, kEighths, band.arp, band.chord_low_midi);
  WriteHeld(p, kLeadChannel, 0, chords, 2, band.pad, band.pad_low_midi, band.style.vibrato);
  if (full) {
    WriteDrums(p, kDrumChannel, 0, JoinBars({"k.h.k.h.k.h.k.h.", "k.h.k.h.k.h.k.h.", "k.h.k.h.k.h.k.h.", kFill}),
               band.kit);
    WriteBass(p, kBassChannel, 0, chords, kRoll, band.bass, band.bass_low_midi);
    return p;
  }
  WriteDrums(p, kDrumChannel, 0, JoinBars({kHats, kHats, kHats, "..h...h...h.gsss"}), band.kit);
  PutEffect(p, 0, kLeadChannel, kSetVolume, 0);
  for (int row = 1; row < 8; ++row) PutEffect(p, row, kLeadChannel, kVolumeSlide, 0x10);
  PutEffect(p, 0, kDrumChannel, kSetSpeed, 6);
  PutEffect(p, 0, kBassChannel, kSetSpeed, 140);
  return p;
}

constexpr SectionParts kTheme1 = {
    "Em Em C D", "", kRoll, "x...x...x...x...",
    "e5:3 g5:3 b5:2 a5:2 g5:2 f#5:2 g5:2 | e5:6~ b4:2 d5:2 e5:2 f#5:2 g5:2 | "
    "e5:3 g5:3 c6:2 b5:2 a5:2 g5:2 e5:2 | f#5:8~ /a5:4 d5:4"};
constexpr SectionParts kTheme2 = {
    "Em Em C B", "", kRoll, "x...x...x...x...",
    "e5:3 g5:3 b5:2 a5:2 g5:2 f#5:2 g5:2 | b5:6~ a5:2 g5:2 f#5:2 e5:2 d5:2 | "
    "c5:3 e5:3 g5:2 c6:4 b5:2 a5:2 | b5:8~ d#5:4 f#5:4"};
// Lift: long high notes over octave bass and eighth-note arpeggios.
constexpr SectionParts kLift1 = {
    "Am Em C D", "", kOctaves, kEighths,
    "a5:4 c6:4 e6:8~ | b5:4 g5:4 e5:8~ | c6:4 b5:2 a5:2 g5:4 e5:4 | f#5:4 a5:4 d6:8~"};
constexpr SectionParts kLift2 = {
    "Am Em B B", "", kOctaves, kEighths,
    "e6:4 d6:4 c6:4 a5:4 | b5:4 g5:4 e5:4 g5:4 | f#5:4 a5:4 b5:4 d#6:4 | d#6:8~ b5:8\\"};
// Breakdown: no kick, the pad holds and the lead slides up a step at a time.
constexpr SectionParts kBreakdown = {
    "C D Em Em", "", "R...............", "",
    "e5:16~ | /f#5:16~ | /g5:12~ f#5:2 e5:2 | b4:16\\"};
// Build: three bars, snare roll, cut short by D00.
constexpr SectionParts kBuild = {
    "G D B", "", "R.R.R.R.R.R.R.R.", "x...x...x...x...",
    "g5:2 b5:2 d6:2 b5:2 g5:2 b5:2 d6:2 b5:2 | a5:2 d6:2 f#5:2 a5:2 d5:2 f#5:2 a5:2 d6:2 | "
    "b5:4 a5:4 f#5:4 d#5:4"};
// Solo: the lead arpeggiates the descending i-VII-VI-V, then answers in quarters.
constexpr SectionParts kSolo1 = {
    "Em D C B", "", kRoll, kEighths,
    "e5:2 b5:2 g5:2 b5:2 e6:2 b5:2 g5:2 b5:2 | d5:2 a5:2 f#5:2 a5:2 d6:2 a5:2 f#5:2 a5:2 | "
    "c5:2 g5:2 e5:2 g5:2 c6:2 g5:2 e5:2 g5:2 | b4:2 f#5:2 d#5:2 f#5:2 b5:2 f#5:2 d#5:2 f#5:2"};
constexpr SectionParts kSolo2 = {
    "Em D C B", "", kRoll, kEighths,
    "g5:4 f#5:4 e5:4 b5:4 | a5:4 f#5:4 d5:4 a5:4 | g5:4 e5:4 c5:4 e6:4 | d#6:8~ b5:4 f#5:4"};
// Turnaround: rests on the dominant B before the jump back to Em.
constexpr SectionParts kTurnaround = {
    "C D B B", "", kRoll, "x...x...x...x...",
    "e5:8 g5:8 | f#5:8 a5:8 | b5:12~ a5:2 g5:2 | f#5:8~ d#5:4 b4:4"};

}  // namespace

Module ComposeTandor() {
  const Band band = MakeBand(kTandorSet, LineStyle{0x52, 0x0C, 0x02}, 18, 55);
  const std::string groove = JoinBars({kGroove, kGroove, kGroove, kFill});
  const std::string lift = JoinBars({kLift, kLift, kLift, kFill});
  Module m;
  m.title = "kestrovan tandor";
  m.samples = SynthInstruments(kTandorSet);
  m.patterns.push_back(Intro(band, false));                       // 0
  m.patterns.push_back(Intro(band, true));                        // 1
  m.patterns.push_back(WriteSection(band, kTheme1, groove));         // 2
  m.patterns.push_back(WriteSection(band, kTheme2, groove));         // 3
  m.patterns.push_back(WriteSection(band, kLift1, lift));            // 4
  m.patterns.push_back(WriteSection(band, kLift2, lift));            // 5
  m.patterns.push_back(WriteSection(band, kBreakdown, JoinBars({kHats, "..h.g.h...h.g.h.", kHats, "..h.g.h...h.gsgs"})));  // 6
  m.patterns.push_back(WriteSection(band, kBuild, JoinBars({"k...s...k...s...", "k.s.k.s.k.s.k.s.",
                                                     "gsgsssssssssssss"})));  // 7
  PutEffect(m.patterns[7], 47, kDrumChannel, kPatternBreak, 0);
  m.patterns.push_back(WriteSection(band, kSolo1, groove));          // 8
  m.patterns.push_back(WriteSection(band, kSolo2, lift));            // 9
  m.patterns.push_back(WriteSection(band, kTurnaround, groove));     // 10
  PutEffect(m.patterns[10], 63, kDrumChannel, kPositionJump, 2);
  m.orders = {0, 1, 2, 3, 4, 5, 6, 7, 2, 3, 4, 5, 8, 9, 10};
  return m;
}

}  // namespace kvtunes
