// The demo's five pictures: the title logo, three slideshow renderings and
// the credits, each made as a 256-colour PCX file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quantize.h"

namespace pictures {

// The title scene wipes the screen to this DAC entry of the title's colours.
constexpr int kTitleWipeIndex = 249;

IndexedPicture MakeTitlePicture(const std::string& font_dir);
IndexedPicture MakeSpheresPicture();
IndexedPicture MakeLandscapePicture();
IndexedPicture MakeFractalPicture();
IndexedPicture MakeCreditsPicture(const std::string& font_dir);

struct PictureFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

// All five files, named as the demo loads them; the same bytes every call.
std::vector<PictureFile> MakePictureFiles(const std::string& font_dir);

}  // namespace pictures
