// A write to a closed pipe fails on Windows without a signal: nothing to do.
#include "output/ClosedReader.h"

void KeepRunningPastAClosedReader() {}
