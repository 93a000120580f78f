// Tests of the picture reader on small fixture files: run-length edge cases,
// the 64000-pixel limit, chunk boundaries, decoding into the trailer, the
// colour table's marker and scaling, skipped files and the error stop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "pc/machine.h"
#include "test_host.h"
#include "vga/picture.h"

namespace {

constexpr uint8_t kPrefill = 0xEE;  // what the buffer holds before a load
constexpr size_t kGuard = 64;       // bytes after the 64000 that must stay untouched

struct LoadResult {
  int exit_code = 0;
  std::string out;
  std::vector<uint8_t> buffer;  // 64000 + guard bytes
  std::array<uint8_t, 768> dac{};
  ptrdiff_t cursor = 0;  // cursor offset from the buffer start
  int open_files = 0;
  uint32_t heap_in_use = 0;
};

std::string FixturePath(const std::string& name) {
  // The process id keeps parallel test runs from sharing a fixture file.
  return (std::filesystem::temp_directory_path() / ("kv_picture_" + std::to_string(::getpid()) + "_" + name)).string();
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A PCX file: header with first byte `first`, the pixel data, marker, table.
// (Kept out of line: inlined into the callers, GCC 12 warns falsely on its fills.)
[[gnu::noinline]] std::vector<uint8_t> Pcx(const std::vector<uint8_t>& data, uint8_t marker = 12, uint8_t colour = 4, uint8_t first = 10) {
  std::vector<uint8_t> f(128, 0);
  f[0] = first;
  f.resize(128 + data.size() + 769, colour);
  std::copy(data.begin(), data.end(), f.begin() + 128);
  f[128 + data.size()] = marker;
  return f;
}

// Loads `bytes` (or, with no bytes, a missing file) on a fresh machine whose
// DAC holds 1, 2, 3, ... and whose buffer holds kPrefill.
LoadResult Load(const std::optional<std::vector<uint8_t>>& bytes, const std::string& name = "fixture.kvg") {
  const std::string path = FixturePath(name);
  std::filesystem::remove(path);
  if (bytes) WriteFile(path, *bytes);
  kvtest::RecordingHost host;
  pc::Machine m(&host);
  LoadResult r;
  r.buffer.assign(kPictureBytes + kGuard, kPrefill);
  for (size_t i = 0; i < 768; ++i) m.vga().dac[i] = uint8_t(i % 64);
  const uint32_t heap_before = m.HeapInUse();
  r.exit_code = m.Run([&] {
    PictureBuffer = r.buffer.data();
    PictureCursor = PictureBuffer;
    LoadPicture(path);
  });
  r.out = host.out;
  r.dac = m.vga().dac;
  r.cursor = PictureCursor - r.buffer.data();
  r.open_files = m.OpenFileCount();
  r.heap_in_use = m.HeapInUse() - heap_before;
  std::filesystem::remove(path);
  return r;
}

std::array<uint8_t, 768> StartDac() {
  std::array<uint8_t, 768> d{};
  for (size_t i = 0; i < 768; ++i) d[i] = uint8_t(i % 64);
  return d;
}

TEST(LoadPicture, RunCrossingTheLastPixelIsCut) {
  std::vector<uint8_t> data;
  for (int i = 0; i < 1015; ++i) data.insert(data.end(), {0xFF, 5});  // 63945 pixels
  data.insert(data.end(), {0xFC, 7, 9, 9});                         // a run of 60 crosses 64000
  const LoadResult r = Load(Pcx(data));
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.buffer[63944], 5);
  EXPECT_EQ(r.buffer[63945], 7);
  EXPECT_EQ(r.buffer[63999], 7);
  EXPECT_EQ(r.cursor, 64000);
  for (size_t i = 64000; i < r.buffer.size(); ++i) ASSERT_EQ(r.buffer[i], kPrefill) << i;
}

TEST(LoadPicture, CountByteEndingAChunkAppliesToTheNextChunk) {
  std::vector<uint8_t> data(4999, 1);
  data.insert(data.end(), {0xC3, 200, 2});  // count byte is the 5000th byte read
  const LoadResult r = Load(Pcx(data));
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.buffer[4998], 1);
  EXPECT_EQ(r.buffer[4999], 200);
  EXPECT_EQ(r.buffer[5001], 200);
  EXPECT_EQ(r.buffer[5002], 2);
}

