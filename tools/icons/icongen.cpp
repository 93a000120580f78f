// Makes the desktop icons from the title picture: its middle square as the
// 4:3 monitor shows it (240 of its 320 columns, all 200 rows), averaged down
// to each icon size, as PNG files in a hicolor theme tree.
// Usage: kv-icongen TITLE.kvg OUT_DIR SIZE...  (writes OUT_DIR/SIZExSIZE/apps/kvdemo.png)
#include <png.h>

#include <array>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr int kSquareColumns = 240;  // 200 rows at 4:3 are as wide as 240 columns
constexpr size_t kHeaderBytes = 128;
constexpr size_t kPaletteBytes = 769;  // marker 12, then 256 RGB entries
constexpr int kSubsamples = 8;         // per axis, for each icon pixel

struct Picture {
  std::vector<uint8_t> indices;  // kWidth x kHeight
  std::array<uint8_t, 768> palette{};
};

// The 256-colour PCX form the demo's pictures use: RLE lines, palette at the end.
bool DecodePcx(const std::vector<uint8_t>& file, Picture& out) {
  if (file.size() < kHeaderBytes + kPaletteBytes || file[0] != 0x0A || file[file.size() - kPaletteBytes] != 12)
    return false;
  out.indices.clear();
  const size_t end = file.size() - kPaletteBytes;
  for (size_t i = kHeaderBytes; i < end && out.indices.size() < size_t(kWidth) * kHeight;) {
    const uint8_t b = file[i++];
    if (b >= 0xC0 && i < end)
      out.indices.insert(out.indices.end(), size_t(b & 0x3F), file[i++]);
    else
      out.indices.push_back(b);
  }
  if (out.indices.size() < size_t(kWidth) * kHeight) return false;
  out.indices.resize(size_t(kWidth) * kHeight);
  std::copy(file.end() - 768, file.end(), out.palette.begin());
  return true;
}

std::vector<uint8_t> Icon(const Picture& p, int size) {
  std::vector<uint8_t> rgba(size_t(size) * size * 4);
  const int left = (kWidth - kSquareColumns) / 2;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      std::array<unsigned, 3> sum{};
      for (int sy = 0; sy < kSubsamples; ++sy)
        for (int sx = 0; sx < kSubsamples; ++sx) {
          const int px = left + (x * kSubsamples + sx) * kSquareColumns / (size * kSubsamples);
          const int py = (y * kSubsamples + sy) * kHeight / (size * kSubsamples);
          const uint8_t* c = &p.palette[size_t(p.indices[size_t(py) * kWidth + px]) * 3];
          for (int k = 0; k < 3; ++k) sum[k] += c[k];
        }
      uint8_t* o = &rgba[(size_t(y) * size + x) * 4];
      for (int k = 0; k < 3; ++k) o[k] = uint8_t((sum[k] + kSubsamples * kSubsamples / 2) / (kSubsamples * kSubsamples));
      o[3] = 255;
    }
  return rgba;
}

bool WriteRgbaPng(const std::string& path, int size, const std::vector<uint8_t>& rgba) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info && !setjmp(png_jmpbuf(png));
  if (ok) {
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(size), png_uint_32(size), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < size; ++y) png_write_row(png, &rgba[size_t(y) * size * 4]);
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: kv-icongen TITLE.kvg OUT_DIR SIZE...\n");
    return 64;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Picture picture;
  if (!DecodePcx(file, picture)) {
    std::fprintf(stderr, "kv-icongen: %s is not a 320x200 256-colour picture\n", argv[1]);
    return 65;
  }
  for (int i = 3; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size < 16 || size > 1024) {
      std::fprintf(stderr, "kv-icongen: icon size %s is not 16..1024\n", argv[i]);
      return 64;
    }
    const std::filesystem::path dir = std::filesystem::path(argv[2]) / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
    std::filesystem::create_directories(dir);
    if (!WriteRgbaPng((dir / "kvdemo.png").string(), size, Icon(picture, size))) {
      std::fprintf(stderr, "kv-icongen: cannot write %s\n", (dir / "kvdemo.png").c_str());
      return 73;
    }
  }
  return 0;
}
