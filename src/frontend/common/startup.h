// How every frontend starts the demo, as DOS started it on a PC: a new
// machine whose current directory is the data folder (ResolveDataFolder, or
// the page's own), with the module player behind the overlay's entries, the
// command line the program was started from on its screen, and a seed; then
// the program, to its end. The runner runs it once on one machine; the
// window and the page run it live through a JumpingHost, which makes a new
// machine after each jump back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "frontend/common/jump.h"
#include "pc/machine.h"

namespace frontend {

// Readies a new machine for the program: the data folder as its current
// directory, the module player installed (the overlay file the program
// checks for is read from that folder), the DOS prompt line on the screen.
void ReadyForTheDemo(pc::Machine& machine, const std::string& data_folder);

// Runs the demo on `machine` (its host already told of it), readied from
// `data_folder` and seeded with `seed` when one is given; without one the
// program takes the time of day's when it asks. The program's data is
// loaded afresh before the run and after it. Returns the exit status.
int RunDemoOnce(pc::Machine& machine, const std::string& data_folder, std::optional<uint32_t> seed);

// A live run of the demo: presented by a LiveHost, with jumps.
struct LiveStart {
  std::string data_folder;
  // Fixed for the whole run (a jump makes the run again); the time of day's
  // at the start when none is given.
  std::optional<uint32_t> seed;
  // The rate at which the live host plays the sound, at first.
  uint32_t rate_hz = 48000;
  // Where a replay renders the sound it drops: a frontend with threads gives
  // it one of its own, beside the replay.
  DroppedSoundThread dropped = DroppedSoundThread::kProgram;
  // The jumping host in front of the live one, before the first machine;
  // null once the run is over (or has failed). Keys and jumps go through it.
  std::function<void(JumpingHost*)> attach;
  // Each new machine, readied, before its program runs.
  std::function<void(pc::Machine&)> started;
  // The last machine once its program has ended, before it goes.
  std::function<void(const pc::Machine&)> ended;
};

// Runs the demo live on `live` through a JumpingHost made for the run;
// returns the exit status of the run that ended without a jump back.
int RunDemoLive(LiveHost& live, const LiveStart& start);

}  // namespace frontend
