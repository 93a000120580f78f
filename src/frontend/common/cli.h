// Command-line values both programs read the same strict way: the whole text,
// decimal only (no octal, hex or exponent surprises), within a stated range,
// and one line naming the option, the value and the range when it is not.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace frontend {

// The status of a bad command line (sysexits' EX_USAGE).
inline constexpr int kStatusUsage = 64;

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the program opens later becomes its standard input, output or
// error by chance (a program started with ">&-"). The first call in main.
void OpenMissingStandardStreams();

// One wording for the mistakes both command lines can make. Each program
// prints the message as "PROGRAM: MESSAGE (see PROGRAM --help)".
std::string UsageLine(std::string_view program, std::string_view problem);
// The option getopt_long refused: `word` the argument it was in, `code` the
// short option or a long option's code, `table` the long options.
std::string UnknownOption(std::string_view word, int code, const option* table);
// An option given without its value, by its code in `table`.
std::string NeedsValue(int code, const option* table);
std::string UnexpectedArgument(std::string_view word);
// An option's value that must not be empty: "--data: the folder name is empty".
std::string EmptyName(std::string_view option, std::string_view what);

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
