// The strict command-line numbers both programs share.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "frontend/common/cli.h"

namespace {

// Pins down which option values the parsers accept and what their error messages must contain.
// Whole numbers run through a table of texts, limits and expected results; decimals and sizes are
// checked call by call. A rejected whole number or decimal must be named in the message together
// with its option, so the user can see which argument failed.
TEST(CliValues, WholeNumbers) {
  struct Case {
    const char* text;
    uint64_t lo, hi;
    std::optional<uint64_t> expected;
  };
  // Both limits are inclusive. The twenty-digit value exceeds 64 bits while hi is the largest
  // uint64_t, so overflow has to be detected during parsing, not by the range check.
  const Case cases[] = {
      {"0", 0, 10, 0},
      {"10", 0, 10, 10},
      {"010", 0, 100, 10},  // decimal, never octal
      {"11", 0, 10, std::nullopt},
      {"4294967295", 0, 0xFFFFFFFF, 0xFFFFFFFFu},
      {"4294967296", 0, 0xFFFFFFFF, std::nullopt},
      {"99999999999999999999", 0, std::numeric_limits<uint64_t>::max(), std::nullopt},
      {"", 0, 10, std::nullopt},
      {"-1", 0, 10, std::nullopt},
      {"+1", 0, 10, std::nullopt},
      {"0x10", 0, 100, std::nullopt},
      {"abc", 0, 10, std::nullopt},
      {"5 ", 0, 10, std::nullopt},
      {"1e3", 0, 10000, std::nullopt},
  };
  for (const Case& c : cases) {
    // A new string for each case keeps an earlier message from satisfying the checks below.
    std::string error;
    EXPECT_EQ(frontend::ParseWhole("--seed", c.text, c.lo, c.hi, error), c.expected) << c.text;
    if (!c.expected) {
      EXPECT_NE(error.find("--seed"), std::string::npos) << error;
      EXPECT_NE(error.find(std::string("'") + c.text + "'"), std::string::npos) << error;
      EXPECT_NE(error.find(std::to_string(c.lo) + ".." + std::to_string(c.hi)), std::string::npos) << error;
    }
  }
}

TEST(CliValues, DecimalsAndSizes) {
  std::string error;
  EXPECT_EQ(frontend::ParseDecimal("--until", "2500", 0, 1e9, error), 2500.0);
  EXPECT_EQ(frontend::ParseDecimal("--until", "4338.5", 0, 1e9, error), 4338.5);
  EXPECT_EQ(frontend::ParseDecimal("--until", ".5", 0, 1e9, error), 0.5);
  EXPECT_EQ(frontend::ParseDecimal("--until", "7.", 0, 1e9, error), 7.0);
  // NaN compares false with both limits, so a test for "below lo or above hi" alone would let it
  // through.
  for (const char* bad : {"nan", "inf", "1e300", "-5", "", ".", "1.2.3", "abc", "2000000000"}) {
    EXPECT_FALSE(frontend::ParseDecimal("--until", bad, 0, 1e9, error)) << bad;
    EXPECT_NE(error.find("--until: '" + std::string(bad) + "'"), std::string::npos) << error;
  }
  const auto size = frontend::ParseSize("--video-size", "1440x1080", 16, 8192, error);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 1440);
  EXPECT_EQ(size->height, 1080);
  // 4294967616 is 2^32 + 320, which would pass as a width of 320 if it were cut to 32 bits before
  // the range check. The separator must be a lower-case x.
  for (const char* bad : {"4294967616x240", "8x8", "1440", "x1080", "1440x", "1440x1080x2", "-16x16", "16X16"})
    EXPECT_FALSE(frontend::ParseSize("--video-size", bad, 16, 8192, error)) << bad;
}

}  // namespace
