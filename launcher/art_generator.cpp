// Progress of the artwork generator by state: the bar the ROM panel shows while it runs.
#include "launcher/art_generator.h"

float art_progress(const ArtGenerator &generator) {
  static const float progress[] = {0.0f, 0.02f, 0.4f, 0.85f, 0.9f, 0.95f, 0.98f, 1.0f};
  return generator.state < sizeof progress / sizeof progress[0] ? progress[generator.state] : 0.0f;
}
