// Fuzz target of the picture reader: the input is a memory file of the
// machine, read by LoadPicture into a heap picture buffer, inside the
// machine's Run as the demo does. The cursor must stay within the 64000-byte buffer, the read
// buffer must be given back and the file closed on a normal return, and only
// the reader's error stops may end the run. A plain decoder of the same
// rules gives the pixels and colours the reader must have produced.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_host.h"
#include "vga/picture.h"

namespace {

std::unique_ptr<kvfuzz::KeptMachine> kept;

// Decodes the pixel data after the header into `pixels`; returns the count.
// Plain pointers only: the standard library's helpers would be instrumented
// calls here, each a fraction of the time the reader itself takes.
KV_CHECK uint32_t ReferencePixels(const uint8_t* data, size_t size, uint8_t* pixels) {
  std::memset(pixels, 0, kPictureBytes);
  uint32_t count = 0, run = 0;
  for (size_t i = 128; i < size && count < kPictureBytes; ++i) {
    if (run > 0) {
      const uint32_t n = run < kPictureBytes - count ? run : kPictureBytes - count;
      std::memset(pixels + count, data[i], n);
      count += n;
      run = 0;
    } else if (data[i] >= 0xC0) {
      run = data[i] & 0x3F;
    } else {
      pixels[count++] = data[i];
    }
  }
  return count;
}

// What the DAC holds when the machine starts, in the text mode's colours.
const std::array<uint8_t, 768>& StartDac() {
  static const std::array<uint8_t, 768> dac = pc::Machine().vga().dac;
  return dac;
}

// Compares what LoadPicture left with what the rules give.
KV_CHECK void CheckDecoded(const uint8_t* data, size_t size, const uint8_t* pixels,
                           uint32_t written, const std::array<uint8_t, 768>& dac_after) {
  const bool picture = size > 0 && data[0] == 10;
  kvfuzz::Require(!picture || size >= 769, "a short picture is an error stop");
  static uint8_t expected[kPictureBytes];
  const uint32_t count = picture ? ReferencePixels(data, size, expected) : 0;
  if (!picture) std::memset(expected, 0, kPictureBytes);
  kvfuzz::Require(written == count, "the pixel count follows the run-length rules");
  kvfuzz::Require(std::memcmp(pixels, expected, kPictureBytes) == 0,
                  "the pixels follow the rules and nothing past the last one is touched");
  std::array<uint8_t, 768> dac{};
  if (picture && data[size - 769] == 12)
    for (size_t i = 0; i < dac.size(); ++i) dac[i] = uint8_t(data[size - 768 + i] >> 2);
  else
    dac = StartDac();
  kvfuzz::Require(std::memcmp(dac_after.data(), dac.data(), dac.size()) == 0,
                  "the DAC holds the marked colour table, else stays");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvfuzz::KeptMachine& rig = kvfuzz::Kept(kept);
  pc::Machine& machine = rig.machine;
  machine.vga().dac = StartDac();
  machine.AddMemoryFile("FUZZ.KVG", std::vector<uint8_t>(data, data + size));
  uint32_t written = 0, heap_after = 0;
  int open_after = 0;
  static uint8_t pixels[kPictureBytes];
  const int status = machine.Run([&] {
    PictureBuffer = static_cast<uint8_t*>(pc::GetMem(kPictureBytes, "fuzz"));
    PictureCursor = PictureBuffer;
    LoadPicture("FUZZ.KVG");
    written = uint32_t(PictureCursor - PictureBuffer);
    heap_after = pc::HeapBytesInUse();
    open_after = machine.OpenFileCount();
    std::memcpy(pixels, PictureBuffer, kPictureBytes);
    pc::FreeMem(PictureBuffer, kPictureBytes);
  });
  PictureBuffer = PictureCursor = nullptr;
  // 100: the colour table cannot be read whole; 30: a host read fault.
  static constexpr uint16_t kAllowed[] = {100, 30};
  kvfuzz::RequireCleanEnd(status, rig.host, kAllowed, 2);
  if (status == 0) {
    kvfuzz::Require(written <= kPictureBytes, "at most 64000 pixels are written");
    kvfuzz::Require(heap_after == kPictureBytes, "the read buffer is given back");
    kvfuzz::Require(open_after == 0, "the file is closed");
    CheckDecoded(data, size, pixels, written, machine.vga().dac);
  } else {
    kvfuzz::Require(size > 0 && data[0] == 10 && size < 769, "only a short picture stops with 100");
    kept.reset();  // the stop left the buffers and the file behind
  }
  return 0;
}
