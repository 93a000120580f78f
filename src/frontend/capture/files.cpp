// WAV, luminance, CRC and text dumps for the headless runner.
#include "frontend/capture/files.h"

#include <libdeflate.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "pc/cp437.h"

namespace capture {

// The weighted sum 299 R + 587 G + 114 B over all pixels, exactly. With SSE2
// a 48-byte block (16 pixels) is three vectors whose bytes widen into six
// vectors of 16-bit sums; each lane always holds the same channel, and the
// lanes go into 64-bit sums every 256 blocks, before a 16-bit lane could
// overflow (256 x 255 < 65536).
double FrameLuma(const pc::Frame& frame) {
  const uint8_t* p = frame.rgb.data();
  const size_t bytes = frame.rgb.size() / 3 * 3;
  uint64_t sums[3] = {};
  size_t i = 0;
#if defined(__SSE2__)
  constexpr size_t kBlock = 48;
  const __m128i zero = _mm_setzero_si128();
  const size_t blocks_end = bytes / kBlock * kBlock;
  while (i < blocks_end) {
    __m128i acc[6] = {zero, zero, zero, zero, zero, zero};
    const size_t end = std::min(blocks_end, i + kBlock * 256);
    for (; i < end; i += kBlock)
      for (size_t v = 0; v < 3; ++v) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + v * 16));
        acc[2 * v] = _mm_add_epi16(acc[2 * v], _mm_unpacklo_epi8(x, zero));
        acc[2 * v + 1] = _mm_add_epi16(acc[2 * v + 1], _mm_unpackhi_epi8(x, zero));
      }
    for (size_t a = 0; a < 6; ++a) {
      alignas(16) uint16_t lanes[8];
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc[a]);
      for (size_t j = 0; j < 8; ++j) sums[(a * 8 + j) % 3] += lanes[j];
    }
  }
#endif
  for (; i < bytes; ++i) sums[i % 3] += p[i];
  const uint64_t sum = 299u * sums[0] + 587u * sums[1] + 114u * sums[2];
  const size_t pixels = bytes / 3;
  return pixels ? double(sum) / 1000.0 / double(pixels) : 0.0;
}

uint32_t FrameCrc32(const pc::Frame& frame) {
  return uint32_t(libdeflate_crc32(0, frame.rgb.data(), frame.rgb.size()));
}

namespace {
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}
}  // namespace

std::string TextDump(const pc::VgaState& vga) {
  std::string out;
  for (int row = 0; row < 25; ++row) {
    std::string line;
    int last = -1;
    for (int col = 0; col < 80; ++col) {
      const uint8_t c = uint8_t(vga.text[row * 80 + col] & 0xFF);
      if (c != ' ' && c != 0) last = col;
    }
    for (int col = 0; col <= last; ++col) AppendUtf8(line, pc::Cp437ToUnicode(uint8_t(vga.text[row * 80 + col] & 0xFF)));
    out += line;
    out += '\n';
  }
  return out;
}

namespace {
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
}  // namespace

bool WavWriter::Open(const std::string& path, uint32_t rate_hz, std::string& error) {
  rate_hz_ = rate_hz;
  frames_ = 0;
  if (!out_.Open(path, error)) return false;
  // A file gets its sizes at the end; a pipe cannot go back and is told "unknown".
  if (WriteHeader(out_.Seekable() ? 0 : UINT64_MAX)) return true;
  error = failure_;
  out_.Abandon();
  return false;
}

bool WavWriter::WriteHeader(uint64_t frames) {
  const uint32_t data_bytes =
      frames == UINT64_MAX ? 0xFFFFFFFFu : uint32_t(std::min<uint64_t>(frames * 4, 0xFFFFFFF0u));
  uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                   16, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 16, 0,
                   'd', 'a', 't', 'a', 0, 0, 0, 0};
  Put32(h + 4, data_bytes == 0xFFFFFFFFu ? data_bytes : 36 + data_bytes);
  Put32(h + 24, rate_hz_);
  Put32(h + 28, rate_hz_ * 4);
  Put32(h + 40, data_bytes);
  if (std::fwrite(h, 1, sizeof h, out_.stream()) == sizeof h) return true;
  failure_ = out_.WriteError(errno ? errno : EIO);
  return false;
}

bool WavWriter::Append(const float* interleaved, uint32_t frames) {
  if (!out_.IsOpen() || !failure_.empty()) return failure_.empty();
  buffer_.resize(size_t(frames) * 2);
  // Rounds half away from zero as lroundf does; in double the added half is
  // exact, so truncation gives the same sample, without a call per sample.
  for (size_t i = 0; i < buffer_.size(); ++i) {
    const double x = double(std::clamp(interleaved[i], -1.0f, 1.0f) * 32767.0f);
    buffer_[i] = int16_t(x >= 0 ? x + 0.5 : x - 0.5);
  }
  if (std::fwrite(buffer_.data(), sizeof(int16_t), buffer_.size(), out_.stream()) != buffer_.size()) {
    failure_ = out_.WriteError(errno ? errno : EIO);
    return false;
  }
  frames_ += frames;
  return true;
}

bool WavWriter::Close(std::string& error) {
  if (!out_.IsOpen()) return true;
  if (failure_.empty() && out_.Seekable()) {
    if (std::fseek(out_.stream(), 0, SEEK_SET) != 0)
      failure_ = out_.WriteError(errno);
    else
      WriteHeader(frames_);
  }
  if (!failure_.empty()) {
    error = failure_;
    out_.Abandon();
    return false;
  }
  return out_.Finish(error);
}

}  // namespace capture
