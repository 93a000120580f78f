// Strict command-line numbers: std::from_chars over the whole text, after a
// check that only the characters of the wanted form are there.
#include "frontend/common/cli.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace frontend {

namespace {

// Empty text is refused, so that an option given as "" is not read as zero.
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Fifteen significant digits without trailing zeros: a limit of 0.5 prints as "0.5".
std::string Number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.15g", v);
  return buffer;
}

}  // namespace

std::string UsageLine(std::string_view program, std::string_view problem) {
  return std::string(program) + ": " + std::string(problem) + " (see " + std::string(program) + " --help)";
}

std::string UnknownOption(std::string_view word, int code, const option* table) {
  if (!word.starts_with("--")) return std::string("unknown option '-") + char(code) + "'";
  const std::string_view name = word.substr(0, word.find('='));
  // The name is shorter than the word only when an "=" was cut off. If the table then has that
  // exact name, the option exists and it was the value that getopt_long refused.
  if (name.size() < word.size())
    for (const option* o = table; o->name; ++o)
      if (name.substr(2) == o->name) return std::string(name) + " takes no value";
  return "unknown option '" + std::string(name) + "'";
}

std::string NeedsValue(int code, const option* table) {
  // Long names are searched first, so a short option that shares its code with a long one is
  // reported under the long name. Only a code absent from the table is printed as a letter.
  for (const option* o = table; o->name; ++o)
    if (o->val == code) return std::string("--") + o->name + " needs a value";
  return std::string("-") + char(code) + " needs a value";
}

std::string UnexpectedArgument(std::string_view word) { return "unexpected argument '" + std::string(word) + "'"; }

std::string EmptyName(std::string_view option, std::string_view what) {
  return std::string(option) + ": the " + std::string(what) + " name is empty";
}

void OpenMissingStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Only EBADF means closed. The upward order matters: open returns the lowest free descriptor,
    // which is fd itself only once those below it are taken.
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is this one, as every lower one is open.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

std::optional<uint64_t> ParseWhole(std::string_view option, std::string_view text, uint64_t lo, uint64_t hi,
                                   std::string& error) {
  uint64_t value = 0;
  const auto end = text.data() + text.size();
  if (AllDigits(text)) {
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // A number too large for 64 bits, such as 18446744073709551616, has digits only and is caught
    // by ec. Leading zeros are allowed: "007" is 7. On success `error` is left as it was.
    if (ec == std::errc() && ptr == end && value >= lo && value <= hi) return value;
  }
  error = std::string(option) + ": " + Quoted(text) + " is not a whole number in " + std::to_string(lo) + ".." +
          std::to_string(hi);
  return std::nullopt;
}

std::optional<double> ParseDecimal(std::string_view option, std::string_view text, double lo, double hi,
                                   std::string& error) {
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // from_chars alone would also take "-1", "1e3", "inf" and "nan", so the form is checked first.
  // "5." and ".5" pass, "." does not, and "1.2.3" fails because its fraction "2.3" holds a point.
  const bool form_ok = point == std::string_view::npos ? AllDigits(whole)
                                                       : (AllDigits(whole) || whole.empty()) &&
                                                             (AllDigits(fraction) || fraction.empty()) &&
                                                             !(whole.empty() && fraction.empty());
  if (form_ok) {
    double value = 0;
    const auto end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec == std::errc() && ptr == end && std::isfinite(value) && value >= lo && value <= hi) return value;
  }
  error = std::string(option) + ": " + Quoted(text) + " is not a number in " + Number(lo) + ".." + Number(hi);
  return std::nullopt;
}

std::optional<PictureSize> ParseSize(std::string_view option, std::string_view text, int lo, int hi,
                                     std::string& error) {
  const size_t x = text.find('x');
  std::string ignored;
  if (x != std::string_view::npos) {
    // The split is at the first x, so "640x480x2" fails on "480x2". The messages for the halves
    // are dropped in favour of one that quotes the whole value. `lo` must not be negative, as it
    // is compared unsigned.
    const auto w = ParseWhole(option, text.substr(0, x), uint64_t(lo), uint64_t(hi), ignored);
    const auto h = ParseWhole(option, text.substr(x + 1), uint64_t(lo), uint64_t(hi), ignored);
    if (w && h) return PictureSize{int(*w), int(*h)};
  }
  error = std::string(option) + ": " + Quoted(text) + " is not WxH with each in " + std::to_string(lo) + ".." +
          std::to_string(hi);
  return std::nullopt;
}

}  // namespace frontend
