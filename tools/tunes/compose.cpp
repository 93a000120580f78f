// Turns the tunes' compact notations into pattern cells.
#include "compose.h"

#include <stdexcept>
#include <string>

namespace kvtunes {
namespace {

// Semitones of the natural notes above C, indexed by letter from 'a'.
constexpr int kLetterPc[7] = {9, 11, 0, 2, 4, 5, 7};

// Accepts lower case only; the range check also guards the table index. 'c' gives 0 and 'a' gives
// 9.
int LetterPc(char c) {
  if (c < 'a' || c > 'g') throw std::invalid_argument(std::string("bad note letter ") + c);
  return kLetterPc[c - 'a'];
}

// The words are views into text, so text must outlive them. Only spaces separate words, and runs
// of them never yield an empty word, which lets the parsers read a word's first character
// unchecked.
std::vector<std::string_view> SplitWords(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] != ' ') ++j;
    if (j > i) words.push_back(text.substr(i, j - i));
    i = j;
  }
  return words;
}

// Lowest pitch of the pitch class at or above low_midi.
int PitchFrom(int pc, int low_midi) {
  // The remainder is taken twice because % keeps the sign of a negative operand. For pc 0 and
  // low_midi 57, -57 % 12 is -9, plus 12 is 3, and the result is 60. The result lies in low_midi
  // to low_midi + 11.
  return low_midi + ((pc - low_midi) % 12 + 12) % 12;
}

// A string of exactly 16 steps serves every bar. A longer one is sliced, so bar 1 takes steps 16
// to 31 and needs at least 32 characters.
std::string_view StepsForBar(std::string_view steps, int bar) {
  if (steps.size() == kRowsPerBar) return steps;
  if (steps.size() < static_cast<std::size_t>((bar + 1) * kRowsPerBar)) {
    throw std::invalid_argument("rhythm shorter than its chords");
  }
  return steps.substr(static_cast<std::size_t>(bar * kRowsPerBar), kRowsPerBar);
}

struct LineNote {
  int midi = -1;  // -1 is a rest
  int rows = 0;
  bool slide = false, vibrato = false, fade = false;
};

// Strips the marks from the outside in, then splits at the colon: "/e5:4~" becomes slide and
// vibrato, 4 rows, pitch "e5". The suffix follows the length, and only one suffix is taken off.
LineNote ParseLineNote(std::string_view token) {
  LineNote n;
  if (token.front() == '/') {
    n.slide = true;
    token.remove_prefix(1);
  }
  if (token.back() == '~' || token.back() == '\\') {
    (token.back() == '~' ? n.vibrato : n.fade) = true;
    token.remove_suffix(1);
  }
  const std::size_t colon = token.find(':');
  if (colon == std::string_view::npos) throw std::invalid_argument("note without length");
  n.rows = std::stoi(std::string(token.substr(colon + 1)));
  std::string_view pitch = token.substr(0, colon);
  if (pitch == "r") return n;
  int pc = LetterPc(pitch[0]);
  std::size_t at = 1;
  // The letter b and the flat sign share a character, so only the second place counts as an
  // accidental: "b4" is B, "bb4" is B flat.
  if (pitch.size() > 2 && (pitch[1] == '#' || pitch[1] == 'b')) pc += pitch[at++] == '#' ? 1 : -1;
  // Octave 4 starts at 60, so e5 is 12 * 6 + 4 = 76. pc is not wrapped, which lets "cb4" fall
  // correctly to 59, just below c4.
  n.midi = 12 * (std::stoi(std::string(pitch.substr(at))) + 1) + pc;
  return n;
}

