// One setting looked at before the run starts, without taking in the whole configuration:
// whether the settings ask to start the game without the launcher. Reads only.
#pragma once
#include "host/title_descriptor.h"

// 1 when [General] SkipLauncher is on in the settings file a run would read (its local
// overrides beside it win); 0 when it is off, absent or the file cannot be read.
int config_skip_launcher(const TitleDescriptor *d);
// The same for one file's text; -1 when the text does not set it.
int config_skip_launcher_in(char *text);
