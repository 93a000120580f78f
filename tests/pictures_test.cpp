// Tests of the picture generator: the PCX encoder's header, run-length code
// and trailer, and the five generated pictures (palette precision, the
// title's wipe entry, determinism). Making the pictures takes seconds, and
// ctest runs each case in a process of its own: the cases read the files the
// build made with the generator, and one case makes them again to compare.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "kvdemo_data_files.h"
#include "pcx.h"
#include "pictures.h"

namespace pictures {
namespace {

uint16_t Word(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

// Reference decoding of PCX pixel data, one scan line at a time, so a run
// that crossed a line end would show up as a misplaced pixel.
std::vector<uint8_t> DecodeLines(const std::vector<uint8_t>& file, size_t& consumed) {
  std::vector<uint8_t> pixels;
  size_t at = kPcxHeaderBytes;
  for (int y = 0; y < kPictureHeight; ++y) {
    size_t line = 0;
    while (line < size_t(kPictureWidth)) {
      const uint8_t code = file.at(at++);
      const size_t count = code >= 0xC0 ? code & 0x3F : 1;
      const uint8_t value = code >= 0xC0 ? file.at(at++) : code;
      EXPECT_LE(line + count, size_t(kPictureWidth)) << "run crosses the end of line " << y;
      pixels.insert(pixels.end(), count, value);
      line += count;
    }
  }
  consumed = at;
  return pixels;
}

TEST(PcxEncoder, LineCodesTable) {
  struct Case {
    std::vector<uint8_t> line, code;
  };
  const std::vector<Case> cases = {
      {{5}, {5}},
      {{191}, {191}},
      {{192}, {0xC1, 192}},
      {{255, 7}, {0xC1, 255, 7}},
      {{3, 3}, {0xC2, 3}},
      {std::vector<uint8_t>(63, 9), {0xFF, 9}},
      {std::vector<uint8_t>(64, 9), {0xFF, 9, 9}},
      {std::vector<uint8_t>(127, 200), {0xFF, 200, 0xFF, 200, 0xC1, 200}},
      {{1, 2, 2, 1}, {1, 0xC2, 2, 1}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    EncodePcxLine(c.line, out);
    EXPECT_EQ(out, c.code) << "line of " << c.line.size() << " bytes starting " << int(c.line[0]);
  }
}

TEST(PcxEncoder, HeaderFieldsAndTrailer) {
  std::vector<uint8_t> pixels(kPicturePixels);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i / 7) * 37);
  std::array<uint8_t, 768> palette{};
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = uint8_t(i * 4);
  const std::vector<uint8_t> file = EncodePcx(pixels, palette);
  EXPECT_EQ(file[0], 10);
  EXPECT_EQ(file[1], 5);
  EXPECT_EQ(file[2], 1);
  EXPECT_EQ(file[3], 8);
  EXPECT_EQ(Word(file, 4), 0);
  EXPECT_EQ(Word(file, 6), 0);
  EXPECT_EQ(Word(file, 8), 319);
  EXPECT_EQ(Word(file, 10), 199);
  EXPECT_EQ(file[65], 1);
  EXPECT_EQ(Word(file, 66), 320);
  size_t consumed = 0;
  EXPECT_EQ(DecodeLines(file, consumed), pixels);
  ASSERT_EQ(file.size(), consumed + 769);
  EXPECT_EQ(file[consumed], kPcxPaletteMarker);
  EXPECT_TRUE(std::equal(palette.begin(), palette.end(), file.end() - 768));
}

TEST(PcxEncoder, RejectsWrongPixelCount) {
  const std::vector<uint8_t> pixels(100);
  EXPECT_THROW(EncodePcx(pixels, std::array<uint8_t, 768>{}), std::invalid_argument);
}

// The pictures the build's data list names, in the show's order.
const std::vector<std::string> kPictureNames(kvdemo::kDataFiles.begin(),
                                             kvdemo::kDataFiles.begin() + kvdemo::kDataPictureCount);

// The pictures as the build made them, in the generator's order.
std::vector<PictureFile> BuiltPictures() {
  std::vector<PictureFile> files;
  for (const std::string& name : kPictureNames) {
    std::ifstream in(std::string(KV_DEMO_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    files.push_back({name, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})});
  }
  return files;
}

class GeneratedPictures : public testing::Test {
 protected:
  static void SetUpTestSuite() { files_ = new std::vector<PictureFile>(BuiltPictures()); }
  static void TearDownTestSuite() { delete files_; }
  static std::vector<PictureFile>* files_;
};
std::vector<PictureFile>* GeneratedPictures::files_ = nullptr;

TEST_F(GeneratedPictures, WellFormedFiles) {
  for (const PictureFile& f : *files_) {
    size_t consumed = 0;
    const std::vector<uint8_t> pixels = DecodeLines(f.bytes, consumed);
    EXPECT_EQ(pixels.size(), size_t(kPicturePixels)) << f.name;
    EXPECT_EQ(f.bytes.size(), consumed + 769) << f.name;
    EXPECT_EQ(f.bytes[consumed], 12) << f.name;
    // A picture that uses its palette: most entries appear on screen.
    EXPECT_GE(std::set<uint8_t>(pixels.begin(), pixels.end()).size(), 200u) << f.name;
  }
}

TEST_F(GeneratedPictures, PaletteValuesAreWholeDacSteps) {
  for (const PictureFile& f : *files_)
    for (auto it = f.bytes.end() - 768; it != f.bytes.end(); ++it) ASSERT_EQ(*it & 3, 0) << f.name;
}

TEST_F(GeneratedPictures, TitleWipeEntryIsTheDeepSkyAndOnScreen) {
  const PictureFile& title = files_->front();
  const size_t entry = title.bytes.size() - 768 + size_t(kTitleWipeIndex) * 3;
  const int r = title.bytes[entry] >> 2, g = title.bytes[entry + 1] >> 2, b = title.bytes[entry + 2] >> 2;
  EXPECT_LT(r, g + b);  // a dark blue, not black and not bright
  EXPECT_GT(b, 4);
  EXPECT_LT(b, 20);
  size_t consumed = 0;
  const std::vector<uint8_t> pixels = DecodeLines(title.bytes, consumed);
  EXPECT_EQ(pixels[0], kTitleWipeIndex);
}

TEST_F(GeneratedPictures, SameNamesAndBytesEveryRun) {
  const std::vector<PictureFile> again = MakePictureFiles(KV_DEJAVU_DIR);
  std::vector<std::string> names;
  for (const PictureFile& f : again) names.push_back(f.name);
  ASSERT_EQ(names, kPictureNames);
  for (size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].bytes, (*files_)[i].bytes) << again[i].name;
}

}  // namespace
}  // namespace pictures