void PutLineNote(ModPattern& p, int channel, int row, const LineNote& n, const Voice& voice,
                 const LineStyle& style) {
  // A rest silences the channel by setting the volume to 0 on its first row; its other rows stay
  // empty.
  if (n.midi < 0) {
    PutEffect(p, row, channel, kSetVolume, 0);
    return;
  }
  int held_from = 1;
  if (n.slide) {
    // Sample 0 leaves the sample column empty, so the sounding note is bent towards this pitch
    // instead of a new one being struck. base_midi is still needed to find the period.
    PutNote(p, row, channel, Voice{0, voice.base_midi}, n.midi, kTonePortamento, style.portamento);
    // Tone portamento acts only on rows that carry it, so it is repeated up to the fourth row.
    // Each cell has one effect, so vibrato or fade must wait: "/e5:8~" slides on rows 0 to 3 and
    // wavers on rows 4 to 7.
    for (; held_from < n.rows && held_from < 4; ++held_from) {
      PutEffect(p, row + held_from, channel, kTonePortamento, style.portamento);
    }
  } else {
    PutNote(p, row, channel, voice, n.midi);
    // A struck note sounds plain for two rows before its vibrato or fade starts, so a note of one
    // or two rows gets neither.
    held_from = 2;
  }
  for (int r = held_from; r < n.rows; ++r) {
    // The parser sets at most one of these flags. With both set, the second PutEffect would find
    // the cell taken and throw.
    if (n.vibrato) PutEffect(p, row + r, channel, kVibrato, style.vibrato);
    if (n.fade) PutEffect(p, row + r, channel, kVolumeSlide, style.fade);
  }
}

}  // namespace

std::vector<Chord> ParseChords(std::string_view names) {
  std::vector<Chord> chords;
  for (std::string_view name : SplitWords(names)) {
    Chord c;
    // Maps the upper-case root to the lower-case letters LetterPc knows. A lower-case root lands
    // outside a to g and is rejected there.
    c.root_pc = LetterPc(static_cast<char>(name[0] - 'A' + 'a'));
    name.remove_prefix(1);
    if (!name.empty() && (name[0] == '#' || name[0] == 'b')) {
      // A flat adds 11 rather than subtracting 1, which keeps the class in 0 to 11: Cb becomes 11,
      // not -1.
      c.root_pc = (c.root_pc + (name[0] == '#' ? 1 : 11)) % 12;
      name.remove_prefix(1);
    }
    // A bare root keeps the default major third of 4; the fifth is 7 for every quality.
    if (name == "m") c.third = 3;
    else if (name == "sus") c.third = 5;
    else if (!name.empty()) throw std::invalid_argument("unknown chord quality");
    chords.push_back(c);
  }
  return chords;
}

void PutNote(ModPattern& p, int row, int channel, const Voice& voice, int midi, std::uint8_t effect,
             std::uint8_t param) {
  if (row < 0 || row >= kRows) throw std::out_of_range("row outside the pattern");
  // Note numbers count semitones from the voice's base: MIDI 60 on a voice based at 36 is note 24.
  const int note = midi - voice.base_midi;
  if (note < 0 || note >= kNotes) throw std::out_of_range("pitch outside the voice's range");
  ModCell& c = p.At(row, channel);
  // Both columns are tested because a slide writes a period with sample 0.
  if (c.period != 0 || c.sample != 0) throw std::logic_error("note cell already taken");
  c.sample = static_cast<std::uint8_t>(voice.sample);
  c.period = NotePeriod(note);
  PutEffect(p, row, channel, effect, param);
}

void PutEffect(ModPattern& p, int row, int channel, std::uint8_t effect, std::uint8_t param) {
  if (row < 0 || row >= kRows) throw std::out_of_range("row outside the pattern");
  // Effect 0 with parameter 0 is an empty cell, so a plain PutNote leaves the column free for a
  // later effect. Effect 0 with a parameter is an arpeggio and is written.
  if (effect == 0 && param == 0) return;
  ModCell& c = p.At(row, channel);
  // The parameter is tested too, since an arpeggio has effect number 0 and would otherwise look
  // like an empty cell.
  if (c.effect != 0 || c.param != 0) throw std::logic_error("effect cell already taken");
  c.effect = effect;
  c.param = param;
}

