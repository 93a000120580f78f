// Assembles the five picture files from their makers.
#include "pictures.h"

#include "pcx.h"

namespace pictures {

// Renders each picture in turn, encodes it as PCX and pairs the bytes with a file name; an
// exception from a maker or the encoder passes to the caller and no list is returned.
std::vector<PictureFile> MakePictureFiles(const std::string& font_dir) {
  auto file = [](const char* name, const IndexedPicture& picture) {
    return PictureFile{name, EncodePcx(picture.pixels, picture.palette)};
  };
  std::vector<PictureFile> files;
  files.push_back(file("wubbular.kvg", MakeTitlePicture(font_dir)));
  files.push_back(file("tandor1.kvg", MakeSpheresPicture()));
  files.push_back(file("tandor2.kvg", MakeLandscapePicture()));
  files.push_back(file("tandor3.kvg", MakeFractalPicture()));
  files.push_back(file("credits.kvg", MakeCreditsPicture(font_dir)));
  return files;
}

}  // namespace pictures
