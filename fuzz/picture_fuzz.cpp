// Fuzz target of the picture reader: the input is written to a file and read
// by LoadPicture into a heap picture buffer, inside the machine's Run as the
// demo does. The cursor must stay within the 64000-byte buffer, the read
// buffer must be given back and the file closed on a normal return, and only
// the reader's error stops may end the run. A plain decoder of the same
// rules gives the pixels and colours the reader must have produced.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_host.h"
#include "vga/picture.h"

namespace {

std::vector<uint8_t> ReferencePixels(const uint8_t* data, size_t size) {
  std::vector<uint8_t> pixels;
  size_t run = 0;
  for (size_t i = 128; i < size && pixels.size() < kPictureBytes; ++i) {
    if (run > 0) {
      pixels.insert(pixels.end(), std::min(run, kPictureBytes - pixels.size()), data[i]);
      run = 0;
    } else if (data[i] >= 0xC0) {
      run = data[i] & 0x3F;
    } else {
      pixels.push_back(data[i]);
    }
  }
  return pixels;
}

// What the DAC holds when the machine starts, in the text mode's colours.
const std::array<uint8_t, 768>& StartDac() {
  static const std::array<uint8_t, 768> dac = pc::Machine().vga().dac;
  return dac;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = kvfuzz::ScratchPath(".kvg");
  kvfuzz::WriteScratch(path, data, size);
  kvfuzz::QuietHost host;
  pc::Machine machine(&host);
  uint32_t written = 0, heap_after = 0;
  int open_after = 0;
  std::vector<uint8_t> pixels;
  const int status = machine.Run([&] {
    PictureBuffer = static_cast<uint8_t*>(pc::GetMem(kPictureBytes, "fuzz"));
    PictureCursor = PictureBuffer;
    LoadPicture(path);
    written = uint32_t(PictureCursor - PictureBuffer);
    heap_after = pc::HeapBytesInUse();
    open_after = machine.OpenFileCount();
    pixels.assign(PictureBuffer, PictureBuffer + kPictureBytes);
    pc::FreeMem(PictureBuffer, kPictureBytes);
  });
  PictureBuffer = PictureCursor = nullptr;
  // 100: the colour table cannot be read whole; 30: a host read fault.
  static constexpr uint16_t kAllowed[] = {100, 30};
  kvfuzz::RequireCleanEnd(status, host, kAllowed, 2);
  if (status == 0) {
    kvfuzz::Require(written <= kPictureBytes, "at most 64000 pixels are written");
    kvfuzz::Require(heap_after == kPictureBytes, "the read buffer is given back");
    kvfuzz::Require(open_after == 0, "the file is closed");
    const bool picture = size > 0 && data[0] == 10;
    kvfuzz::Require(!picture || size >= 769, "a short picture is an error stop");
    const std::vector<uint8_t> expected = picture ? ReferencePixels(data, size) : std::vector<uint8_t>{};
    kvfuzz::Require(written == expected.size(), "the pixel count follows the run-length rules");
    kvfuzz::Require(std::equal(expected.begin(), expected.end(), pixels.begin()), "the pixels follow the rules");
    kvfuzz::Require(std::all_of(pixels.begin() + written, pixels.end(), [](uint8_t p) { return p == 0; }),
                    "nothing past the last pixel is touched");
    std::array<uint8_t, 768> dac{};
    if (picture && data[size - 769] == 12)
      for (size_t i = 0; i < dac.size(); ++i) dac[i] = uint8_t(data[size - 768 + i] >> 2);
    else
      dac = StartDac();
    kvfuzz::Require(machine.vga().dac == dac, "the DAC holds the marked colour table, else stays");
  } else {
    kvfuzz::Require(size > 0 && data[0] == 10 && size < 769, "only a short picture stops with 100");
  }
  return 0;
}
