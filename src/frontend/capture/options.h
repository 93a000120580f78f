// The headless runner's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frontend/capture/video.h"
#include "frontend/common/keyboard_names.h"

namespace capture {

struct TimedFile {
  double at_ms;
  std::string path;
  bool done = false;
};

struct Options {
  std::vector<frontend::ScriptedKey> keys;  // every --keys, merged in time order
  bool start = false;                        // F1 at the menu's first wait after the scripted keys
  std::optional<uint32_t> seed;
  double until_ms = 600000;
  bool until_given = false;
  double from_ms = 0;  // the film, WAV, frames CSV and timeline start here
  std::string data_folder;
  std::string timeline_path, chapters_path, frames_path, wav_path, video_path;
  FilmSettings film;
  bool progress = false;
  std::vector<TimedFile> pngs, texts;
};

// What ParseCommandLine found: run with the options, or leave with a status
// (0 after --help, frontend::kStatusUsage after a message on standard error).
struct ParseResult {
  bool run = false;
  int status = 0;
};

ParseResult ParseCommandLine(int argc, char** argv, Options& options);

}  // namespace capture
