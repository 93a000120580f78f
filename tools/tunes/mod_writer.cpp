// Serialises a Module into the ProTracker "M.K." layout: header, 31 sample
// records, order table, 64-row patterns of 4-byte cells, then sample data.
#include "mod_writer.h"

#include <algorithm>
#include <stdexcept>

namespace kvtunes {
namespace {

// ProTracker periods for finetune 0, C-1 .. B-3.
constexpr std::array<std::uint16_t, kNotes> kPeriods = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

void Require(bool ok, const char* what) {
  if (!ok) throw std::invalid_argument(what);
}

// Fills exactly width bytes: shorter text is padded with zeros and longer text is cut, so callers
// check lengths first.
void AppendText(std::vector<std::uint8_t>& out, const std::string& text, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
  }
}

// High byte first, as the format wants. Larger values lose their upper bits, but a sample of
// kMaxSampleBytes is 65535 words and still fits.
void AppendWord(std::vector<std::uint8_t>& out, std::size_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

void CheckSample(const ModSample& s) {
  Require(s.name.size() <= 22, "sample name longer than 22 characters");
  Require(s.data.size() % 2 == 0 && s.data.size() <= kMaxSampleBytes, "sample length odd or too long");
  Require(s.volume <= 64, "sample volume above 64");
  Require(s.finetune >= -8 && s.finetune <= 7, "finetune outside -8..7");
  Require(s.loop_start % 2 == 0 && s.loop_length % 2 == 0, "loop not word aligned");
  Require(s.loop_length == 0 || s.loop_start + s.loop_length <= s.data.size(), "loop past sample end");
}

void AppendSampleRecord(std::vector<std::uint8_t>& out, const ModSample& s) {
  AppendText(out, s.name, 22);
  AppendWord(out, s.data.size() / 2);
  // Keeps the low four bits of the two's complement value, so -1 is stored as 0x0F and -8 as 0x08.
  out.push_back(static_cast<std::uint8_t>(s.finetune & 0x0F));
  out.push_back(s.volume);
  if (s.loop_length == 0) {
    AppendWord(out, 0);
    AppendWord(out, 1);  // one-shot: the tracker convention is a one-word loop
  } else {
    AppendWord(out, s.loop_start / 2);
    AppendWord(out, s.loop_length / 2);
  }
}

void AppendCell(std::vector<std::uint8_t>& out, const ModCell& c) {
  Require(c.sample <= kSampleSlots && c.period <= 0x0FFF && c.effect <= 0x0F, "cell field out of range");
  // The sample number is split around the period: sample 17, period 428 (0x1AC), effect 0xC and
  // param 0x40 give the bytes 11 AC 1C 40.
  out.push_back(static_cast<std::uint8_t>((c.sample & 0xF0) | (c.period >> 8)));
  out.push_back(static_cast<std::uint8_t>(c.period & 0xFF));
  out.push_back(static_cast<std::uint8_t>(((c.sample & 0x0F) << 4) | c.effect));
  out.push_back(c.param);
}

}  // namespace

std::uint16_t NotePeriod(int note) {
  Require(note >= 0 && note < kNotes, "note outside C-1..B-3");
  return kPeriods[static_cast<std::size_t>(note)];
}

std::vector<std::uint8_t> SerializeModule(const Module& module) {
  Require(module.title.size() <= 20, "title longer than 20 characters");
  Require(module.samples.size() <= kSampleSlots, "more than 31 samples");
  Require(!module.orders.empty() && module.orders.size() <= 128, "order count outside 1..128");
  // Dereferencing is valid only because the check above rejects an empty order table.
  const std::uint8_t highest = *std::max_element(module.orders.begin(), module.orders.end());
  // The file stores no pattern count; readers derive it from the highest order, so orders 0, 2, 1
  // need three patterns.
  Require(highest < 64 && module.patterns.size() == highest + 1u, "patterns do not match the order table");

  std::vector<std::uint8_t> out;
  AppendText(out, module.title, 20);
  // All 31 records are written, with unused slots as empty ones, because the fields after them sit
  // at fixed offsets: 20 + 31 * 30 puts the order count at byte 950.
  for (int slot = 0; slot < kSampleSlots; ++slot) {
    const ModSample empty{"", {}, 0, 0, 0, 0};
    const ModSample& s = slot < static_cast<int>(module.samples.size()) ? module.samples[static_cast<std::size_t>(slot)] : empty;
    CheckSample(s);
    AppendSampleRecord(out, s);
  }
  out.push_back(static_cast<std::uint8_t>(module.orders.size()));
  out.push_back(127);  // restart byte as ProTracker writes it
  for (std::size_t i = 0; i < 128; ++i) out.push_back(i < module.orders.size() ? module.orders[i] : 0);
  AppendText(out, "M.K.", 4);
  for (const ModPattern& p : module.patterns) {
    // Cells are stored row by row with the four channels side by side, which is already file
    // order; each pattern takes 1024 bytes.
    for (const ModCell& c : p.cells) AppendCell(out, c);
  }
  // Sample data must follow in slot order without gaps, since readers locate each sample by adding
  // up the lengths before it.
  for (const ModSample& s : module.samples) {
    for (std::int8_t v : s.data) out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

}  // namespace kvtunes
