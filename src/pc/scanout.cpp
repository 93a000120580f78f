// The VGA's picture output: turns the card's memory, DAC and attribute
// palette into the RGB frame the monitor shows, in mode 0x13 (320x200, one
// byte a pixel through the DAC) or in text mode (80x25 cells of 9x16 dots).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>

#include "pc/machine.h"
#include "pc/vga_font.h"

namespace pc {
namespace {

constexpr int kGraphicsWidth = 320;
constexpr int kGraphicsHeight = 200;
constexpr int kTextColumns = 80;
constexpr int kTextRows = 25;
constexpr int kCellWidth = 9;
constexpr int kCellHeight = 16;
constexpr uint64_t kCursorBlinkFrames = 2 * kBlinkTurnFrames;     // on for the first half
constexpr uint64_t kCharacterBlinkFrames = 4 * kBlinkTurnFrames;  // shown for the first half
constexpr uint8_t kLineGraphicsFirst = 0xC0;    // codes whose 9th dot repeats the 8th
constexpr uint8_t kLineGraphicsLast = 0xDF;
constexpr uint8_t kCursorOffBit = 0x20;

struct Rgb {
  uint8_t r, g, b;
};
using DacColours = std::array<Rgb, 256>;

// A 6-bit DAC component on the 8-bit scale: (v << 2) | (v >> 4), so that 0
// stays 0, 63 gives 255, and the steps between stay even (within 1 of v*255/63).
constexpr uint8_t ScaleDacComponent(uint8_t v) {
  v &= 0x3F;
  return uint8_t((v << 2) | (v >> 4));
}

void ComputeDacColours(const VgaState& vga, DacColours& colours) {
  for (size_t i = 0; i < colours.size(); ++i) {
    colours[i] = {ScaleDacComponent(vga.dac[i * 3]), ScaleDacComponent(vga.dac[i * 3 + 1]),
                  ScaleDacComponent(vga.dac[i * 3 + 2])};
  }
}

// A colour as the four bytes r, g, b, 0 in memory: one store writes a pixel
// (and the first byte of the next, which its own store then overwrites).
uint32_t Packed(const Rgb& c) {
  const uint8_t bytes[4] = {c.r, c.g, c.b, 0};
  uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

void PutPixel(uint8_t* rgb, uint32_t packed) { std::memcpy(rgb, &packed, 4); }

void PutLastPixel(uint8_t* rgb, uint32_t packed) { std::memcpy(rgb, &packed, 3); }

void ScanOutGraphics(const VgaState& vga, const DacColours& colours, uint8_t* rgb) {
  std::array<uint32_t, 256> packed;
  for (size_t i = 0; i < packed.size(); ++i) packed[i] = Packed(colours[i]);
  constexpr int kPixels = kGraphicsWidth * kGraphicsHeight;
  for (int i = 0; i < kPixels - 1; ++i, rgb += 3) PutPixel(rgb, packed[vga.vram[size_t(i)]]);
  PutLastPixel(rgb, packed[vga.vram[size_t(kPixels - 1)]]);
}

struct CursorLines {
  int first, last;
};

// The cursor's lines in the 16-line cell. A shape in the 8-line form (both
// lines below 8) is mapped as the BIOS's cursor emulation maps it: a thin
// underline keeps its distance from the cell's bottom (6-7 -> 13-14), a shape
// from the middle down becomes the lower half, one from the top a full block;
// shapes ending in the top half, or already in 16-line terms, stay as they
// are. Start bit 5 hides the cursor, and so does start > end, as on the VGA.
std::optional<CursorLines> CursorLinesInCell(uint8_t start, uint8_t end) {
  if (start & kCursorOffBit) return std::nullopt;
  int first = start & 0x1F;
  int last = end & 0x1F;
  if (first < 8 && last < 8 && first <= last && last > 3) {
    if (first + 2 >= last) {
      first = kCellHeight - 2 - (last - first);
      last = kCellHeight - 2;
    } else {
      first = first > 2 ? kCellHeight / 2 : first;
      last = kCellHeight - 1;
    }
  }
  if (first > last || first >= kCellHeight) return std::nullopt;
  return CursorLines{first, std::min(last, kCellHeight - 1)};
}

// Entries of the attribute palette.
struct CellColours {
  uint8_t fg, bg;
};

// Foreground (attribute bits 0-3) and background (bits 4-6) of each cell of a
// text row. A blinking cell (bit 7) shows its character in the background
// colour in the off half of the cycle.
void ComputeRowColours(const VgaState& vga, int row, bool blink_off, std::array<CellColours, kTextColumns>& cells) {
  for (int column = 0; column < kTextColumns; ++column) {
    const uint8_t attr = uint8_t(vga.text[size_t(row * kTextColumns + column)] >> 8);
    const uint8_t bg = (attr >> 4) & 0x07;
    const uint8_t fg = (attr & 0x80) && blink_off ? bg : attr & 0x0F;
    cells[size_t(column)] = {fg, bg};
  }
}

// One glyph row as 9 dots, bit 8 leftmost.
inline unsigned GlyphDots(uint8_t code, int line) {
  const unsigned bits = kVgaFont8x16[code][line];
  const bool repeat_8th = code >= kLineGraphicsFirst && code <= kLineGraphicsLast;
  return bits << 1 | (repeat_8th ? bits & 1 : 0);
}

// A cell's line of 9 dots (27 bytes) as four words, the last five bytes spare:
// a line is the cell's foreground pattern where its dots are set and the
// background pattern elsewhere, word by word.
using CellLine = std::array<uint64_t, 4>;
constexpr size_t kCellLineBytes = size_t(kCellWidth) * 3;

CellLine FromBytes(const std::array<uint8_t, 32>& bytes) {
  CellLine line;
  std::memcpy(line.data(), bytes.data(), sizeof line);
  return line;
}

// For each 9-dot row, the bytes of the dots that are set.
std::array<CellLine, 512> MakeDotMasks() {
  std::array<CellLine, 512> masks{};
  for (unsigned dots = 0; dots < 512; ++dots) {
    std::array<uint8_t, 32> bytes{};
    for (int dot = 0; dot < kCellWidth; ++dot)
      if ((dots >> (kCellWidth - 1 - dot)) & 1)
        for (int c = 0; c < 3; ++c) bytes[size_t(dot * 3 + c)] = 0xFF;
    masks[dots] = FromBytes(bytes);
  }
  return masks;
}
const std::array<CellLine, 512> kDotMasks = MakeDotMasks();

CellLine Repeated(const Rgb& c) {
  std::array<uint8_t, 32> bytes{};
  for (size_t i = 0; i < kCellLineBytes; i += 3) {
    bytes[i] = c.r;
    bytes[i + 1] = c.g;
    bytes[i + 2] = c.b;
  }
  return FromBytes(bytes);
}

// A row of cells, cell by cell, each from its top line down.
void DrawTextRow(const VgaState& vga, const std::array<CellLine, 16>& patterns,
                 const std::array<CellColours, kTextColumns>& cells, int row, uint8_t* rgb) {
  constexpr size_t kStride = size_t(kTextColumns) * kCellLineBytes;
  for (int column = 0; column < kTextColumns; ++column) {
    const uint8_t code = uint8_t(vga.text[size_t(row * kTextColumns + column)]);
    const CellLine &f = patterns[cells[size_t(column)].fg], &b = patterns[cells[size_t(column)].bg];
    uint8_t* at = rgb + size_t(column) * kCellLineBytes;
    // The spare bytes fall on the next cell, drawn after; the last cell of a
    // line stores its own bytes only (the line below is drawn already, or
    // the frame ends).
    const bool spare = column < kTextColumns - 1;
    CellLine out;
    for (int line = 0; line < kCellHeight; ++line, at += kStride) {
      const CellLine& mask = kDotMasks[GlyphDots(code, line)];
      for (size_t w = 0; w < out.size(); ++w) out[w] = (f[w] & mask[w]) | (b[w] & ~mask[w]);
      if (spare) {
        std::memcpy(at, out.data(), sizeof out);
      } else {
        std::memcpy(at, out.data(), kCellLineBytes);
      }
    }
  }
}

// The underline cursor in the foreground colour of the cell under it.
void DrawCursor(const VgaState& vga, const DacColours& colours, uint64_t frame_number, uint8_t* rgb) {
  if (frame_number % kCursorBlinkFrames >= kCursorBlinkFrames / 2) return;
  if (vga.cursor_column >= kTextColumns || vga.cursor_row >= kTextRows) return;
  const auto lines = CursorLinesInCell(vga.cursor_start, vga.cursor_end);
  if (!lines) return;
  const uint8_t attr = uint8_t(vga.text[size_t(vga.cursor_row * kTextColumns + vga.cursor_column)] >> 8);
  const Rgb& c = colours[vga.attribute_palette[attr & 0x0F] & 0x3F];
  constexpr size_t kStride = size_t(kTextColumns * kCellWidth) * 3;
  for (int line = lines->first; line <= lines->last; ++line) {
    uint8_t* p = rgb + size_t(vga.cursor_row * kCellHeight + line) * kStride +
                 size_t(vga.cursor_column * kCellWidth) * 3;
    for (int dot = 0; dot < kCellWidth; ++dot, p += 3) {
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
}

void ScanOutText(const VgaState& vga, const DacColours& colours, uint64_t frame_number, uint8_t* rgb) {
  const bool blink_off = frame_number % kCharacterBlinkFrames >= kCharacterBlinkFrames / 2;
  // The cell line of each colour of the attribute palette, through the DAC.
  std::array<CellLine, 16> patterns;
  for (size_t i = 0; i < patterns.size(); ++i) patterns[i] = Repeated(colours[vga.attribute_palette[i] & 0x3F]);
  std::array<CellColours, kTextColumns> cells;
  constexpr size_t kRowBytes = size_t(kTextColumns * kCellWidth * kCellHeight) * 3;
  for (int row = 0; row < kTextRows; ++row) {
    ComputeRowColours(vga, row, blink_off, cells);
    DrawTextRow(vga, patterns, cells, row, rgb + size_t(row) * kRowBytes);
  }
  DrawCursor(vga, colours, frame_number, rgb);
}

}  // namespace

bool SameScanOut(const VgaState& before, const VgaState& now, uint64_t frame) {
  const bool blink_turn = now.mode != 0x13 && frame % kBlinkTurnFrames == 0;
  return !blink_turn && before.mode == now.mode && before.seq == now.seq && before.dac == now.dac &&
         before.attribute_palette == now.attribute_palette && before.cursor_column == now.cursor_column &&
         before.cursor_row == now.cursor_row && before.cursor_start == now.cursor_start &&
         before.cursor_end == now.cursor_end && before.text == now.text && before.vram == now.vram;
}

void ScanOut(const VgaState& vga, uint64_t frame_number, Frame& out) {
  const bool graphics = vga.mode == 0x13;
  out.width = graphics ? kGraphicsWidth : kTextColumns * kCellWidth;
  out.height = graphics ? kGraphicsHeight : kTextRows * kCellHeight;
  out.mode = vga.mode;
  out.visible = !vga.ScreenOff();
  out.rgb.resize(size_t(out.width) * size_t(out.height) * 3);
  if (!out.visible) {
    std::fill(out.rgb.begin(), out.rgb.end(), uint8_t{0});
    return;
  }
  DacColours colours;
  ComputeDacColours(vga, colours);
  if (graphics) {
    ScanOutGraphics(vga, colours, out.rgb.data());
  } else {
    ScanOutText(vga, colours, frame_number, out.rgb.data());
  }
}

}  // namespace pc
