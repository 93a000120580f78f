// The runner's outputs: one interface, a class per kind (frames CSV,
// timeline, PNG pictures, text screens, WAV, film), and the table that makes
// them from the options. The host opens them in the table's order before the
// show, hands each the frames, sound and timeline events it asks for, and
// closes them in the reverse order. A new kind of output is one class and one
// row of kOutputKinds (and its option).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/capture/options.h"
#include "frontend/common/output_file.h"
#include "pc/machine.h"

namespace capture {

constexpr uint32_t kSoundRateHz = 48000;

// The output's sample that plays at `ticks`: sample n at n / 48000 s.
uint64_t SampleAt(int64_t ticks);

// What every output shares: where --from starts them, how many frames the
// show has emitted, and the first write error, which stops the show.
struct OutputRun {
  OutputRun(const Options& options);

  // The first tick and frame the outputs take (--from): frame n is on show
  // from its emission at n x kFrameTicks + kPictureStartTicks for one frame's time.
  const int64_t from_ticks;
  const uint64_t first_frame;
  uint64_t frames_seen = 0;
  std::string failure;

  void Note(const std::string& message) {
    if (failure.empty()) failure = message;
  }
  // Notes the write error of `out` when `wrote` is false.
  void Check(const frontend::OutputFile& out, bool wrote);
};

class Output {
 public:
  explicit Output(OutputRun& run) : run_(run) {}
  virtual ~Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Before the show: starts the output, or (one written later) checks that it
  // can be; false with `error` set.
  virtual bool Open(std::string& error) = 0;
  // Whether frame `number` must be scanned out for this output.
  virtual bool WantsFrame(uint64_t /*number*/) const { return false; }
  // Frame `number`, freshly scanned or (`changed` false) the picture of the frame before.
  virtual void OnFrame(const pc::Frame& /*frame*/, uint64_t /*number*/, int64_t /*ticks*/, bool /*changed*/) {}
  // Whether the card behind frame `number` must be handed over, to be scanned out by the output itself.
  virtual bool WantsCard(uint64_t /*number*/) const { return false; }
  // The card as frame `number` shows it, when any output wants the frame or
  // its card: `changed` false when its picture is the frame before's.
  virtual void OnCard(const pc::VgaState& /*vga*/, uint64_t /*number*/, int64_t /*ticks*/, bool /*changed*/) {}
  // Whether the sound must be rendered (the timeline's volume events come from the render).
  virtual bool WantsSound() const { return false; }
  // `frames` stereo samples from the output's sample `first` on.
  virtual void OnSound(const float* /*interleaved*/, uint32_t /*frames*/, uint64_t /*first*/) {}
  virtual void OnTimeline(int64_t /*ticks*/, std::string_view /*event*/) {}
  virtual void OnTime(pc::Machine& /*machine*/, double /*ms*/) {}
  // After a stop signal: writes into a pipe no longer wait for its reader.
  virtual void StopWaiting() {}
  // Completes the output; a failure goes to the run's Note.
  virtual void Close(pc::Machine& machine) = 0;

 protected:
  OutputRun& run_;
};

// A row of the table: one kind of output, in the order they open.
struct OutputKind {
  // The files the options ask this kind to write.
  std::vector<std::string> (*paths)(const Options& options);
  // The output, or nullptr when the options ask for none of this kind.
  std::unique_ptr<Output> (*make)(Options& options, OutputRun& run);
};

extern const std::vector<OutputKind> kOutputKinds;

// Every file the options ask for, in the table's order.
std::vector<std::string> OutputPaths(const Options& options);
// The outputs the options ask for, in the table's order.
std::vector<std::unique_ptr<Output>> MakeOutputs(Options& options, OutputRun& run);

}  // namespace capture
