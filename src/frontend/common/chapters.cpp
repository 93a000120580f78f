// The show's chapters: where each begins in the show's fixed order.
#include "frontend/common/chapters.h"

#include <iterator>

#include "pc/machine.h"
#include "scenes/picture_scenes.h"

namespace frontend {

namespace {

// The key tests of the show, counted from the switch to the graphics mode:
// 1 after the wipe, 2 to 4 after each slide, 5 the driver's before the
// plasma, 6 and 7 after each plasma pass, 8 the driver's before the lines,
// 9 to 11 before each line pass, 12 before the curtain, 13 the driver's
// before the credits. A chapter begins at its key test (0: at the mode
// switch), or this long before it.
struct ShowChapter {
  const char* name;
  int key_test;
  int64_t before_ticks;
};

constexpr ShowChapter kShow[] = {
    {"Title", 0, 0},
    {"Wipe", 1, int64_t(kRevealMs + kWipeHoldMs) * pc::kTicksPerMs},
    {"Slides", 1, 0},
    {"Plasma", 5, 0},
    {"Cross-lines", 8, 0},
    {"Curtain", 12, 0},
    {"Credits", 13, 0},
};

}  // namespace

size_t ShowChapterCount() { return std::size(kShow); }

const std::vector<Chapter>& ChapterFinder::Take(int64_t ticks, std::string_view event) {
  found_.clear();
  if (ended_) return found_;
  bool key_found = false;
  if (key_tests_ < 0) {
    if (event.starts_with("keytest")) show_began_ = true;
    if (event != "mode 0x13") return found_;
    show_began_ = true;
    key_tests_ = 0;
  } else {
    if (!event.starts_with("keytest")) return found_;
    ++key_tests_;
    key_found = event != "keytest 0";
  }
  for (size_t i = 0; i < std::size(kShow); ++i) {
    const ShowChapter& c = kShow[i];
    // What ran before a key test that found a key was shown; what follows it is not.
    if (c.key_test == key_tests_ && (c.before_ticks > 0 || !key_found))
      found_.push_back({i, c.name, ticks - c.before_ticks});
  }
  ended_ = key_found;
  return found_;
}

}  // namespace frontend
