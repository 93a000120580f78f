// Title, slideshow and credits scenes. Every fill, copy and reveal of the
// PictureBuffer goes through the PictureCursor, set back to the buffer's
// start first.
#include "scenes/picture_scenes.h"

#include <cstring>
#include <string>

#include "ending/shutdown.h"
#include "pc/pc.h"
#include "vga/palette.h"
#include "vga/picture.h"

namespace {

constexpr int kBandRows = 40;
constexpr int kBands = int(kRevealBands);
constexpr int kRowBytes = 320;
constexpr uint8_t kWipeColour = 249;
constexpr uint32_t kTitleHoldMs = 3000;
constexpr uint32_t kSlideHoldMs = 6000;
constexpr uint32_t kLastBandPauseMs = 2000;

// Group s of 2s rows: up to group 9, s top rows then s bottom rows; from
// group 10 on, s - 1 top rows then s + 1 bottom rows.
constexpr std::array<uint8_t, kRevealRowsCount> BuildRevealRows() {
  std::array<uint8_t, kRevealRowsCount> rows{};
  size_t at = 0;
  for (int s = 1; s <= int(kRevealGroups); ++s) {
    const int top = s <= 9 ? s : s - 1;
    for (int r = 1; r <= top; ++r) rows[at++] = uint8_t(r);
    for (int r = kBandRows + 1 - (2 * s - top); r <= kBandRows; ++r) rows[at++] = uint8_t(r);
  }
  return rows;
}

constexpr std::array<uint16_t, kRevealGroups> BuildRevealGroupEnds() {
  std::array<uint16_t, kRevealGroups> ends{};
  for (int k = 0; k < int(kRevealGroups); ++k) ends[size_t(k)] = uint16_t((20 - k) * (21 - k));
  return ends;
}

uint8_t* TakePictureBuffer(const char* place) {
  PictureBuffer = static_cast<uint8_t*>(pc::GetMem(kPictureBytes, place));
  // Cleared so that a missing title or credits file shows black.
  std::memset(PictureBuffer, 0, kPictureBytes);
  PictureCursor = PictureBuffer;
  return PictureBuffer;
}

void GivePictureBufferBack() {
  PictureCursor = PictureBuffer;
  pc::FreeMem(PictureBuffer, kPictureBytes);
  PictureBuffer = nullptr;
}

// Copies the whole buffer to the screen through the cursor.
void CopyPictureToScreen() {
  PictureCursor = PictureBuffer;
  std::memcpy(pc::ScreenMemory(), PictureCursor, kPictureBytes);
  PictureCursor += kPictureBytes;
}

// Shows the prepared screen out of black: the DAC's colours become the target.
void FadeInScreen() {
  Palette target;
  GetPalette(0, 255, target.data());
  BlackPalette();
  SetScreenVisible(1);
  FadeIn(target);
}

void RevealBand(int band) {
  uint8_t* screen = pc::ScreenMemory();
  size_t entry = 0;
  for (int k = int(kRevealGroups) - 1; k >= 0; --k) {
    for (int i = 0; entry < RevealGroupEnds[size_t(k)]; ++i) {
      const int row = RevealRows[entry++];
      PictureCursor = PictureBuffer + (band * kBandRows + row - 1) * kRowBytes;
      std::memcpy(screen + (band * kBandRows + k + i) * kRowBytes, PictureCursor, kRowBytes);
      PictureCursor += kRowBytes;
    }
    pc::Delay(kRevealGroupStepMs * uint32_t(k));
  }
}

}  // namespace

constinit const std::array<uint8_t, kRevealRowsCount> RevealRows = BuildRevealRows();
constinit const std::array<uint16_t, 20> RevealGroupEnds = BuildRevealGroupEnds();

void RevealPicture(bool pause) {
  for (int band = 0; band < kBands; ++band) {
    if (pause && band == kBands - 1) pc::Delay(kLastBandPauseMs);
    RevealBand(band);
  }
}

void TitleScene() {
  TakePictureBuffer("TitleScene taking the picture buffer");
  LoadPicture("wubbular.kvg");
  PictureCursor = PictureBuffer;
  RevealPicture(true);
  pc::Delay(kTitleHoldMs);
  PictureCursor = PictureBuffer;
  std::memset(PictureCursor, kWipeColour, kPictureBytes);
  PictureCursor += kPictureBytes;
  PictureCursor = PictureBuffer;
  RevealPicture(false);
  pc::Delay(kWipeHoldMs);
  ShutdownIfKeyPending();
  for (char digit = '1'; digit <= '3'; ++digit) {
    PictureCursor = PictureBuffer;
    SetScreenVisible(0);
    LoadPicture(std::string("tandor") + digit + ".kvg");
    CopyPictureToScreen();
    FadeInScreen();
    pc::Delay(kSlideHoldMs);
    FadeOut();
    ShutdownIfKeyPending();
  }
  GivePictureBufferBack();
  FadeOut();
}

void CreditsScene() {
  TakePictureBuffer("CreditsScene taking the picture buffer");
  LoadPicture("credits.kvg");
  SetScreenVisible(0);
  CopyPictureToScreen();
  FadeInScreen();
  GivePictureBufferBack();
}