void WriteDrums(ModPattern& p, int channel, int first_row, std::string_view steps, const DrumKit& kit) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const int row = first_row + static_cast<int>(i);
    switch (steps[i]) {
      // Adding 24 to the drum's own base cancels it in PutNote, so each drum plays at note 24, the
      // pitch its samples are rendered for.
      case 'k': PutNote(p, row, channel, kit.kick, kit.kick.base_midi + 24); break;
      case 's': PutNote(p, row, channel, kit.snare, kit.snare.base_midi + 24); break;
      case 'g': PutNote(p, row, channel, kit.snare, kit.snare.base_midi + 24, kSetVolume, kit.ghost_volume); break;
      case 'h': PutNote(p, row, channel, kit.hat, kit.hat.base_midi + 24); break;
      case '.': break;
      default: throw std::invalid_argument("unknown drum step");
    }
  }
}

void WriteBass(ModPattern& p, int channel, int first_bar, const std::vector<Chord>& chords,
               std::string_view steps, const Voice& voice, int low_midi) {
  for (std::size_t bar = 0; bar < chords.size(); ++bar) {
    const std::string_view bar_steps = StepsForBar(steps, static_cast<int>(bar));
    // The root is chosen afresh for each bar within the octave from low_midi. The voice must
    // therefore reach from 5 semitones below low_midi (L) to 23 above it (O).
    const int root = PitchFrom(chords[bar].root_pc, low_midi);
    for (int i = 0; i < kRowsPerBar; ++i) {
      const int row = (first_bar + static_cast<int>(bar)) * kRowsPerBar + i;
      switch (bar_steps[static_cast<std::size_t>(i)]) {
        case 'R': PutNote(p, row, channel, voice, root); break;
        case 'F': PutNote(p, row, channel, voice, root + chords[bar].fifth); break;
        case 'O': PutNote(p, row, channel, voice, root + 12); break;
        // A fifth up and an octave down is 5 semitones below the root: root 45 gives 40.
        case 'L': PutNote(p, row, channel, voice, root + chords[bar].fifth - 12); break;
        case '-': PutEffect(p, row, channel, kSetVolume, 0); break;
        case '.': break;
        default: throw std::invalid_argument("unknown bass step");
      }
    }
  }
}

void WriteArp(ModPattern& p, int channel, int first_bar, const std::vector<Chord>& chords,
              std::string_view steps, const Voice& voice, int low_midi) {
  for (std::size_t bar = 0; bar < chords.size(); ++bar) {
    const std::string_view bar_steps = StepsForBar(steps, static_cast<int>(bar));
    const Chord& chord = chords[bar];
    const int root = PitchFrom(chord.root_pc, low_midi);
    // The two intervals share one byte, so each must fit in 4 bits: major gives 0x47, minor 0x37,
    // suspended 0x57.
    const auto arp = static_cast<std::uint8_t>(chord.third << 4 | chord.fifth);
    for (int i = 0; i < kRowsPerBar; ++i) {
      const int row = (first_bar + static_cast<int>(bar)) * kRowsPerBar + i;
      const char step = bar_steps[static_cast<std::size_t>(i)];
      if (step == 'x') {
        PutNote(p, row, channel, voice, root, kArpeggio, arp);
      } else if (step == '-') {
        PutEffect(p, row, channel, kSetVolume, 0);
      } else if (step == '.') {
        // The arpeggio works only on rows that carry it, so held rows repeat it without striking
        // the note again.
        PutEffect(p, row, channel, kArpeggio, arp);
      } else {
        throw std::invalid_argument("unknown arpeggio step");
      }
    }
  }
}

// Places each token at the running row and moves on by its length. Since '|' demands exactly 16
// rows since the previous bar, a note cannot be held across a bar line; it has to be split.
int WriteLine(ModPattern& p, int channel, int first_row, std::string_view line, const Voice& voice,
              const LineStyle& style) {
  int row = first_row;
  int bar_start = first_row;
  for (std::string_view token : SplitWords(line)) {
    if (token == "|") {
      if (row - bar_start != kRowsPerBar) throw std::invalid_argument("bar does not add up to 16 rows");
      bar_start = row;
      continue;
    }
    const LineNote n = ParseLineNote(token);
    PutLineNote(p, channel, row, n, voice, style);
    row += n.rows;
  }
  // A closing '|' is optional: after one, row equals bar_start and nothing is left to check.
  if (row - bar_start != kRowsPerBar && row != bar_start) {
    throw std::invalid_argument("last bar does not add up to 16 rows");
  }
  return row - first_row;
}

}  // namespace kvtunes

