// A reader that stops early (ostrum-flash program x.bin | head -3) must not end a run halfway
// through the flash; the lines it no longer wants are simply lost.
#pragma once

void KeepRunningPastAClosedReader();
