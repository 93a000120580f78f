// Pictures as PNG files: the runner's pictures and the window's screenshots.
#pragma once

#include <string>

#include "frontend/common/output_file.h"
#include "pc/machine.h"

namespace frontend {

// Writes the frame as 8-bit RGB PNG and completes `out`; false with `error`
// set, and then nothing stays under the name.
bool WritePng(OutputFile& out, const pc::Frame& frame, std::string& error);

}  // namespace frontend
