// The launcher's artwork state as the run and the screen read it: the generator's state
// number (1 to 6 while a run of it is under way), its outcome, and the progress it shows.
#pragma once
#include <stdint.h>

struct ArtGenerator {
  uint32_t state = 0;     // 0 idle, 1-6 running, 7 done
  bool succeeded = false; // at least one picture was written
};

// The progress bar's value for the generator's state, 0 to 1.
float art_progress(const ArtGenerator &generator);
