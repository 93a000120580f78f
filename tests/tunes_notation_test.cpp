// The tune composer's notations: note lines with slides and held-note
// effects, chord names, bass and arpeggio rhythms, drum steps.
#include <gtest/gtest.h>

#include <stdexcept>

#include "compose.h"

namespace kvtunes {
namespace {

constexpr Voice kLead{2, 48};  // plays C3 at note C-1
// The line tests expect these parameters back in order: 0x46 with kVibrato for `~`, 0x10 with
// kTonePortamento for `/`, 0x03 with kVolumeSlide for `\`.
constexpr LineStyle kStyle{0x46, 0x10, 0x03};

// `note` counts from the voice's base, so a4 (69) on kLead is 69 - 48 = 21; a negative note gives
// period 0, a cell that starts no note.
ModCell Cell(std::uint8_t sample, int note, std::uint8_t effect = 0, std::uint8_t param = 0) {
  return {sample, note < 0 ? std::uint16_t{0} : NotePeriod(note), effect, param};
}

void ExpectCell(const ModPattern& p, int row, int channel, const ModCell& want) {
  const ModCell& got = p.At(row, channel);
  EXPECT_EQ(got.sample, want.sample) << "row " << row;
  EXPECT_EQ(got.period, want.period) << "row " << row;
  EXPECT_EQ(got.effect, want.effect) << "row " << row;
  EXPECT_EQ(got.param, want.param) << "row " << row;
}

TEST(TuneNotation, LineWritesNotesSlidesRestsAndHeldEffects) {
  ModPattern p;
  // Lengths are in rows and each bar adds up to 16: 4+4+2+6, then 12+4. From row 16 the items
  // start at rows 16, 20, 24, 26, 32 and 44, and the result is the 32 rows written.
  EXPECT_EQ(WriteLine(p, 3, 16, "a4:4 /c5:4 r:2 e5:6~ | g4:12\\ f#4:4", kLead, kStyle), 32);
  ExpectCell(p, 16, 3, Cell(2, 69 - 48));
  ExpectCell(p, 17, 3, Cell(0, -1));
  ExpectCell(p, 20, 3, Cell(0, 72 - 48, kTonePortamento, 0x10));  // no sample: the note glides
  for (int row = 21; row < 24; ++row) ExpectCell(p, row, 3, Cell(0, -1, kTonePortamento, 0x10));
  // A rest silences the held note by setting volume 0 on its first row.
  ExpectCell(p, 24, 3, Cell(0, -1, kSetVolume, 0));
  ExpectCell(p, 26, 3, Cell(2, 76 - 48));
  ExpectCell(p, 27, 3, Cell(0, -1));
  // The held effect starts two rows into the note, so row 27 above stays plain.
  for (int row = 28; row < 32; ++row) ExpectCell(p, row, 3, Cell(0, -1, kVibrato, 0x46));
  ExpectCell(p, 32, 3, Cell(2, 67 - 48));
  ExpectCell(p, 34, 3, Cell(0, -1, kVolumeSlide, 0x03));
  ExpectCell(p, 44, 3, Cell(2, 66 - 48));
  // The row before the line and the channel beside it stay empty.
  ExpectCell(p, 15, 3, Cell(0, -1));
  ExpectCell(p, 16, 2, Cell(0, -1));
}

TEST(TuneNotation, LineRejectsBarsThatDoNotAddUp) {
  // In order: a short first bar, a long second bar, 17 rows in one bar, a note without a length,
  // an unknown note name.
  for (const char* line : {"a4:4 c5:4 | a4:16", "a4:16 | c5:20", "a4:8 c5:9", "a4 c5:16", "h4:16"}) {
    ModPattern p;
    EXPECT_THROW(WriteLine(p, 0, 0, line, kLead, kStyle), std::invalid_argument) << line;
  }
}

TEST(TuneNotation, PitchesOutsideTheVoiceAreRefused) {
  ModPattern p;
  EXPECT_EQ(WriteLine(p, 0, 0, "c3:8 b5:8", kLead, kStyle), 16);  // the voice's lowest and highest
  // One semitone beyond either end: 47 - 48 = -1 and 84 - 48 = 36, where 0 to 35 are playable.
  for (const char* line : {"b2:16", "c6:16"}) {
    ModPattern q;
    EXPECT_THROW(WriteLine(q, 0, 0, line, kLead, kStyle), std::out_of_range) << line;
  }
}

TEST(TuneNotation, CellsAreNeverOverwritten) {
  ModPattern p;
  PutNote(p, 0, 1, kLead, 60, kVibrato, 0x44);
  EXPECT_THROW(PutNote(p, 0, 1, kLead, 62), std::logic_error);
  EXPECT_THROW(PutEffect(p, 0, 1, kSetVolume, 10), std::logic_error);
  EXPECT_THROW(PutEffect(p, kRows, 1, kSetVolume, 10), std::out_of_range);
  // The refused calls leave the first note and its effect as they were.
  ExpectCell(p, 0, 1, Cell(2, 12, kVibrato, 0x44));
}

TEST(TuneNotation, ChordNamesGiveRootAndQuality) {
  const std::vector<Chord> chords = ParseChords("Am F# Bbsus G");
  ASSERT_EQ(chords.size(), 4u);
  // Roots are semitones above C; the third is 3 for minor, 4 for major and 5 for sus.
  const int roots[] = {9, 6, 10, 7}, thirds[] = {3, 4, 5, 4};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(chords[i].root_pc, roots[i]);
    EXPECT_EQ(chords[i].third, thirds[i]);
    EXPECT_EQ(chords[i].fifth, 7);
  }
  EXPECT_THROW(ParseChords("Amaj7"), std::invalid_argument);
}

TEST(TuneNotation, BassFollowsTheRootOfEachBar) {
  ModPattern p;
  WriteBass(p, 1, 1, ParseChords("C G"), "R...F...O...L.-.", Voice{1, 36}, 40);
  // The roots land at 40 or above: C at 48, G at 43. F adds 7, O adds 12 and L takes 5 away, so L
  // may go below 40, as 43 - 5 = 38 does.
  const int want[][2] = {{16, 48}, {20, 55}, {24, 60}, {28, 43}, {32, 43}, {36, 50}, {40, 55}, {44, 38}};
  for (const auto& [row, midi] : want) ExpectCell(p, row, 1, Cell(1, midi - 36));
  ExpectCell(p, 30, 1, Cell(0, -1, kSetVolume, 0));
  ExpectCell(p, 0, 1, Cell(0, -1));
}

TEST(TuneNotation, ArpeggioCarriesTheChordOnEveryRow) {
  ModPattern p;
  WriteArp(p, 2, 0, ParseChords("Am E"), "x.......-.......x...............", Voice{3, 48}, 57);
  // The parameter holds the third in its high digit and the fifth in its low one: 3 and 7 for Am,
  // 4 and 7 for E.
  ExpectCell(p, 0, 2, Cell(3, 57 - 48, kArpeggio, 0x37));
  ExpectCell(p, 7, 2, Cell(0, -1, kArpeggio, 0x37));
  ExpectCell(p, 8, 2, Cell(0, -1, kSetVolume, 0));
  ExpectCell(p, 16, 2, Cell(3, 64 - 48, kArpeggio, 0x47));
  ExpectCell(p, 31, 2, Cell(0, -1, kArpeggio, 0x47));
  ModPattern q;
  EXPECT_THROW(WriteArp(q, 1, 0, ParseChords("Am E"), "x.......................", Voice{3, 48}, 57),
               std::invalid_argument);  // one and a half bars of steps for two chords
}

TEST(TuneNotation, DrumStepsPickTheKitPieces) {
  const DrumKit kit{{5, 0}, {6, 0}, {7, 0}, 20};
  ModPattern p;
  WriteDrums(p, 0, 60, "ksgh", kit);
  ExpectCell(p, 60, 0, Cell(5, 24));
  ExpectCell(p, 61, 0, Cell(6, 24));
  // `g` is the snare's sample at the kit's last value, 20, as its volume.
  ExpectCell(p, 62, 0, Cell(6, 24, kSetVolume, 20));
  ExpectCell(p, 63, 0, Cell(7, 24));
  ModPattern q;
  EXPECT_THROW(WriteDrums(q, 0, 0, "k.x.", kit), std::invalid_argument);
  // The third step would fall on row 64, one past the pattern's end.
  EXPECT_THROW(WriteDrums(q, 1, 62, "kkk", kit), std::out_of_range);
}

}  // namespace
}  // namespace kvtunes
