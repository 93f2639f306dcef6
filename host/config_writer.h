// The configuration writer: stores the current settings back into config.ini (or the
// "--config" file) keeping the user's lines. Known keys keep their place and get their
// current value, commented-out known keys become live, comments and unknown lines stay, the
// legacy [Sound] Msu1Enabled and Msu1Dir go, and missing keys are appended to their section
// or in new sections at the end. The file is replaced whole or not at all.
#pragma once

// Null means "config.ini". A file that exists but cannot be read is left untouched.
void WriteConfigFile(const char *path);
