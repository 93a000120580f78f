// "Melody": A minor at 125 BPM, a singing saw lead over plucked arpeggios,
// a round square bass and a soft kit. Form: intro, verse (A), chorus (B),
// verse, breakdown (C) with a snare build, two choruses, a turnaround that
// jumps back to the verse.
#include "compose.h"
#include "tunes.h"

namespace kvtunes {
namespace {

// Slot order: bass, lead, arpeggio, pad, kick, snare, hi-hat.
const InstrumentSet kMelodySet = {
    "melody",
    ToneSpec{Wave::kSquare, 64, 12, 8, 14, 5, 0.8, 0.03, 0.7, 1},
    ToneSpec{Wave::kSaw, 24, 24, 48, 10, 6, 0.0, 0.04, 0.8, 3},
    ToneSpec{Wave::kPulse25, 32, 40, 16, 14, 5, 0.3, 0.01, 0.35, 1},
    ToneSpec{Wave::kSaw, 64, 32, 64, 4, 7, 0.2, 0.5, 1.0, 3},
    KickSpec{150, 50, 28, 150, 300, 1.4, 0.25},
    SnareSpec{200, 40, 100, 220, 0.7},
    HatSpec{20, 60},
    {50, 40, 30, 34, 56, 40, 22}};

// Drum bars of 16 rows.
constexpr std::string_view kGroove = "k.h.s.h.k.khs.h.";
constexpr std::string_view kFillSmall = "k.h.s.h.k.k.sgss";
constexpr std::string_view kChorusGroove = "khh.s.hkk.hhs.h.";
constexpr std::string_view kFillBig = "k.h.s.hks.ssgsss";

ModPattern Intro(const Band& band) {
  ModPattern p;
  const std::vector<Chord> chords = ParseChords("Am F C G");
  // Two pad voices, root and third, fade in over the first half bar.
  WriteHeld(p, kChordChannel, 0, chords, 0, band.pad, band.pad_low_midi, band.style.vibrato);
  WriteHeld(p, kLeadChannel, 0, chords, 1, band.pad, band.pad_low_midi, band.style.vibrato);
  for (int channel : {kChordChannel, kLeadChannel}) {
    PutEffect(p, 0, channel, kSetVolume, 0);
    for (int row = 1; row < 8; ++row) PutEffect(p, row, channel, kVolumeSlide, 0x10);
  }
  WriteDrums(p, kDrumChannel, 32, "..h...h...h...h.k.h...h.k.h.sgss", band.kit);
  WriteBass(p, kBassChannel, 0, chords, JoinBars({"................", "................", "R.......O.......",
                                              "R.......F...L..."}), band.bass, band.bass_low_midi);
  PutEffect(p, 0, kDrumChannel, kSetSpeed, 6);
  PutEffect(p, 0, kBassChannel, kSetSpeed, 125);
  return p;
}

// Verse: the lead states the theme over the vi-IV-I-V turn.
constexpr SectionParts kVerse1 = {
    "Am F C G", "", "R..R..R.O..O.RF.", "x.......x.......",
    "a4:2 c5:2 e5:3 a5:3 g5:2 e5:4 | f5:6 e5:2 d5:2 c5:2 a4:4 | "
    "g4:2 c5:2 e5:3 g5:3 f5:2 e5:4 | d5:8~ r:2 b4:2 c5:2 d5:2"};
constexpr SectionParts kVerse2 = {
    "Am F G E", "", "R..R..R.O..O.RF.", "x.......x.......",
    "e5:2 a5:2 e5:2 c5:2 d5:2 e5:2 a4:4 | f5:3 e5:3 d5:2 c5:4 a4:4 | "
    "b4:2 d5:2 g5:4 f5:2 e5:2 d5:4 | b4:2 e5:2 g#5:6~ f5:2 e5:2 d5:2"};
// Chorus: the hook, a 3+3+2 figure climbing through F, G and C.
constexpr SectionParts kChorus1 = {
    "F G C Am", "", "R.O.R.O.R.O.R.OF", "x..x..x...x..x..",
    "a5:3 g5:3 a5:2 c6:8~ | b5:3 a5:3 g5:2 d6:8~ | c6:3 b5:3 g5:2 e5:4 g5:4 | a5:8~ e5:4 g5:4"};
constexpr SectionParts kChorus2 = {
    "Dm G C E", "", "R.O.R.O.R.O.R.OF", "x..x..x...x..x..",
    "a5:3 g5:3 a5:2 d6:8~ | d6:3 c6:3 b5:2 g5:8~ | e5:3 g5:3 c6:2 e6:4 d6:4 | b5:6~ g#5:2 e5:4 g#5:4"};
// Breakdown: half-time drums, held pad, the lead slides between long notes.
constexpr SectionParts kBreakdown = {
    "Dm Am F E", "", "R.......F.......", "",
    "d5:8~ /f5:8~ | e5:12~ c5:4 | a5:12~ g5:2 f5:2 | e5:8~ /g#5:8~"};
// Build: three bars of rising arpeggios over a snare roll, cut short by D00.
constexpr SectionParts kBuild = {
    "F G E", "", "R.R.R.R.R.R.R.R.", "x...x...x...x...",
    "f5:2 a5:2 c6:2 a5:2 f5:2 a5:2 c6:2 d6:2 | g5:2 b5:2 d6:2 b5:2 g5:2 b5:2 d6:2 e6:2 | "
    "e6:4 d6:4 b5:4 g#5:4"};
// Turnaround: the verse chords, ending on E to lead back to Am.
constexpr SectionParts kTurnaround = {
    "Am F G E", "", "R..R..R.O..O.RF.", "x.......x.......",
    "a5:8~ e5:8 | f5:8~ c5:8 | d5:4 g5:4 b5:4 d6:4 | e6:8~ b5:4 r:4"};

}  // namespace

Module ComposeMelody() {
  const Band band = MakeBand(kMelodySet, LineStyle{0x42, 0x08, 0x02}, 22, 57);
  const std::string verse = JoinBars({kGroove, kGroove, kGroove, kFillSmall});
  const std::string chorus = JoinBars({kChorusGroove, kChorusGroove, kChorusGroove, kFillBig});
  Module m;
  m.title = "kestrovan melody";
  m.samples = SynthInstruments(kMelodySet);
  m.patterns.push_back(Intro(band));                                   // 0
  m.patterns.push_back(WriteSection(band, kVerse1, verse));               // 1
  m.patterns.push_back(WriteSection(band, kVerse2, verse));               // 2
  m.patterns.push_back(WriteSection(band, kChorus1, chorus));             // 3
  m.patterns.push_back(WriteSection(band, kChorus2, chorus));             // 4
  m.patterns.push_back(WriteSection(band, kBreakdown, JoinBars({"k.h...h.s.h...h.", "k.h...h.s.h...h.",
                                                         "k.h...h.s.h...h.", "k.h...h.s.h.g.gg"})));  // 5
  m.patterns.push_back(WriteSection(band, kBuild, JoinBars({"k...s...k...s...", "k.s.k.s.k.s.s.s.",
                                                     "ssssssssgsgsssss"})));  // 6
  PutEffect(m.patterns[6], 47, kDrumChannel, kPatternBreak, 0);
  SectionParts last_chorus = kChorus2;
  last_chorus.arp = "x.x.x.x.x.x.x.x.";
  m.patterns.push_back(WriteSection(band, last_chorus, chorus));          // 7
  m.patterns.push_back(WriteSection(band, kTurnaround, verse));           // 8
  PutEffect(m.patterns[8], 63, kDrumChannel, kPositionJump, 1);
  m.orders = {0, 1, 2, 3, 4, 1, 2, 5, 6, 3, 4, 3, 7, 8};
  return m;
}

}  // namespace kvtunes
