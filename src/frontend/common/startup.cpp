// The demo's start, the same for every frontend.
#include "frontend/common/startup.h"

#include "driver/demo.h"
#include "player/player.h"

namespace frontend {

void ReadyForTheDemo(pc::Machine& machine, const std::string& data_folder) {
  machine.SetCurrentDirectory(data_folder);
  player::InstallPlayer(machine);
  machine.ShowDosPrompt();
}

int RunDemoOnce(pc::Machine& machine, const std::string& data_folder, std::optional<uint32_t> seed) {
  // The program's data is not part of the machine, so a new machine alone would start with what an
  // earlier run left.
  LoadProgramDataAfresh();
  ReadyForTheDemo(machine, data_folder);
  if (seed) machine.SetFixedSeed(*seed);
  const int status = machine.Run([] { RunDemo(); });
  LoadProgramDataAfresh();
  return status;
}

int RunDemoLive(LiveHost& live, const LiveStart& start) {
  JumpingHost jumper(live, start.seed ? *start.seed : SeedOfTheDay(), start.rate_hz, start.dropped);
  // The live host lets go of the jumping one however the run ends.
  struct Attachment {
    const std::function<void(JumpingHost*)>& attach;
    ~Attachment() {
      if (attach) attach(nullptr);
    }
  } attachment{start.attach};
  // The guard above already exists, so a throw from here on still detaches as the stack unwinds;
  // declared after the jumper, it is destroyed first, while the jumper is alive.
  if (start.attach) start.attach(&jumper);
  return jumper.Run(
      [&start](pc::Machine& machine) {
        ReadyForTheDemo(machine, start.data_folder);
        // Called last, so the player and the prompt are already in place.
        if (start.started) start.started(machine);
      },
      [] { RunDemo(); }, start.ended);
}

}  // namespace frontend