TEST(LoadPicture, RunLengthCodesTable) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data, pixels;
  };
  const std::vector<Case> cases = {
      {"count 0 leaves no run pending", {0xC0, 5, 0xC2, 6}, {5, 6, 6}},
      {"count 0 then another count", {0xC0, 0xC1, 8}, {8}},
      {"value of 192 or more after a count", {0xC2, 0xFE, 0xC1, 0xC0}, {0xFE, 0xFE, 0xC0}},
      {"plain bytes up to 191", {0, 191, 17}, {0, 191, 17}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data = c.data;
    for (int i = 0; i < 1016; ++i) data.insert(data.end(), {0xFF, 3});  // fill past 64000
    const LoadResult r = Load(Pcx(data));
    ASSERT_EQ(r.exit_code, 0) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(r.buffer.begin(), r.buffer.begin() + long(c.pixels.size())), c.pixels) << c.what;
    EXPECT_EQ(r.buffer[c.pixels.size()], 3) << c.what;
  }
}

TEST(LoadPicture, TooFewPixelsDecodesIntoTheTrailer) {
  const LoadResult r = Load(Pcx({1, 2, 3}, 12, 40));
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.buffer[2], 3);
  EXPECT_EQ(r.buffer[3], 12);  // the marker becomes a pixel
  EXPECT_EQ(r.buffer[4], 40);  // then the colour bytes
  EXPECT_EQ(r.buffer[771], 40);
  EXPECT_EQ(r.buffer[772], kPrefill);
  EXPECT_EQ(r.cursor, 772);
}

TEST(LoadPicture, CountByteAsTheLastByteOfTheFileWritesNothing) {
  std::vector<uint8_t> file = Pcx({1, 2}, 12, 40);
  file.back() = 0xC5;
  const LoadResult r = Load(file);
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.cursor, 2 + 1 + 767);
  EXPECT_EQ(r.buffer[size_t(r.cursor)], kPrefill);
  EXPECT_EQ(r.dac[767], 0xC5 >> 2);
}

TEST(LoadPicture, ColourTableIsScaledToSixBits) {
  std::vector<uint8_t> file = Pcx({0xFF, 1});
  uint8_t* table = file.data() + file.size() - 768;
  table[0] = 255, table[1] = 3, table[2] = 128, table[767] = 252;
  const LoadResult r = Load(file);
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.dac[0], 63);
  EXPECT_EQ(r.dac[1], 0);
  EXPECT_EQ(r.dac[2], 32);
  EXPECT_EQ(r.dac[3], 1);  // the fixture's 4
  EXPECT_EQ(r.dac[767], 63);
}

TEST(LoadPicture, MarkerOtherThan12LeavesTheDac) {
  const LoadResult r = Load(Pcx({0xC4, 9}, 11));
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.dac, StartDac());
  EXPECT_EQ(r.buffer[3], 9);
}

TEST(LoadPicture, SkippedFilesChangeNothing) {
  struct Case {
    const char* what;
    std::optional<std::vector<uint8_t>> bytes;
  };
  const std::vector<Case> cases = {
      {"missing file", std::nullopt},
      {"empty file", std::vector<uint8_t>{}},
      {"wrong first byte", Pcx({1, 2, 3}, 12, 4, 11)},
      {"one wrong byte", std::vector<uint8_t>{0}},
  };
  for (const Case& c : cases) {
    const LoadResult r = Load(c.bytes);
    EXPECT_EQ(r.exit_code, 0) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.cursor, 0) << c.what;
    EXPECT_EQ(r.buffer, std::vector<uint8_t>(kPictureBytes + kGuard, kPrefill)) << c.what;
    EXPECT_EQ(r.dac, StartDac()) << c.what;
    EXPECT_EQ(r.open_files, 0) << c.what;
    EXPECT_EQ(r.heap_in_use, 0u) << c.what;
  }
}

TEST(LoadPicture, FileShorterThanItsTrailerStopsWithError100) {
  std::vector<uint8_t> file(768, 1);
  file[0] = 10;
  const LoadResult r = Load(file, "short.kvg");
  EXPECT_EQ(r.exit_code, 100);
  EXPECT_EQ(r.out, "Runtime error 100 at LoadPicture(" + FixturePath("short.kvg") + ") reading the colour table.\n");
  EXPECT_EQ(r.dac, StartDac());
}

TEST(LoadPicture, AnyBytesStayInsideTheBuffer) {
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    std::vector<uint8_t> file(size_t(random() % 12000));
    for (uint8_t& b : file) b = uint8_t(random() % 2 ? 0xFF : random());
    if (!file.empty()) file[0] = 10;
    const LoadResult r = Load(file);
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 100) << round;
    EXPECT_LE(r.cursor, 64000) << round;
    for (size_t i = 64000; i < r.buffer.size(); ++i) ASSERT_EQ(r.buffer[i], kPrefill) << round;
  }
}

}  // namespace
