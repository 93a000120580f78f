// The headless runner as a call, so the program's main is one line and the
// tests link the runner as a library.
#pragma once

namespace capture {

// Runs kvdemo-capture with its command line; returns the program's exit status.
int Run(int argc, char** argv);

}  // namespace capture
