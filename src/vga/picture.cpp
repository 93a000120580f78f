// PCX reader: checks the manufacturer byte, loads the 769-byte colour-table
// trailer into the DAC through the BIOS, then run-length decodes the pixel
// data in 5000-byte chunks through the PictureCursor.
#include "vga/picture.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "pc/pc.h"

uint8_t* PictureBuffer = nullptr;
uint8_t* PictureCursor = nullptr;

namespace {

constexpr uint32_t kReadBufferBytes = 5000;
constexpr uint32_t kHeaderBytes = 128;
constexpr uint32_t kTrailerBytes = 769;  // marker byte and 256 x RGB
constexpr uint8_t kManufacturer = 10;
constexpr uint8_t kPaletteMarker = 12;
constexpr uint8_t kCountFlags = 0xC0;

// An open picture file and the name its error messages give.
struct PictureFile {
  pc::File file;
  std::string_view name;
};

// Where a failure happened, for the run-time error message.
std::string Place(const PictureFile& f, std::string_view step) {
  return "LoadPicture(" + std::string(f.name) + ") " + std::string(step);
}

void Check(const PictureFile& f, uint16_t dos_code, std::string_view step) {
  if (dos_code != 0) pc::RunError(dos_code, Place(f, step));
}

uint32_t ReadSome(PictureFile& f, uint8_t* buffer, uint32_t count, std::string_view step) {
  uint32_t got = 0;
  Check(f, pc::FileRead(f.file, buffer, count, got), step);
  return got;
}

// Reads the trailer at the end of the file; loads its colours when marked.
void LoadColourTable(PictureFile& f, uint8_t* buffer) {
  uint32_t size = 0;
  Check(f, pc::FileSize(f.file, size), "getting the file size");
  if (size < kTrailerBytes) pc::RunError(pc::kErrDiskRead, Place(f, "reading the colour table"));
  Check(f, pc::FileSeek(f.file, size - kTrailerBytes), "seeking to the colour table");
  if (ReadSome(f, buffer, kTrailerBytes, "reading the colour table") != kTrailerBytes)
    pc::RunError(pc::kErrDiskRead, Place(f, "reading the colour table"));
  if (buffer[0] != kPaletteMarker) return;
  uint8_t* rgb = buffer + 1;
  for (uint32_t i = 0; i < kTrailerBytes - 1; ++i) rgb[i] = uint8_t(rgb[i] >> 2);  // 8-bit to 6-bit DAC values
  pc::BiosLoadDacBlock(0, 256, rgb);
}

// Run-length decoding of everything after the header until 64000 pixels are
// written; a pending count carries over from one chunk to the next.
void DecodePixels(PictureFile& f, uint8_t* buffer) {
  Check(f, pc::FileSeek(f.file, kHeaderBytes), "seeking to the pixel data");
  uint32_t pending = 0, written = 0;
  uint32_t n = 0;
  do {
    n = ReadSome(f, buffer, kReadBufferBytes, "reading the pixel data");
    uint8_t* cursor = PictureCursor;  // back in PictureCursor before the next read
    for (uint32_t i = 0; i < n && written < kPictureBytes; ++i) {
      const uint8_t byte = buffer[i];
      if (pending > 0) {
        const uint32_t run = std::min(pending, kPictureBytes - written);
        std::memset(cursor, byte, run);
        cursor += run;
        written += run;
        pending = 0;
      } else if (byte >= kCountFlags) {
        pending = byte & 0x3F;
      } else {
        *cursor++ = byte;
        ++written;
      }
    }
    PictureCursor = cursor;
  } while (n != 0);
}

}  // namespace

void LoadPicture(std::string_view name) {
  PictureFile f{{}, name};
  if (pc::FileOpen(name, f.file) != 0) return;
  auto* buffer = static_cast<uint8_t*>(pc::GetMem(kReadBufferBytes, Place(f, "taking its read buffer")));
  // An empty file has no first byte and is skipped like a wrong one.
  const uint32_t got = ReadSome(f, buffer, kHeaderBytes, "reading the header");
  if (got == 0 || buffer[0] != kManufacturer) {
    Check(f, pc::FileClose(f.file), "closing the file");
    pc::FreeMem(buffer, kReadBufferBytes);
    return;
  }
  LoadColourTable(f, buffer);
  DecodePixels(f, buffer);
  pc::FreeMem(buffer, kReadBufferBytes);
  Check(f, pc::FileClose(f.file), "closing the file");
}
