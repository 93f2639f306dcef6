// The descriptor of the running title, set once by the desktop entry before anything reads
// it; null in runs without the entry (tools, tests).
#include "host/desktop.h"

const TitleDescriptor *g_title_descriptor;
