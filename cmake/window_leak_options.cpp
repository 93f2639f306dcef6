// Linked into the windowed programs of an AddressSanitizer build only: the sanitizer's
// built-in options for them, read before main. The leak check stays off, as the system's
// GL and D-Bus libraries leak and are unloaded before the check could name them.
extern "C" const char *__asan_default_options() { return "detect_leaks=0"; }
