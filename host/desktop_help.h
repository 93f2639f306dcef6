// The "--help" text of the desktop programs. Start-up on the main thread; writes no file.
#pragma once
#include "host/title_descriptor.h"

// The usage with the program's own options, then the keys as bound (by the settings file at
// config_path, else the one beside the executable, else the defaults), the files the program
// writes under their names and places, and the exit statuses; all to stdout.
void desktop_print_help(const TitleDescriptor *d, const char *program, const char *config_path);
