// The show's chapters, named from a run's own timeline. The show runs in a
// fixed order and tests for a key between its steps, so a chapter's start is
// an event of the timeline: the switch to the graphics mode, or the n-th key
// test after it that found no key. The wipe is the one chapter that begins
// without an event of its own: it ends at the title scene's first key test,
// a fixed time after its start, and becomes known there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace frontend {

struct Chapter {
  size_t index;      // in the show's order, from 0
  const char* name;  // "Title", "Wipe", "Slides", "Plasma", "Cross-lines", "Curtain", "Credits"
  int64_t ticks;     // its start
};

// How many chapters the whole show has.
size_t ShowChapterCount();

// Reads one run's timeline, event by event, in its order.
class ChapterFinder {
 public:
  // The chapters that `event` made known, in the show's order (none, one, or
  // the wipe and the slideshow at once); valid until the next call.
  const std::vector<Chapter>& Take(int64_t ticks, std::string_view event);
  // Whether the run is in the show: past the menu's last key (its first key
  // test comes before the music starts), so that the chapters can come.
  bool InShow() const { return show_began_; }

 private:
  int key_tests_ = -1;  // since the switch to the graphics mode; -1 before it
  bool show_began_ = false;
  bool ended_ = false;  // a key test found a key: the show ends there
  std::vector<Chapter> found_;
};

}  // namespace frontend
