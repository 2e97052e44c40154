// Leak-checker suppressions for the GUI tests: fontconfig keeps its caches until the process ends,
// and so does libdbus, which Qt's X11 platform opens; the leak checker of sanitizer builds would
// report them as our leaks. Unused in other builds.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
