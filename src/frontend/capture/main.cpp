// kvdemo-capture: the demo in virtual time, its outputs to files (see run.h).
#include "frontend/capture/run.h"

int main(int argc, char** argv) { return capture::Run(argc, argv); }
