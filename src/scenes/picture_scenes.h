// The scenes that show stored pictures: the title unfolded band by band, the
// wipe and the three-picture slideshow; the credits picture at the end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Rows of a 40-row band (counted from 1) in the order the reveal shows them:
// 20 groups one after the other, group s holding 2s rows.
constexpr size_t kRevealRowsCount = 420;
extern const std::array<uint8_t, kRevealRowsCount> RevealRows;
// Entry k: the position (from 1) of the last RevealRows entry of group 20 - k.
extern const std::array<uint16_t, 20> RevealGroupEnds;

// The reveal's pace: the waits after its groups, 3 x (20 - s) ms after group
// s of each of its five bands, make 2850 ms without the pause.
constexpr uint32_t kRevealBands = 5;
constexpr uint32_t kRevealGroups = 20;
constexpr uint32_t kRevealGroupStepMs = 3;
constexpr uint32_t kRevealMs = kRevealBands * kRevealGroupStepMs * (kRevealGroups - 1) * kRevealGroups / 2;
// The wipe's colour stays this long before the title scene's first key test.
constexpr uint32_t kWipeHoldMs = 1000;

// Copies the whole PictureBuffer to the screen, five 40-row bands each opening
// out from its middle line; with `pause`, waits 2000 ms before the last band.
void RevealPicture(bool pause);
// The title, the wipe to colour 249 and the slideshow; a pending key at one of
// its four key tests ends the show.
void TitleScene();
// The credits picture, faded in and left on screen.
void CreditsScene();
