// Command-line values both programs read the same strict way: the whole text,
// decimal only (no octal, hex or exponent surprises), within a stated range,
// and one line naming the option, the value and the range when it is not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace frontend {

// The status of a bad command line (sysexits' EX_USAGE).
inline constexpr int kStatusUsage = 64;

// A whole number lo..hi written in decimal digits only.
std::optional<uint64_t> ParseWhole(std::string_view option, std::string_view text, uint64_t lo, uint64_t hi,
                                   std::string& error);

// A finite decimal number lo..hi (digits with at most one point; no sign,
// exponent, "inf" or "nan"), e.g. a virtual time in milliseconds.
std::optional<double> ParseDecimal(std::string_view option, std::string_view text, double lo, double hi,
                                   std::string& error);

struct PictureSize {
  int width = 0;
  int height = 0;
};
// "WxH", each lo..hi.
std::optional<PictureSize> ParseSize(std::string_view option, std::string_view text, int lo, int hi,
                                     std::string& error);

}  // namespace frontend