namespace kvtunes {

void WriteHeld(ModPattern& p, int channel, int first_bar, const std::vector<Chord>& chords, int tone,
               const Voice& voice, int low_midi, std::uint8_t vibrato) {
  for (std::size_t bar = 0; bar < chords.size(); ++bar) {
    const Chord& chord = chords[bar];
    // The offset is added after the root is placed, so the fifth can lie up to 18 semitones above
    // low_midi.
    const int offset = tone == 0 ? 0 : tone == 1 ? chord.third : chord.fifth;
    const int row = (first_bar + static_cast<int>(bar)) * kRowsPerBar;
    PutNote(p, row, channel, voice, PitchFrom(chord.root_pc, low_midi) + offset);
    for (int r = kRowsPerBar / 2; r < kRowsPerBar; ++r) PutEffect(p, row + r, channel, kVibrato, vibrato);
  }
}

ModPattern WriteSection(const Band& band, SectionParts parts, std::string_view drums) {
  // parts is a copy, so the same section can be written again with other drums; any drums already
  // in it are ignored.
  parts.drums = drums;
  ModPattern p;
  const std::vector<Chord> chords = ParseChords(parts.chords);
  WriteDrums(p, kDrumChannel, 0, parts.drums, band.kit);
  if (!parts.bass.empty()) WriteBass(p, kBassChannel, 0, chords, parts.bass, band.bass, band.bass_low_midi);
  if (!parts.arp.empty()) {
    WriteArp(p, kChordChannel, 0, chords, parts.arp, band.arp, band.chord_low_midi);
  } else {
    WriteHeld(p, kChordChannel, 0, chords, 0, band.pad, band.pad_low_midi, band.style.vibrato);
  }
  const int rows = WriteLine(p, kLeadChannel, 0, parts.lead, band.lead, band.style);
  // The lead has to span every bar of the chords, so a silent lead must be spelled out in rests
  // such as "r:16".
  if (rows != static_cast<int>(chords.size()) * kRowsPerBar) throw std::invalid_argument("lead and chords differ in length");
  return p;
}

// The result owns its text. Keep it alive for as long as a SectionParts views it.
std::string JoinBars(std::initializer_list<std::string_view> bars) {
  std::string out;
  for (std::string_view b : bars) out += b;
  return out;
}

std::vector<ModSample> SynthInstruments(const InstrumentSet& set) {
  const auto& v = set.volumes;
  // The order is the slot order: entry 0 becomes sample 1. It has to agree with the numbers in
  // MakeBand, and v is indexed by slot minus one.
  return {
      SynthTone(set.prefix + " bass", set.bass, v[0]),   SynthTone(set.prefix + " lead", set.lead, v[1]),
      SynthTone(set.prefix + " arp", set.arp, v[2]),     SynthTone(set.prefix + " pad", set.pad, v[3]),
      SynthKick(set.prefix + " kick", set.kick, v[4]),   SynthSnare(set.prefix + " snare", set.snare, v[5]),
      SynthHat(set.prefix + " hat", set.hat, v[6]),
  };
}

Band MakeBand(const InstrumentSet& set, const LineStyle& style, std::uint8_t ghost_volume,
              int chord_low_midi) {
  Band band;
  band.bass = {1, ToneBaseMidi(set.bass.cycle_len)};
  band.lead = {2, ToneBaseMidi(set.lead.cycle_len)};
  band.arp = {3, ToneBaseMidi(set.arp.cycle_len)};
  band.pad = {4, ToneBaseMidi(set.pad.cycle_len)};
  // The drum bases can be 0 because WriteDrums adds its offset to whatever base it finds.
  band.kit = {{5, 0}, {6, 0}, {7, 0}, ghost_volume};
  band.style = style;
  // The bass and pad registers keep the defaults from Band.
  band.chord_low_midi = chord_low_midi;
  return band;
}

}  // namespace kvtunes
