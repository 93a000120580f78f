// A machine host for tests: records timeline events, stdout and frames, and
// feeds scripted keys at virtual times.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pc/machine.h"

namespace kvtest {

struct RecordedFrame {
  uint64_t number;
  double ms;
  uint8_t mode;
  bool visible;
  std::vector<uint8_t> rgb;
};

class RecordingHost : public pc::MachineHost {
 public:
  bool record_frames = false;
  std::vector<std::pair<double, std::string>> events;
  std::vector<RecordedFrame> frames;
  std::string out;
  std::vector<std::pair<double, pc::Key>> keys;  // sorted by time
  size_t next_key = 0;

  bool WantsFrames() override { return record_frames; }
  void OnFrame(const pc::Frame& f, uint64_t number, int64_t ticks) override {
    frames.push_back({number, pc::TicksToMs(ticks), f.mode, f.visible, f.rgb});
  }
  void OnTimeline(int64_t ticks, std::string_view event) override {
    events.emplace_back(pc::TicksToMs(ticks), std::string(event));
  }
  void OnTime(pc::Machine& m, int64_t ticks) override {
    while (next_key < keys.size() && keys[next_key].first <= pc::TicksToMs(ticks)) m.PushKey(keys[next_key++].second);
  }
  bool KeyMayArrive() override { return next_key < keys.size(); }
  void OnStdout(std::string_view text) override { out += text; }

  // Events whose text starts with `prefix`, in order.
  std::vector<std::string> EventsStartingWith(std::string_view prefix) const {
    std::vector<std::string> found;
    for (const auto& [ms, e] : events)
      if (e.rfind(prefix, 0) == 0) found.push_back(e);
    return found;
  }
};

}  // namespace kvtest
